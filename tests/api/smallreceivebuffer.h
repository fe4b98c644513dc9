#pragma once

// A client connection whose kernel receive buffer stays small, so a client that stops reading
// stops taking bytes at once. Left to itself the kernel grows that buffer to megabytes while the
// client reads, and a "deaf" client would quietly take everything the server writes.

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

// Connects to 127.0.0.1:port with at most receiveBuffer bytes in the kernel (the kernel doubles
// the figure) and in Qt's read buffer until the caller widens it; null when not connected in 5 s.
inline std::unique_ptr<QTcpSocket> connectWithReceiveBuffer(quint16 port, int receiveBuffer)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Qt applies socket options only to a socket it has made, and bind() makes it; an option set
    // before connectToHost() on a fresh socket is dropped without a word.
    if (!socket->bind(QHostAddress::LocalHost, 0))
        return nullptr;
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
    if (socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt()
        > 2 * receiveBuffer)
        return nullptr;
    socket->setReadBufferSize(receiveBuffer);
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}
