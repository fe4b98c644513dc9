// The API server on loopback: requests per second of a cheap getter (version) through the whole
// server, against a bare QHttpServer answering a fixed JSON in the same run, and the round trip
// of one WebSocket request (bounded by the 30 ms queue tick).
//
// Each server runs on a thread of its own with its event loop; the client is the benchmark
// thread with blocking sockets over one keep-alive connection. Run with repetitions and random
// interleaving so that both servers see the same machine load, e.g.
//   bench_apiserver --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// Counters: rss_kb_start / rss_kb_end (resident memory of the process around the run).

#include "api/orvexdataserver.h"
#include "tests/api/fakeapicontext.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace {

double residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    return 0;
}

// A server made and run on its own thread; ports are known once start() returns.
class ServerThread : public QThread
{
public:
    using Factory = std::function<QObject *(quint16 &httpPort, quint16 &wsPort)>;
    explicit ServerThread(Factory factory)
        : m_factory(std::move(factory))
    { }
    ~ServerThread() override
    {
        quit();
        wait();
    }
    void startAndWait()
    {
        start();
        m_ready.acquire();
    }
    quint16 httpPort = 0;
    quint16 wsPort = 0;

protected:
    void run() override
    {
        std::unique_ptr<QObject> server(m_factory(httpPort, wsPort));
        m_ready.release();
        exec();
    }

private:
    Factory m_factory;
    QSemaphore m_ready;
};

ServerThread::Factory apiServerFactory()
{
    return [](quint16 &httpPort, quint16 &wsPort) -> QObject * {
        static FakeApiContext context(false);
        auto *server
            = new OrvexDataServer(0, QString(), &context, nullptr, 0, QHostAddress::LocalHost);
        server->start();
        httpPort = quint16(server->portHTTP());
        wsPort = quint16(server->portWebSocket());
        return server;
    };
}

ServerThread::Factory bareServerFactory()
{
    return [](quint16 &httpPort, quint16 &) -> QObject * {
        auto *server = new QHttpServer;
        server->setMissingHandler([](const QHttpServerRequest &, QHttpServerResponder &&responder) {
            responder.write(QByteArray(R"({"command":"version","locale":"en_US","port":4336,)"
                                       R"("result":true,"time":"2026.01.01-00.00.00.000",)"
                                       R"("version":"1.3.2"})"),
                "application/json; charset=UTF-8");
        });
        httpPort = server->listen(QHostAddress::LocalHost, 0);
        return server;
    };
}

// One GET over a keep-alive connection, read by Content-Length. False on a broken exchange.
bool getOnce(QTcpSocket &socket, const QByteArray &request)
{
    socket.write(request);
    if (!socket.waitForBytesWritten(5000))
        return false;
    QByteArray data;
    qsizetype headerEnd = -1;
    qint64 length = -1;
    while (true) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(5000))
            return false;
        data += socket.readAll();
        if (headerEnd < 0) {
            headerEnd = data.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                continue;
            const qsizetype at = data.toLower().indexOf("content-length:");
            if (at < 0 || at > headerEnd)
                return false;
            length = data.mid(at + 15, data.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        }
        if (data.size() - headerEnd - 4 >= length)
            return data.size() - headerEnd - 4 == length;
    }
}

void runHttp(benchmark::State &state, ServerThread::Factory factory)
{
    ServerThread thread(std::move(factory));
    thread.startAndWait();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, thread.httpPort);
    if (!socket.waitForConnected(5000)) {
        state.SkipWithError("cannot connect");
        return;
    }
    const QByteArray request = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const double rssStart = residentKb();
    for (auto _ : state)
        if (!getOnce(socket, request)) {
            state.SkipWithError("broken exchange");
            break;
        }
    state.counters["requests_per_s"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rss_kb_start"] = rssStart;
    state.counters["rss_kb_end"] = residentKb();
}

void BM_HttpVersionThroughApi(benchmark::State &state)
{
    runHttp(state, apiServerFactory());
}

void BM_HttpFixedJsonBareServer(benchmark::State &state)
{
    runHttp(state, bareServerFactory());
}

void BM_WebSocketRoundTrip(benchmark::State &state)
{
    ServerThread thread(apiServerFactory());
    thread.startAndWait();
    QWebSocket socket;
    QEventLoop loop;
    QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(thread.wsPort)));
    loop.exec();
    if (socket.state() != QAbstractSocket::ConnectedState) {
        state.SkipWithError("cannot connect");
        return;
    }
    int replies = 0;
    double slowestSeconds = 0;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&replies] { ++replies; });
    for (auto _ : state) {
        const int before = replies;
        const auto start = std::chrono::steady_clock::now();
        socket.sendTextMessage(QStringLiteral("version"));
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(5000);
        while (replies == before && guard.isActive())
            loop.exec();
        if (replies == before) {
            state.SkipWithError("no reply");
            break;
        }
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slowestSeconds = std::max(slowestSeconds, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["max_ms"] = slowestSeconds * 1000;
}

} // namespace

BENCHMARK(BM_HttpVersionThroughApi)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HttpFixedJsonBareServer)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WebSocketRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver*=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
