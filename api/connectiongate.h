#pragma once

#include "api/connectionlimits.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <array>
#include <functional>

// The accounting shared by the API's two listening ports: the limits in force, the open
// connections of every peer address, the bytes held for unfinished requests and messages of all
// clients, and the log of refused connections (each reason logged when first hit, then at most
// every 5 s with the running count, so a flood cannot flood the log).
//
// GUI thread only (the thread of both listeners).
class ConnectionGate : public QObject
{
    Q_OBJECT
public:
    enum class Refusal {
        PortFull, // maxConnectionsPerPort
        PeerFull, // maxConnectionsPerPeer
        Descriptors, // descriptorReserve
        HeldBytes, // maxHeldBytes
        TooLarge, // one request over the body limit
        Timeout, // headers, handshake or body not finished in time
        UnreadReplies, // unreadReplyIdleMs
        ForeignHost, // Host header not this machine
        MalformedRequest, // a head not read whole (431) or framed ambiguously (400)
        LocalOnly, // a command for local clients only, from another address
        Count
    };

    explicit ConnectionGate(QObject *parent = nullptr);

    const ConnectionLimits &limits() const { return m_limits; }
    void setLimits(const ConnectionLimits &limits) { m_limits = limits; }

    // The peer as counted: IPv4 addresses in their IPv4 form also when mapped into IPv6.
    static QHostAddress peerKey(const QHostAddress &address);
    // Counts one more connection of the peer; false (nothing counted) when it has its maximum.
    bool admitPeer(const QHostAddress &peer);
    void releasePeer(const QHostAddress &peer);
    int peerConnections(const QHostAddress &peer) const { return m_perPeer.value(peerKey(peer)); }

    // False when a new connection on descriptor fd would leave fewer than the reserve free (for
    // a peer that is not local, fewer than the reserve and the loopback reserve). Descriptors
    // are handed out lowest first, so fd itself tells how many are in use.
    bool descriptorsLeft(qintptr fd, bool localPeer) const;

    // True for a client on this machine: a loopback address (also mapped into IPv6). Tests
    // replace the rule (setLocalPeerRule) to play other hosts from loopback addresses.
    bool isLocalPeer(const QHostAddress &peer) const;
    void setLocalPeerRule(std::function<bool(const QHostAddress &)> rule);

    // Adds bytes to the held total; false (nothing added) when the total would pass the maximum.
    bool hold(qint64 bytes);
    void release(qint64 bytes);
    qint64 heldBytes() const { return m_held; }

    // Counts and logs one refused or closed connection.
    void refuse(Refusal reason, const QHostAddress &peer);
    qint64 refusals(Refusal reason) const { return m_refusals[size_t(reason)]; }

private:
    ConnectionLimits m_limits;
    QHash<QHostAddress, int> m_perPeer;
    std::function<bool(const QHostAddress &)> m_localPeerRule;
    qint64 m_held = 0;
    std::array<qint64, size_t(Refusal::Count)> m_refusals {};
    std::array<QElapsedTimer, size_t(Refusal::Count)> m_lastLogged {};
};
