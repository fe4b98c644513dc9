#pragma once

#include <QMap>
#include <QString>

// Where a formula algorithm reads the named values its formula refers to: the engine
// (CortexCore) implements it over its algorithm values. Kept as an interface so that the signal
// layer does not depend on the engine layer above it.
class AlgorithmValueSource
{
public:
    virtual ~AlgorithmValueSource() = default;

    // The latest value of every user-defined algorithm, by algorithm name. Called on the thread
    // that runs the algorithm, from inside the engine's block pipeline: an implementation must
    // not take a lock that the pipeline already holds.
    virtual QMap<QString, double> algorithmValues() const = 0;
};
