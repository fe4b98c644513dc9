#pragma once

#include <QList>
#include <QMetaObject>

// A list of signal connections that are dropped together: an object keeps the connections it
// makes in one and clears it (or lets it die) to disconnect them all.
//
// The helper owns its connections, so it cannot be copied: a copy that shared the list would
// disconnect the original's connections when it died. Moving hands the connections over.
// Not shared between threads.
class ConnectionHelper
{
public:
    ConnectionHelper() = default;
    ConnectionHelper(const ConnectionHelper &) = delete;
    ConnectionHelper &operator=(const ConnectionHelper &) = delete;
    // The moved-from helper is left empty.
    ConnectionHelper(ConnectionHelper &&other) noexcept;
    // Disconnects the connections held so far, then takes over those of other.
    ConnectionHelper &operator=(ConnectionHelper &&other) noexcept;
    ~ConnectionHelper() { clear(); }

    ConnectionHelper &operator<<(const QMetaObject::Connection &connection);

    // Disconnects every held connection in list order, then empties the list.
    void clear() { clear(m_connections); }
    static void clear(QList<QMetaObject::Connection> &connections);

    qsizetype size() const { return m_connections.size(); }
    bool isEmpty() const { return m_connections.isEmpty(); }

private:
    QList<QMetaObject::Connection> m_connections;
};
