#pragma once

#include "api/apicategories.h"
#include "api/htwsserver.h"

class ApiContext;

// The program's API server: builds the category tree of the reference, registers the 62 commands
// in their fixed order and keeps WebSocket clients informed of changes of the control types.
// GUI thread only. context is not owned and must outlive the server.
class OrvexDataServer : public HTWSServer
{
    Q_OBJECT
public:
    static constexpr int DefaultWebSocketPort = 1336;

    OrvexDataServer(int httpPort, const QString &webFolder, ApiContext *context,
        QObject *parent = nullptr, int webSocketPort = DefaultWebSocketPort,
        const QHostAddress &address = QHostAddress::Any);

    const ApiCategories &categoryTree() const { return m_categories; }
    QList<HTWSCommand *> registeredCommands() const { return commands; }

public slots:
    // Sends the controloptions reply, unasked, to every WebSocket client; the application
    // connects its change signal of the control types here (queued).
    void sendControlOptions();

private:
    void registerCommands();

    ApiContext *m_context;
    ApiCategories m_categories;
    HTWSCommand *controlOptionsCommand = nullptr;
};
