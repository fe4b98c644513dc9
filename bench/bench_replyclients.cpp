// What clients of big API replies cost the server when they read slowly or leave, on loopback,
// with the program's own server on the main thread and the clients on threads of their own.
//
//   bench_replyclients slow [http=50] [websocket=10] [seconds=10] [bytesPerSecond=1024]
//   bench_replyclients leaving [connections=1000] [sent|firstbyte]
//   bench_replyclients commands [bytesPerSecond=8000000] [intervalMs=500]
//
// slow: N HTTP clients, then N WebSocket clients, each asking for records?action=get of a 40 MiB
// file and then taking bytesPerSecond (0: nothing at all) for some seconds, their receive
// buffers made small before connecting (4 KiB). Printed: the server process's resident growth
// divided by N (at its peak and at the end) against the reply window plus one piece (1 MiB +
// 256 KiB), as a ratio, and the reply bytes the server holds unsent per client; then what is left
// of the growth a second after they have gone. The clients allocate next to nothing (a 4 KiB
// buffer each), the warm-up replies made before the first reading leave the server's threads
// and their memory pools in place, and freed memory is given back to the system before the
// baseline is read (malloc_trim), so the growth is what the slow readers cost.
//
// leaving: connections clients, each asking for the 40 MiB file and closing at once (sent: right
// after sending its request; firstbyte: once its answer's first byte came). They come in batches
// of 250 from addresses of their own (127.0.0.2, 127.0.0.3, ...; 256 connections per peer
// address is the server's default), all at once. Printed: the process's open descriptors before,
// right after the last client has gone and the time until they are back where they were (and no
// connection of the flood is left open, accepted or not, in /proc/net/tcp); the
// server's CPU time meanwhile (the process's less the clients' threads); the refusals the server
// counted; and the time records?action=get of a 0.1 MiB file takes on a connection of its own
// during the flood against its time idle.
// commands: a WebSocket client asks for the 40 MiB file and takes it at bytesPerSecond (its receive
// buffer 64 KiB), sending "version" every intervalMs meanwhile; then it reads every answer.
// Printed: the reply's bytes received of its size, whether the connection held, the versions sent
// and answered in order, and the time; against the same client taking the reply at full speed
// and sending nothing (the reference).
// The load average is printed at the start and the end.

#include "benchrounds.h"
#include "bigreplyrig.h"
#include "blockingclients.h"
#include "processfigures.h"

#include "api/connectiongate.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <memory>

namespace {

using namespace ProcessFigures;

constexpr qint64 BigBytes = 40 << 20;
constexpr qint64 SmallBytes = (1 << 20) / 10;
// The server's reply window and one piece: what a client taking its reply slowly may make it
// hold (ConnectionLimits::replyWindowBytes, ReplyPump::PieceBytes).
constexpr qint64 WindowAndPiece = (1 << 20) + 256 * 1024;
constexpr int LeavingBatch = 250;

qint64 unsentReplyBytes(BigReplyRig &rig)
{
    qint64 unsent = 0;
    QMetaObject::invokeMethod(
        &rig.server, [&] { unsent = rig.server.unsentReplyBytes(); }, Qt::BlockingQueuedConnection);
    return unsent;
}

// Takes both files once over each transport at full speed, so that the reply workers and the
// memory pools of their threads exist before anything is measured.
bool warmUp(const BigReplyRig &rig)
{
    bool taken = true;
    whileServing([&] {
        BlockingHttpClient http(rig.httpPort());
        BlockingWebSocketClient webSocket(rig.webSocketPort());
        taken = http.get(BigReplyRig::httpTarget("big")) > BigBytes
            && webSocket.ask(BigReplyRig::webSocketMessage("big"), "records") > BigBytes;
    });
    return taken;
}

void slowReaders(BigReplyRig &rig, bool webSocket, int clients, int seconds, int bytesPerSecond)
{
    if (clients <= 0)
        return;
    qint64 before = 0, peak = 0, atEnd = 0, unsent = 0, taken = 0;
    int connected = 0;
    whileServing([&] {
        // Memory freed by earlier replies goes back to the system first: reused, it would hide
        // part of the growth.
        malloc_trim(0);
        before = peak = residentBytes();
        SocketOptions options;
        options.receiveBufferBytes = 4096;
        options.bufferBytes = 4096;
        std::vector<std::unique_ptr<BlockingConnection>> readers;
        for (int i = 0; i < clients; ++i) {
            if (webSocket) {
                auto client
                    = std::make_unique<BlockingWebSocketClient>(rig.webSocketPort(), options);
                if (client->sendText(BigReplyRig::webSocketMessage("big")))
                    ++connected;
                readers.push_back(std::move(client));
            } else {
                auto client = std::make_unique<BlockingHttpClient>(rig.httpPort(), options);
                if (client->sendAll("GET " + BigReplyRig::httpTarget("big")
                        + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
                    ++connected;
                readers.push_back(std::move(client));
            }
        }
        // Each client takes what its pace allows every 100 ms, in reads of at most 1 KiB.
        std::vector<qint64> read(readers.size(), 0);
        const auto start = SteadyClock::now();
        char chunk[1024];
        while (msSince(start) < seconds * 1000.0) {
            const qint64 allowed = qint64(msSince(start) * bytesPerSecond / 1000);
            for (size_t i = 0; i < readers.size(); ++i) {
                while (read[i] < allowed) {
                    const size_t want = size_t(qMin<qint64>(allowed - read[i], sizeof chunk));
                    const ssize_t got = ::recv(readers[i]->descriptor(), chunk, want, MSG_DONTWAIT);
                    if (got <= 0)
                        break;
                    read[i] += got;
                }
            }
            for (int sample = 0; sample < 10; ++sample) {
                peak = qMax(peak, residentBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        atEnd = residentBytes();
        unsent = unsentReplyBytes(rig);
        for (qint64 bytes : read)
            taken += bytes;
    });
    // A second of serving after they left: the memory their replies held should be given back.
    const auto settle = SteadyClock::now();
    while (msSince(settle) < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 after = residentBytes();

    const double perClientPeak = double(peak - before) / clients;
    const double perClientEnd = double(atEnd - before) / clients;
    std::printf("%d slow %s readers (%d connected), %d B/s each for %d s, %.1f KiB taken each:\n",
        clients, webSocket ? "WebSocket" : "HTTP", connected, bytesPerSecond, seconds,
        double(taken) / clients / 1024);
    std::printf("  resident growth per client at peak %.2f MiB, at the end %.2f MiB; window + "
                "piece %.2f MiB; ratio %.2f at peak (target <= 1)\n",
        perClientPeak / (1 << 20), perClientEnd / (1 << 20), double(WindowAndPiece) / (1 << 20),
        perClientPeak / double(WindowAndPiece));
    std::printf("  unsent reply bytes held per client at the end %.2f MiB; growth left 1 s after "
                "they went %.1f MiB\n",
        double(unsent) / clients / (1 << 20), double(after - before) / (1 << 20));
}

void leavingClients(BigReplyRig &rig, int connections, bool afterFirstByte)
{
    std::vector<double> idle, busy;
    int before = 0, rightAfter = 0, peakDescriptors = 0;
    double floodMs = 0, backMs = -1, serverCpu = 0;
    qint64 residentBefore = 0, residentPeak = 0;
    whileServing([&] {
        BlockingHttpClient probe(rig.httpPort());
        const QByteArray small = BigReplyRig::httpTarget("small");
        for (int i = 0; i < 20; ++i) {
            const auto start = SteadyClock::now();
            if (probe.get(small) < SmallBytes)
                return;
            idle.push_back(msSince(start));
        }
        before = peakDescriptors = openDescriptors();
        residentBefore = residentPeak = residentBytes();
        const double processCpu = processCpuSeconds();
        const double floodCpu = BenchRounds::threadCpuSeconds();
        std::atomic<bool> running {true};
        double probeCpu = 0;
        std::thread probing([&] {
            const double start = BenchRounds::threadCpuSeconds();
            while (running) {
                const auto asked = SteadyClock::now();
                probe.get(small);
                busy.push_back(msSince(asked));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            probeCpu = BenchRounds::threadCpuSeconds() - start;
        });

        const QByteArray request
            = "GET " + BigReplyRig::httpTarget("big") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const auto start = SteadyClock::now();
        for (int sent = 0, batch = 0; sent < connections; ++batch) {
            SocketOptions options;
            options.sourceAddress = 0x7F000002 + quint32(batch);
            options.timeoutMs = 10'000;
            options.bufferBytes = 1024;
            std::vector<std::unique_ptr<BlockingConnection>> clients;
            for (int i = 0; i < LeavingBatch && sent < connections; ++i, ++sent) {
                auto client = std::make_unique<BlockingConnection>(rig.httpPort(), options);
                client->sendAll(request);
                if (!afterFirstByte)
                    client->close();
                clients.push_back(std::move(client));
            }
            peakDescriptors = qMax(peakDescriptors, openDescriptors());
            residentPeak = qMax(residentPeak, residentBytes());
            for (auto &client : clients) {
                char byte;
                if (client->isOpen())
                    ::recv(client->descriptor(), &byte, 1, 0);
                client->close();
            }
        }
        floodMs = msSince(start);
        const auto gone = SteadyClock::now();
        rightAfter = openDescriptors();
        // Back once the descriptors are and no connection of the flood is left open, also in the
        // listener's queue (the probe's own stays).
        while (msSince(gone) < 60'000) {
            const int open = openDescriptors();
            peakDescriptors = qMax(peakDescriptors, open);
            residentPeak = qMax(residentPeak, residentBytes());
            if (open <= before && unclosedConnections(rig.httpPort()) <= 1) {
                backMs = msSince(gone);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        running = false;
        probing.join();
        serverCpu = processCpuSeconds() - processCpu - (BenchRounds::threadCpuSeconds() - floodCpu)
            - probeCpu;
    });
    if (idle.size() < 20) {
        std::printf("leaving clients: the 0.1 MiB file could not be taken\n");
        return;
    }
    const ConnectionGate &gate = rig.server.gate();
    std::printf("%d clients leaving (%s), in %.0f ms:\n", connections,
        afterFirstByte ? "after their answer's first byte" : "right after their request", floodMs);
    std::printf("  open descriptors before %d, highest seen %d, right after %d, back to %s%d "
                "%.0f ms after the last left\n",
        before, peakDescriptors, rightAfter, backMs < 0 ? "(not in 60 s) " : "", before, backMs);
    std::printf("  server CPU time meanwhile %.0f ms; resident growth at peak %.1f MiB; refused "
                "per peer %lld, per port %lld, descriptors %lld\n",
        serverCpu * 1000, double(residentPeak - residentBefore) / (1 << 20),
        qlonglong(gate.refusals(ConnectionGate::Refusal::PeerFull)),
        qlonglong(gate.refusals(ConnectionGate::Refusal::PortFull)),
        qlonglong(gate.refusals(ConnectionGate::Refusal::Descriptors)));
    std::printf("  0.1 MiB file idle median %.2f ms, worst %.2f ms; during (%zu asked) median "
                "%.2f ms, worst %.2f ms, ratio of medians %.2f\n",
        median(idle), worst(idle), busy.size(), median(busy), worst(busy),
        median(busy) / qMax(0.001, median(idle)));
}

// One WebSocket client taking the big reply at bytesPerSecond (0: all it can) and asking
// "version" every intervalMs meanwhile (0: never).
void commandsWhileReading(BigReplyRig &rig, qint64 bytesPerSecond, int intervalMs)
{
    qint64 received = -1;
    int sent = 0, answered = 0;
    double ms = 0;
    whileServing([&] {
        SocketOptions options;
        options.receiveBufferBytes = 64 * 1024;
        options.bytesPerSecond = bytesPerSecond;
        BlockingWebSocketClient client(rig.webSocketPort(), options);
        if (!client.sendText(BigReplyRig::webSocketMessage("big")))
            return;
        const auto start = SteadyClock::now();
        std::atomic<bool> reading {true};
        std::thread asking([&] {
            while (intervalMs > 0 && reading) {
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
                if (reading && client.sendText("version"))
                    ++sent;
            }
        });
        received = client.receiveText();
        reading = false;
        asking.join();
        ms = msSince(start);
        for (int i = 0; received > 0 && i < sent; ++i) {
            QByteArray head;
            if (client.receiveText(&head) < 0 || !head.contains("\"command\":\"version\""))
                break;
            ++answered;
        }
    });
    const qint64 expected = (BigBytes + 2) / 3 * 4;
    std::printf("  %s: reply %.1f of %.1f MB%s in %.0f ms; version sent %d, answered in order %d\n",
        bytesPerSecond > 0 ? qPrintable(QStringLiteral("taking %1 MB/s").arg(bytesPerSecond / 1e6))
                           : "taking all it can",
        qMax<qint64>(0, received) / 1e6, expected / 1e6,
        received < expected ? " (connection lost)" : "", ms, sent, answered);
}

int argument(int argc, char **argv, int at, int fallback)
{
    return argc > at ? std::atoi(argv[at]) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("slow");
    if (mode != "slow" && mode != "leaving" && mode != "commands") {
        std::fprintf(stderr,
            "usage: bench_replyclients slow [http=50] [websocket=10] [seconds=10] "
            "[bytesPerSecond=1024]\n       bench_replyclients leaving [connections=1000] "
            "[sent|firstbyte]\n       bench_replyclients commands [bytesPerSecond=8000000] "
            "[intervalMs=500]\n");
        return 1;
    }
    BenchRounds::printLoad("start");
    BigReplyRig rig;
    if (!rig.writeFile(QStringLiteral("big"), BigBytes)
        || !rig.writeFile(QStringLiteral("small"), SmallBytes) || !warmUp(rig))
        return 2;
    if (mode == "slow") {
        const int seconds = argument(argc, argv, 4, 10);
        const int bytesPerSecond = argument(argc, argv, 5, 1024);
        slowReaders(rig, false, argument(argc, argv, 2, 50), seconds, bytesPerSecond);
        slowReaders(rig, true, argument(argc, argv, 3, 10), seconds, bytesPerSecond);
    } else if (mode == "commands") {
        std::printf("A WebSocket client of a 40 MiB reply sending commands while it reads:\n");
        commandsWhileReading(rig, 0, 0);
        commandsWhileReading(rig, argument(argc, argv, 2, 8'000'000), argument(argc, argv, 3, 500));
    } else {
        leavingClients(
            rig, argument(argc, argv, 2, 1000), argc > 3 && QByteArray(argv[3]) == "firstbyte");
    }
    BenchRounds::printLoad("end");
    return 0;
}
