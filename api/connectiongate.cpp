/*
 * Keeps the counts that decide whether a connection on either listening port may open or stay
 * open: connections per peer address, file descriptors still free, and bytes held for unfinished
 * requests. admitPeer and releasePeer must be paired for each connection, and hold and release for
 * the same byte count, because the counters fall back only through them. Every refusal goes
 * through refuse, which counts it per reason and logs a warning at most once per interval for that
 * reason.
 */
#include "api/connectiongate.h"

#include "api/apilog.h"
#include "foundation/openfilelimit.h"

namespace {

// Each reason is logged only when it has not been logged in this many ms. A burst of 1000 refusals
// for one reason gives one line, then one more line every 5 s, each with the running count.
constexpr qint64 RefusalLogIntervalMs = 5000;

// Text for the log line, filled in with the limits in force when the refusal happens. Count is not
// a reason and gives an empty text.
QString reasonText(ConnectionGate::Refusal reason, const ConnectionLimits &limits)
{
    using R = ConnectionGate::Refusal;
    switch (reason) {
    case R::PortFull:
        return QStringLiteral("%1 connections open on the port (%2 kept for loopback)")
            .arg(limits.maxConnectionsPerPort)
            .arg(limits.loopbackReserve);
    case R::PeerFull:
        return QStringLiteral("%1 connections open from the address")
            .arg(limits.maxConnectionsPerPeer);
    case R::Descriptors:
        return QStringLiteral("fewer than %1 file descriptors left").arg(limits.descriptorReserve);
    case R::HeldBytes:
        return QStringLiteral("unfinished requests of all clients hold %1 bytes")
            .arg(limits.maxHeldBytes);
    case R::TooLarge:
        return QStringLiteral("request larger than the limit");
    case R::Timeout:
        return QStringLiteral("request or handshake not finished in time");
    case R::UnreadReplies:
        return QStringLiteral("client took none of its waiting replies for %1 ms")
            .arg(limits.unreadReplyIdleMs);
    case R::ForeignHost:
        return QStringLiteral("Host header names another machine");
    case R::MalformedRequest:
        return QStringLiteral("request head not read whole or framed ambiguously");
    case R::LocalOnly:
        return QStringLiteral("command for clients on this machine only");
    case R::Count:
        break;
    }
    return {};
}

} // namespace

ConnectionGate::ConnectionGate(QObject *parent)
    : QObject(parent)
{ }

QHostAddress ConnectionGate::peerKey(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

bool ConnectionGate::admitPeer(const QHostAddress &peer)
{
    // operator[] inserts a zero entry for a new peer. When the limit is zero or less, that entry
    // is removed again, so a refused peer leaves nothing behind.
    int &count = m_perPeer[peerKey(peer)];
    if (count >= m_limits.maxConnectionsPerPeer) {
        if (count == 0)
            m_perPeer.remove(peerKey(peer));
        return false;
    }
    ++count;
    return true;
}

void ConnectionGate::releasePeer(const QHostAddress &peer)
{
    // An unknown peer is ignored, and an entry that falls to zero is erased, so the hash holds
    // only peers with open connections.
    const auto it = m_perPeer.find(peerKey(peer));
    if (it == m_perPeer.end())
        return;
    if (--it.value() <= 0)
        m_perPeer.erase(it);
}

bool ConnectionGate::descriptorsLeft(qintptr fd, bool localPeer) const
{
    const long long soft = OpenFileLimit::softLimit();
    const int reserve = m_limits.descriptorReserve + (localPeer ? 0 : m_limits.loopbackReserve);
    // With a soft limit of 1024 and both reserves at 128, a local peer is admitted up to fd 895
    // (896 + 128 = 1024) and any other peer up to fd 767. A negative soft limit admits every
    // descriptor.
    return soft < 0 || fd + 1 + reserve <= soft;
}

bool ConnectionGate::isLocalPeer(const QHostAddress &peer) const
{
    const QHostAddress key = peerKey(peer);
    // A rule set with setLocalPeerRule fully replaces the loopback test and receives the counted
    // form of the address.
    return m_localPeerRule ? m_localPeerRule(key) : key.isLoopback();
}

void ConnectionGate::setLocalPeerRule(std::function<bool(const QHostAddress &)> rule)
{
    m_localPeerRule = std::move(rule);
}

bool ConnectionGate::hold(qint64 bytes)
{
    // With the 256 MiB default and 250 MiB already held, a 10 MiB request is refused and the total
    // stays at 250 MiB.
    if (m_held + bytes > m_limits.maxHeldBytes)
        return false;
    m_held += bytes;
    return true;
}

void ConnectionGate::release(qint64 bytes)
{
    // Clamped at zero, so releasing more than was held never leaves a negative total.
    m_held = qMax<qint64>(0, m_held - bytes);
}

void ConnectionGate::refuse(Refusal reason, const QHostAddress &peer)
{
    const auto index = size_t(reason);
    ++m_refusals[index];
    QElapsedTimer &last = m_lastLogged[index];
    // The count above grows on every refusal; only the log line is skipped. An invalid timer means
    // this reason has never been logged.
    if (last.isValid() && last.elapsed() < RefusalLogIntervalMs)
        return;
    last.start();
    qCWarning(lcApi).noquote() << QStringLiteral(
        "API refused a client at %1: %2 (%3 refused for this reason since start)")
                                      .arg(peerKey(peer).toString(), reasonText(reason, m_limits))
                                      .arg(m_refusals[index]);
}
