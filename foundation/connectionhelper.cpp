/*
 * Keeps signal connections in one list and disconnects them together when the helper is cleared,
 * move-assigned over or destroyed.
 */
#include "foundation/connectionhelper.h"

#include <QObject>

#include <utility>

ConnectionHelper::ConnectionHelper(ConnectionHelper &&other) noexcept
    : m_connections(std::exchange(other.m_connections, {}))
{ }

ConnectionHelper &ConnectionHelper::operator=(ConnectionHelper &&other) noexcept
{
    // Without this check a self-move would disconnect and drop the helper's own connections.
    if (this != &other) {
        clear();
        m_connections = std::exchange(other.m_connections, {});
    }
    return *this;
}

ConnectionHelper &ConnectionHelper::operator<<(const QMetaObject::Connection &connection)
{
    m_connections.append(connection);
    return *this;
}

void ConnectionHelper::clear(QList<QMetaObject::Connection> &connections)
{
    for (const QMetaObject::Connection &connection : std::as_const(connections))
        QObject::disconnect(connection);
    connections.clear();
}
