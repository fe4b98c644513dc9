#pragma once

#include <QtGlobal>

// What the API's two listening ports grant to clients, whoever they are: both listen on every
// interface, so any host of the network may be a careless or hostile client. Every value is a
// named default that the README lists; HTWSServer::setLimits replaces them (tests use small ones).
struct ConnectionLimits
{
    // Open connections on one port (HTTP or WebSocket). Past it a new connection is closed at once.
    int maxConnectionsPerPort = 1024;
    // Open connections of one peer address on both ports together. Loopback counts like any
    // address: the web interface in a browser needs a handful, a test of 200 parallel clients 200.
    int maxConnectionsPerPeer = 256;
    // Connections of each port kept for clients on this machine (loopback, see
    // ConnectionGate::isLocalPeer): other addresses together get at most maxConnectionsPerPort
    // minus this many, and descriptorReserve plus this many descriptors stay free for local
    // clients. A flood from the network never locks out the web interface or local programs.
    int loopbackReserve = 128;
    // Descriptors kept free for the rest of the program (recording files, threads, the window):
    // a connection whose descriptor would leave fewer free is closed at once.
    int descriptorReserve = 128;
    // Length of the kernel's queue of connections not yet accepted (capped by net.core.somaxconn).
    int listenBacklog = 1024;

    // Time from the connection (or from the first byte of a following request) to the end of the
    // request's headers; on the WebSocket port, to the end of the handshake request, in ms.
    int headerTimeoutMs = 10'000;
    // Time from the end of the headers to the answer, for the body to arrive, in ms.
    int bodyTimeoutMs = 120'000;
    // Time an HTTP connection may stay open without a request after the last byte of its answers
    // left for the kernel, in ms (the answers of files announce "Keep-Alive: timeout=30"); then
    // it ends in order, behind whatever the kernel still holds for the client.
    int keepAliveIdleMs = 30'000;

    // Bytes held for all clients together in HTTP requests not yet answered, WebSocket messages
    // not yet complete and WebSocket messages waiting for their tick (text as stored, two bytes a
    // character, and each waiting message with its queue entry). The connection whose bytes
    // would pass it is closed (HTTP 503, WebSocket close code 1008).
    qint64 maxHeldBytes = 256 * 1024 * 1024;
    // Reply window of one client: reply bytes waiting to be sent to it (HTTP answers; WebSocket
    // replies, echoes of binary messages and the pongs Qt writes itself). While this many or more
    // wait, nothing more of its connection is handed to the server (its next HTTP request or
    // WebSocket message waits, a read-ahead taken, the rest in the kernel); it is served again as
    // it takes them. One reply may be bigger.
    qint64 replyWindowBytes = 1024 * 1024;
    // Time a client with reply bytes waiting (in the server, or in the kernel for it) may take
    // none of them, in ms; then it is cut. What it took is what left the kernel, and a client's
    // kernel shows what its program read only when it opens its receive window again: with
    // Linux's usual buffers on loopback, every 93 KiB read, so a reader of 1 KiB/s is seen every
    // 93 to 127 s (2 KiB/s: 46 to 64 s). A client taking 1 KiB/s or more from its first byte is
    // never cut, however big the reply, also while a connection ending in order still has bytes
    // in the kernel for it. One whose kernel grew its buffer to megabytes while it read fast,
    // and then slowed down, opens its window only after about a sixteenth of that is free: at a
    // few KiB/s it shows nothing for longer than this and is cut, as no sender can tell it from
    // a client that reads nothing.
    int unreadReplyIdleMs = 150'000;
    // Time a WebSocket client closed for a limit has to take the close frame before the
    // connection is cut, in ms (a client that reads nothing never takes it). Also the time a
    // connection ending in order is kept, once the client has all its bytes, for the client to
    // close its side (a quarter of it, at most a second, between looks at what the kernel holds).
    int closingGraceMs = 1000;
    // Bytes of whole WebSocket frames handed to Qt's WebSocket per turn of the event loop (or one
    // whole frame, when a bigger one is next): a flood of small messages is handled a window at a
    // time while the rest waits.
    qint64 webSocketReadWindowBytes = 64 * 1024;

    // WebSocket messages handled per 30 ms tick at most, and the GUI thread's time per tick in
    // ms; the rest wait, in order, for the next tick.
    int maxMessagesPerTick = 1000;
    int tickBudgetMs = 5;
};
