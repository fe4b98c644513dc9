// Big API replies on loopback, over HTTP and over WebSocket, as a client sees them, with another
// client asking /version over HTTP on its own connection every 2 ms throughout:
//   - records?action=get of a 40 MiB recording file, against reading the file and encoding it
//     in Base64 in the same process (QFile::readAll + toBase64);
//   - the same reply through the program window's bridge, which waits for it: the time it holds
//     the GUI thread, against the same reference;
//   - three such replies at once on three connections, each client reading as fast as it can,
//     against three times that reference;
//   - getspectrum of 64 generator channels in data grab mode with 20 s kept, against writing the
//     history taken from the engine as QJsonDocument text (what the command's reply was made of).
// For each: the time to the reply's last byte and its ratio to the reference, how the reply was
// framed, the /version latencies during the reply (median and worst) against the same client's
// median when the server is idle and its worst over as long a time with no big reply (what the
// machine's load alone gives), and the resident memory's peak growth during the reply as a
// multiple of the reply (the clients keep a fixed small buffer, so the growth is the server's).
// The server runs on the main thread (the program's GUI thread); the clients and the memory
// sampler on threads of their own, with blocking sockets (blockingclients.h).
//
//   bench_bigreplies [megabytes=40] [rounds=3]
// The load average is printed at the start and the end.

#include "benchrounds.h"
#include "bigreplyrig.h"
#include "blockingclients.h"
#include "processfigures.h"

#include "api/spectrumcommands.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

using namespace ProcessFigures;

enum class Transport { Http, WebSocket };

const char *nameOf(Transport transport)
{
    return transport == Transport::Http ? "HTTP" : "WebSocket";
}

// One big request, asked the same way over either transport.
struct BigAsk
{
    QByteArray httpTarget;
    QByteArray webSocketText;
    QByteArray command; // names the WebSocket reply among pushed messages
};

// One client of one big reply: connected when made, so that the clock runs from the request.
class BigClient
{
public:
    BigClient(const BigReplyRig &rig, Transport transport)
    {
        if (transport == Transport::Http)
            m_http = std::make_unique<BlockingHttpClient>(rig.httpPort());
        else
            m_webSocket = std::make_unique<BlockingWebSocketClient>(rig.webSocketPort());
    }
    // The reply's body (HTTP) or message (WebSocket) size; -1 when it failed.
    qint64 take(const BigAsk &ask)
    {
        if (m_http)
            return m_http->get(ask.httpTarget);
        return m_webSocket->ask(ask.webSocketText, ask.command);
    }
    // How the reply came: its HTTP framing, or its count of WebSocket frames.
    QByteArray framing() const
    {
        if (m_webSocket)
            return QByteArray::number(m_webSocket->frames()) + " frames";
        switch (m_http->framing()) {
        case BlockingHttpClient::Framing::Length:
            return "Content-Length";
        case BlockingHttpClient::Framing::Chunked:
            return "chunked";
        case BlockingHttpClient::Framing::Close:
            return "ended by close";
        case BlockingHttpClient::Framing::None:
            break;
        }
        return "failed";
    }

private:
    std::unique_ptr<BlockingHttpClient> m_http;
    std::unique_ptr<BlockingWebSocketClient> m_webSocket;
};

struct Figures
{
    double serveMs = 0; // to the last byte of the last reply
    qint64 replyBytes = 0; // of the smallest reply (-1 when one failed)
    QByteArray framing;
    double idleVersionMs = 0;
    double busyVersionMedianMs = 0;
    double busyVersionWorstMs = 0;
    int versionsDuring = 0;
    double controlWorstMs = 0;
    qint64 peakGrowth = 0;
};

// clients big requests at once on connections of their own while a second client asks /version
// in a loop and a sampler reads the resident memory.
Figures measure(const BigReplyRig &rig, Transport transport, const BigAsk &ask, int clients)
{
    Figures figures;
    whileServing([&] {
        BlockingHttpClient probe(rig.httpPort());
        std::vector<double> idle;
        for (int i = 0; i < 50; ++i) {
            const auto start = SteadyClock::now();
            probe.get("/version");
            idle.push_back(msSince(start));
        }
        figures.idleVersionMs = median(idle);

        std::vector<std::unique_ptr<BigClient>> big;
        for (int i = 0; i < clients; ++i)
            big.push_back(std::make_unique<BigClient>(rig, transport));
        std::atomic<bool> running {true};
        const qint64 before = residentBytes();
        std::atomic<qint64> peak {before};
        std::thread sampler([&] {
            while (running) {
                const qint64 now = residentBytes();
                if (now > peak)
                    peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<double> busy;
        std::thread versions([&] {
            while (running) {
                const auto start = SteadyClock::now();
                probe.get("/version");
                busy.push_back(msSince(start));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::vector<qint64> sizes(size_t(clients), -1);
        const auto start = SteadyClock::now();
        std::vector<std::thread> readers;
        for (int i = 0; i < clients; ++i)
            readers.emplace_back([&, i] { sizes[size_t(i)] = big[size_t(i)]->take(ask); });
        for (std::thread &reader : readers)
            reader.join();
        figures.serveMs = msSince(start);
        running = false;
        versions.join();
        sampler.join();
        figures.replyBytes = *std::min_element(sizes.begin(), sizes.end());
        figures.framing = big.front()->framing();
        figures.peakGrowth = peak - before;
        figures.busyVersionMedianMs = median(busy);
        figures.busyVersionWorstMs = worst(busy);
        figures.versionsDuring = int(busy.size());
        // The same client for as long with no big reply: the machine's own worst at this load.
        const auto control = SteadyClock::now();
        while (msSince(control) < figures.serveMs) {
            const auto start = SteadyClock::now();
            probe.get("/version");
            figures.controlWorstMs = qMax(figures.controlWorstMs, msSince(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    return figures;
}

void report(const QByteArray &what, const Figures &figures, double referenceMs)
{
    std::printf("%s: reply %.1f MiB (%s) in %.0f ms, reference %.0f ms, ratio %.2f (target <= 3)\n",
        what.constData(), double(figures.replyBytes) / (1 << 20), figures.framing.constData(),
        figures.serveMs, referenceMs, figures.serveMs / referenceMs);
    std::printf("  /version idle median %.2f ms; during the reply (%d asked) median %.2f ms, "
                "worst %.2f ms, worst extra %.2f ms (target <= 100)\n",
        figures.idleVersionMs, figures.versionsDuring, figures.busyVersionMedianMs,
        figures.busyVersionWorstMs, figures.busyVersionWorstMs - figures.idleVersionMs);
    std::printf("  /version worst over as long with no big reply: %.2f ms; worst during the "
                "reply beyond it %.2f ms (target <= 100)\n",
        figures.controlWorstMs, figures.busyVersionWorstMs - figures.controlWorstMs);
    std::printf("  resident growth at peak %.1f MiB, %.2fx the reply (target <= 3)\n",
        double(figures.peakGrowth) / (1 << 20),
        double(figures.peakGrowth) / double(qMax<qint64>(1, figures.replyBytes)));
}

double encodingMs(const BigReplyRig &rig)
{
    const auto start = SteadyClock::now();
    QFile file(rig.generator.dir.filePath(QStringLiteral("big.edf")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray encoded = file.readAll().toBase64();
    return encoded.isEmpty() ? 0 : msSince(start);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 40;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    BenchRounds::printLoad("start");

    QStringList names;
    for (int i = 1; i <= 64; ++i)
        names << QStringLiteral("C%1").arg(i);
    BigReplyRig rig(names.join(QLatin1Char(',')));
    if (!rig.writeFile(QStringLiteral("big"), qint64(megabytes) << 20))
        return 1;
    const qint64 encodedBytes = (qint64(megabytes) << 20) * 4 / 3;
    const BigAsk file {
        BigReplyRig::httpTarget("big"), BigReplyRig::webSocketMessage("big"), "records"};

    for (int round = 0; round < rounds; ++round) {
        for (Transport transport : {Transport::Http, Transport::WebSocket}) {
            const double referenceMs = encodingMs(rig);
            const Figures figures = measure(rig, transport, file, 1);
            if (figures.replyBytes < encodedBytes) {
                std::printf("records?action=get over %s failed (%s)\n", nameOf(transport),
                    figures.framing.constData());
                return 2;
            }
            report(
                QByteArray("records?action=get over ") + nameOf(transport), figures, referenceMs);
        }
    }
    // The program's own window asks through the bridge and waits for its answer: the reply is
    // written whole on the GUI thread, which serves nothing else meanwhile.
    for (int round = 0; round < rounds; ++round) {
        const double referenceMs = encodingMs(rig);
        const auto start = SteadyClock::now();
        const QString reply = rig.server.processManualMessage(
            QStringLiteral("{\"command\": \"records\", \"action\": \"get\", \"path\": \"big\", "
                           "\"extension\": \"edf\"}"));
        const double bridgeMs = msSince(start);
        std::printf("records?action=get through the window's bridge: reply %.1f MiB held on the "
                    "GUI thread for %.0f ms, reference %.0f ms, ratio %.2f\n",
            double(reply.size()) / (1 << 20), bridgeMs, referenceMs, bridgeMs / referenceMs);
    }
    for (int round = 0; round < rounds; ++round) {
        for (Transport transport : {Transport::Http, Transport::WebSocket}) {
            const double referenceMs = 3 * encodingMs(rig);
            const Figures figures = measure(rig, transport, file, 3);
            if (figures.replyBytes < encodedBytes) {
                std::printf("records?action=get over %s failed (%s)\n", nameOf(transport),
                    figures.framing.constData());
                return 2;
            }
            report(QByteArray("three records?action=get at once over ") + nameOf(transport),
                figures, referenceMs);
        }
    }

    // The generator's 64 channels, a spectrum every 0.1 s over 4 s windows, 20 s kept.
    whileServing([&] { BlockingHttpClient(rig.httpPort()).get("/startsearch"); });
    CortexCore *core = rig.generator.core();
    QElapsedTimer waited;
    waited.start();
    while (core->getDeviceCount() == 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    whileServing([&] {
        BlockingHttpClient client(rig.httpPort());
        client.get("/startdevice?id=0");
        client.get("/enabledatagrabmode");
    });
    while (!core->isDeviceStarted() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    core->setStorageTimeSeconds(20);
    core->startSpectrumCalculation(4, 0.1f, 10);
    waited.restart();
    while (waited.elapsed() < 25000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const BigAsk spectrum {"/getspectrum", "getspectrum", "getspectrum"};
    for (int round = 0; round < rounds; ++round) {
        for (Transport transport : {Transport::Http, Transport::WebSocket}) {
            // The reference writes the same history after the reply (a GUI thread held for
            // seconds would let the history age out before the reply).
            const QList<TimestampedData> history = core->getSpectrumData();
            const Figures figures = measure(rig, transport, spectrum, 1);
            if (figures.replyBytes <= 0) {
                std::printf("getspectrum over %s failed (%s)\n", nameOf(transport),
                    figures.framing.constData());
                return 3;
            }
            const auto start = SteadyClock::now();
            const QByteArray text = QJsonDocument(
                QJsonObject {{QStringLiteral("spectrum"), timestampedDataToJson(history)}})
                                        .toJson(QJsonDocument::Compact);
            const double referenceMs = msSince(start);
            std::printf("(reference text %.1f MiB)\n", double(text.size()) / (1 << 20));
            report(QByteArray("getspectrum, 64 channels, over ") + nameOf(transport), figures,
                referenceMs);
        }
    }
    BenchRounds::printLoad("end");
    return 0;
}
