#pragma once

// A WebSocket client on a bare QTcpSocket, for clients the Qt class cannot play: one that sends
// any Host header, stops half-way through a frame, or never reads what the server sends.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QTest>

#include "smallreceivebuffer.h"

#include <memory>
#include <utility>

namespace RawWebSocket {

inline QByteArray handshake(const QByteArray &host)
{
    return "GET / HTTP/1.1\r\nHost: " + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A masked client frame (the mask is zero, so the payload goes as it is). declaredLength lets a
// frame announce more than it carries.
inline QByteArray frame(const QByteArray &payload, quint8 opcode = 0x1, qint64 declaredLength = -1)
{
    const quint64 length = declaredLength >= 0 ? quint64(declaredLength) : quint64(payload.size());
    QByteArray out;
    out += char(0x80 | opcode);
    if (length < 126) {
        out += char(0x80 | length);
    } else if (length <= 0xffff) {
        out += char(0x80 | 126);
        out += char(length >> 8);
        out += char(length & 0xff);
    } else {
        out += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((length >> shift) & 0xff);
    }
    out += QByteArray(4, '\0');
    return out + payload;
}

// Connects and sends the handshake; returns the socket once the server's answer head arrived,
// with that head in statusOut ("HTTP/1.1 101 ..." or a refusal); null when nothing came in 5 s.
// A receiveBuffer above 0 makes a client that takes no more than that until the caller reads
// (see connectWithReceiveBuffer).
inline std::unique_ptr<QTcpSocket> open(
    quint16 port, const QByteArray &host, QByteArray *statusOut = nullptr, int receiveBuffer = 0)
{
    std::unique_ptr<QTcpSocket> socket;
    if (receiveBuffer > 0) {
        socket = connectWithReceiveBuffer(port, receiveBuffer);
        if (!socket)
            return nullptr;
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        if (!socket->waitForConnected(5000))
            return nullptr;
    }
    socket->write(handshake(host));
    QByteArray head;
    const bool answered = QTest::qWaitFor(
        [&] {
            // Read only the head: what follows belongs to the caller.
            while (socket->bytesAvailable() && !head.endsWith("\r\n\r\n"))
                head += socket->read(1);
            return head.endsWith("\r\n\r\n")
                || socket->state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    if (statusOut)
        *statusOut = head.left(head.indexOf("\r\n"));
    if (!answered)
        return nullptr;
    return socket;
}

// The frames of one WebSocket message from the server (unmasked), once all of it is in data:
// the opcode of each frame and the whole payload. Only the frames' heads are read until the last
// frame has arrived, so asking again as a big message arrives costs little.
inline bool serverMessage(const QByteArray &data, QList<int> *opcodes, QByteArray *payload)
{
    opcodes->clear();
    payload->clear();
    QList<std::pair<qsizetype, qint64>> payloads; // where each frame's payload is, and its length
    qsizetype at = 0;
    for (;;) {
        if (data.size() < at + 2)
            return false;
        const uchar first = uchar(data.at(at));
        qint64 length = uchar(data.at(at + 1)) & 0x7F;
        qsizetype head = 2;
        if (length >= 126) {
            const int bytes = length == 126 ? 2 : 8;
            if (data.size() < at + 2 + bytes)
                return false;
            length = 0;
            for (int i = 0; i < bytes; ++i)
                length = (length << 8) | uchar(data.at(at + 2 + i));
            head += bytes;
        }
        if (data.size() < at + head + length)
            return false;
        opcodes->append(first & 0x0F);
        payloads.append({at + head, length});
        at += head + length;
        if (first & 0x80)
            break;
    }
    for (const auto &[from, length] : std::as_const(payloads))
        payload->append(data.constData() + from, qsizetype(length));
    return true;
}

} // namespace RawWebSocket
