// The API server on loopback as the program runs it: an application model (its ModelApiContext
// and commands, its nodes idle) on an isolated settings and data folder, with the server on the
// model's own thread, the program's GUI thread. The reference is a bare QHttpServer answering a
// fixed JSON in the same run; also the round trip of one WebSocket request (bounded by the 30 ms
// queue tick).
//
// The model's thread (and the node threads it starts) and the bare server's thread are pinned to
// one CPU (the last one the process may use, or ORVEX_BENCH_SERVER_CPU); the benchmark and its
// clients run on the others. HOME and the XDG folders point into a temporary folder (TMPDIR).
//
// BM_HttpVersionThroughApi / BM_HttpFixedJsonBareServer: the benchmark thread is the client, with
// blocking sockets over one keep-alive connection. Run with repetitions and random interleaving
// so that both servers see the same machine load, e.g.
//   bench_apiserver --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// Counters: rss_kb_start / rss_kb_end (resident memory of the process around the run).
//
// BM_HttpVersionConnections/N: N keep-alive connections, each with one GET /version in flight at
// a time, driven by up to two client threads (non-blocking sockets and poll) on the other CPUs.
// Both servers run side by side; rounds of ORVEX_BENCH_ROUND_MS (default 500) alternate between
// them, ORVEX_BENCH_ROUNDS pairs (default 11), the order flipping every pair. Counters: the
// median, lowest and highest rate of both, and of the ratio shipped / bare over the pairs.
//   taskset -c 2-7 bench_apiserver --benchmark_filter=Connections
// The load average is printed at the start and the end of the run.

#include "api/orvexdataserver.h"
#include "app/appglobals.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "tests/app/noadapterdiscovery.h"

#include "benchrounds.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace BenchRounds;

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

int envInt(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// The server's CPU and the clients' CPUs, from the CPUs this process may use.
struct CpuPlan
{
    int server = -1;
    cpu_set_t clients;
};

const CpuPlan &cpuPlan()
{
    static const CpuPlan plan = [] {
        CpuPlan p;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof(allowed), &allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                p.server = cpu;
        p.server = envInt("ORVEX_BENCH_SERVER_CPU", p.server);
        p.clients = allowed;
        if (CPU_COUNT(&allowed) > 1)
            CPU_CLR(p.server, &p.clients);
        return p;
    }();
    return plan;
}

void pinServerThread()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpuPlan().server, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

void pinClientThread()
{
    const cpu_set_t set = cpuPlan().clients;
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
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
        pinServerThread();
        std::unique_ptr<QObject> server(m_factory(httpPort, wsPort));
        m_ready.release();
        exec();
    }

private:
    Factory m_factory;
    QSemaphore m_ready;
};

// The ports of the application model's API server (made in main on the model's thread).
quint16 g_shippedHttpPort = 0;
quint16 g_shippedWsPort = 0;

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

void runHttp(benchmark::State &state, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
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
    runHttp(state, g_shippedHttpPort);
}

void BM_HttpFixedJsonBareServer(benchmark::State &state)
{
    ServerThread bare(bareServerFactory());
    bare.startAndWait();
    runHttp(state, bare.httpPort);
}

// Keep-alive connections to one server, each with at most one GET in flight. Plain sockets, so
// the client costs little next to the server it measures.
class ConnectionSet
{
public:
    ConnectionSet(quint16 port, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)))
                throw std::runtime_error("cannot connect");
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            m_fds.push_back(fd);
        }
    }
    ~ConnectionSet()
    {
        for (int fd : m_fds)
            ::close(fd);
    }
    ConnectionSet(const ConnectionSet &) = delete;
    ConnectionSet &operator=(const ConnectionSet &) = delete;

    // Keeps a request in flight on every connection for the given time, then waits for the last
    // answers. Returns the answers per second, or -1 on a broken exchange.
    double run(std::chrono::milliseconds duration, int threads)
    {
        std::atomic<long> answers {0};
        std::atomic<bool> broken {false};
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + duration;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            std::vector<int> mine;
            for (size_t i = size_t(t); i < m_fds.size(); i += size_t(threads))
                mine.push_back(m_fds[i]);
            workers.emplace_back([mine, until, &answers, &broken] {
                pinClientThread();
                const long done = drive(mine, until);
                if (done < 0)
                    broken = true;
                else
                    answers += done;
            });
        }
        for (auto &worker : workers)
            worker.join();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return broken ? -1 : double(answers) / seconds;
    }

private:
    struct Pending
    {
        int fd;
        std::string received;
        bool inFlight = false;
    };

    // Length of a complete answer at the start of data, 0 while incomplete, -1 when malformed.
    static long answerLength(const std::string &data)
    {
        const size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos)
            return 0;
        if (data.compare(0, 12, "HTTP/1.1 200") != 0)
            return -1;
        static const std::string lengthName = "content-length:";
        size_t at = std::string::npos;
        for (size_t line = data.find("\r\n"); line < end; line = data.find("\r\n", line + 2)) {
            if (strncasecmp(data.c_str() + line + 2, lengthName.c_str(), lengthName.size()) == 0) {
                at = line + 2 + lengthName.size();
                break;
            }
        }
        if (at == std::string::npos)
            return -1;
        const long body = std::strtol(data.c_str() + at, nullptr, 10);
        const long total = long(end) + 4 + body;
        return long(data.size()) >= total ? total : 0;
    }

    static bool send(Pending &connection)
    {
        static const char request[] = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const ssize_t sent = ::send(connection.fd, request, sizeof(request) - 1, MSG_NOSIGNAL);
        connection.inFlight = true;
        return sent == ssize_t(sizeof(request) - 1);
    }

    static long drive(const std::vector<int> &fds, std::chrono::steady_clock::time_point until)
    {
        std::vector<Pending> connections;
        std::vector<pollfd> polls;
        for (int fd : fds) {
            connections.push_back(Pending {fd, {}, false});
            polls.push_back(pollfd {fd, POLLIN, 0});
        }
        long answers = 0;
        int inFlight = 0;
        for (auto &connection : connections) {
            if (!send(connection))
                return -1;
            ++inFlight;
        }
        char buffer[65536];
        bool stopping = false;
        while (inFlight > 0) {
            if (!stopping && std::chrono::steady_clock::now() >= until)
                stopping = true;
            if (::poll(polls.data(), nfds_t(polls.size()), 5000) <= 0)
                return -1;
            for (size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Pending &connection = connections[i];
                const ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), 0);
                if (got <= 0)
                    return -1;
                connection.received.append(buffer, size_t(got));
                const long length = answerLength(connection.received);
                if (length < 0)
                    return -1;
                if (length == 0)
                    continue;
                if (size_t(length) != connection.received.size())
                    return -1; // one request in flight: nothing may follow its answer
                connection.received.clear();
                connection.inFlight = false;
                --inFlight;
                ++answers;
                if (!stopping) {
                    if (!send(connection))
                        return -1;
                    ++inFlight;
                }
            }
        }
        return answers;
    }

    std::vector<int> m_fds;
};

// Alternating rounds of the shipped server and the bare one, each with the same connections.
void BM_HttpVersionConnections(benchmark::State &state)
{
    const int connections = int(state.range(0));
    const int pairs = std::max(1, envInt("ORVEX_BENCH_ROUNDS", 11));
    const std::chrono::milliseconds roundTime(std::max(50, envInt("ORVEX_BENCH_ROUND_MS", 500)));
    const int clientThreads = std::min(2, connections);
    ServerThread bare(bareServerFactory());
    bare.startAndWait();
    std::vector<double> shippedRates, bareRates, ratios;
    try {
        ConnectionSet shippedClient(g_shippedHttpPort, connections);
        ConnectionSet bareClient(bare.httpPort, connections);
        for (auto _ : state) {
            // A short warm-up of both before the rounds that count.
            if (shippedClient.run(roundTime / 5, clientThreads) < 0
                || bareClient.run(roundTime / 5, clientThreads) < 0) {
                state.SkipWithError("broken exchange");
                return;
            }
            for (int pair = 0; pair < pairs; ++pair) {
                double shippedRate = 0;
                double bareRate = 0;
                if (pair % 2 == 0) {
                    shippedRate = shippedClient.run(roundTime, clientThreads);
                    bareRate = bareClient.run(roundTime, clientThreads);
                } else {
                    bareRate = bareClient.run(roundTime, clientThreads);
                    shippedRate = shippedClient.run(roundTime, clientThreads);
                }
                if (shippedRate <= 0 || bareRate <= 0) {
                    state.SkipWithError("broken exchange");
                    return;
                }
                shippedRates.push_back(shippedRate);
                bareRates.push_back(bareRate);
                ratios.push_back(shippedRate / bareRate);
            }
        }
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
        return;
    }
    const auto report = [&state](const std::string &name, const std::vector<double> &values) {
        const Spread spread = spreadOf(values);
        state.counters[name + "_median"] = spread.median;
        state.counters[name + "_min"] = spread.low;
        state.counters[name + "_max"] = spread.high;
    };
    report("shipped_rps", shippedRates);
    report("bare_rps", bareRates);
    report("ratio", ratios);
}

void BM_WebSocketRoundTrip(benchmark::State &state)
{
    QWebSocket socket;
    QEventLoop loop;
    QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(g_shippedWsPort)));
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

BENCHMARK(BM_HttpVersionThroughApi)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HttpFixedJsonBareServer)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HttpVersionConnections)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WebSocketRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// Settings of the isolated model: no search, version check or online fetch at start.
void storeBenchSettings()
{
    OrvexSettings settings;
    settings.reload();
    settings.setCheckForNewVersion(false);
    settings.setStartDeviceSearchOnStartup(false);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver*=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The model's folders: settings, data, documents and local data all in a temporary folder.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    qputenv("HOME", home.path().toUtf8());
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
             "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR"})
        qunsetenv(name);
    settingsFilePath = home.filePath(QStringLiteral("Settings.xml"));
    versionCheckUrl = QStringLiteral("http://127.0.0.1:9/downloads/version.php");
    storeBenchSettings();

    // This thread is the program's GUI thread: pinned before the model starts its node threads,
    // which inherit the CPU.
    pinServerThread();
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    hooks.apiAddress = QHostAddress::LocalHost;
    hooks.apiWebSocketPort = 0;
    auto model = std::make_unique<OrvexModel>(home.path() + QStringLiteral("/"), 0,
        home.path() + QStringLiteral("/http"), nullptr, hooks);
    if (!model->apiServer() || !model->apiServer()->isListeningHttp()) {
        std::fprintf(stderr, "the model's API server is not listening\n");
        return 1;
    }
    g_shippedHttpPort = quint16(model->apiServer()->portHTTP());
    g_shippedWsPort = quint16(model->apiServer()->portWebSocket());

    std::printf("load average at start: %s; server threads on CPU %d\n", loadAverage().c_str(),
        cpuPlan().server);
    std::fflush(stdout);
    // The benchmarks run beside the model's event loop, which serves their requests.
    std::thread runner([&app] {
        pinClientThread();
        benchmark::RunSpecifiedBenchmarks();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    runner.join();
    model.reset();
    benchmark::Shutdown();
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
