#pragma once

#include <QString>

class CortexCore;

// What the API commands need of the application around them. The application model implements
// it; tests implement it with fakes. GUI thread only. The API never owns what it returns.
class ApiContext
{
public:
    virtual ~ApiContext() = default;

    // Engine of the node with that index, or null outside the node list.
    virtual CortexCore *core(int node) const = 0;
    // Number of nodes (one to four in the program).
    virtual int nodeCount() const = 0;
    // HTTP port the API was configured with (4336 in the program), as clients should address it.
    virtual int apiPort() const = 0;
    // Code of the loaded language, as "en_US".
    virtual QString languageCode() const = 0;
};
