// Big API replies on loopback, as a client sees them, with another client asking /version on
// its own connection throughout:
//   - records?action=get of a 40 MiB recording file, against reading the file and encoding it
//     in Base64 in the same process (QFile::readAll + toBase64);
//   - getspectrum of 64 generator channels in data grab mode, against writing the history taken
//     from the engine as QJsonDocument text (what the command's reply was made of).
// The /version client asks every 2 ms.
// For each: the time to the reply's last byte and its ratio to the reference, the /version
// latencies during the reply (median and worst) against the same client's median when the server
// is idle and its worst over as long a time with no big reply (what the machine's load alone
// gives), and the resident memory's peak growth during the reply as a multiple of the reply.
// The server runs on the main thread (the program's GUI thread); the clients and the memory
// sampler on threads of their own, with blocking sockets.
//
//   bench_bigreplies [megabytes=40] [rounds=3]
// The load average is printed at the start and the end.

#include "api/orvexdataserver.h"
#include "api/spectrumcommands.h"
#include "tests/api/generatorrig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void printLoad(const char *when)
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load average %s: %s", when, load.readAll().constData());
}

// A blocking keep-alive HTTP/1.1 client.
class Client
{
public:
    explicit Client(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The body's size; -1 when the connection failed.
    qint64 get(const QByteArray &target)
    {
        const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (m_fd < 0 || ::send(m_fd, request.constData(), size_t(request.size()), 0) < 0)
            return -1;
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = m_buffer.left(end).toLower();
                const qsizetype at = head.indexOf("content-length:");
                const qint64 length = head.mid(at + 15).split('\r').first().trimmed().toLongLong();
                while (m_buffer.size() < end + 4 + length)
                    if (!receive())
                        return -1;
                m_buffer.remove(0, end + 4 + length);
                return length;
            }
            if (!receive())
                return -1;
        }
    }

private:
    bool receive()
    {
        char chunk[1 << 16];
        const ssize_t got = ::recv(m_fd, chunk, sizeof(chunk), 0);
        if (got <= 0)
            return false;
        m_buffer.append(chunk, got);
        return true;
    }

    int m_fd = -1;
    QByteArray m_buffer;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs work on a thread while this thread's event loop serves; returns when it is done.
template <typename Work> void whileServing(Work work)
{
    std::atomic<bool> done {false};
    std::thread thread([&] {
        work();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    thread.join();
}

struct Figures
{
    double serveMs = 0;
    qint64 replyBytes = 0;
    double idleVersionMs = 0;
    double busyVersionMedianMs = 0;
    double busyVersionWorstMs = 0;
    int versionsDuring = 0;
    double controlWorstMs = 0;
    qint64 peakGrowth = 0;
};

// One big request while a second client asks /version in a loop and a sampler reads the
// resident memory.
Figures measure(int port, const QByteArray &target)
{
    Figures figures;
    whileServing([&] {
        Client probe(port);
        std::vector<double> idle;
        for (int i = 0; i < 50; ++i) {
            const auto start = SteadyClock::now();
            probe.get("/version");
            idle.push_back(msSince(start));
        }
        figures.idleVersionMs = median(idle);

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
        Client big(port);
        const auto start = SteadyClock::now();
        figures.replyBytes = big.get(target);
        figures.serveMs = msSince(start);
        running = false;
        versions.join();
        sampler.join();
        figures.peakGrowth = peak - before;
        figures.busyVersionMedianMs = median(busy);
        figures.busyVersionWorstMs = busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end());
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

void report(const char *what, const Figures &figures, double referenceMs)
{
    std::printf("%s: reply %.1f MiB in %.0f ms, reference %.0f ms, ratio %.2f (target <= 3)\n",
        what, double(figures.replyBytes) / (1 << 20), figures.serveMs, referenceMs,
        figures.serveMs / referenceMs);
    std::printf("  /version idle median %.2f ms; during the reply (%d asked) median %.2f ms, "
                "worst %.2f ms, worst extra %.2f ms (target <= 100)\n",
        figures.idleVersionMs, figures.versionsDuring, figures.busyVersionMedianMs,
        figures.busyVersionWorstMs, figures.busyVersionWorstMs - figures.idleVersionMs);
    std::printf(
        "  /version worst over as long with no big reply: %.2f ms\n", figures.controlWorstMs);
    std::printf("  resident growth at peak %.1f MiB, %.2fx the reply (target <= 3)\n",
        double(figures.peakGrowth) / (1 << 20),
        double(figures.peakGrowth) / double(qMax<qint64>(1, figures.replyBytes)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false\nqt.*=false"));
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 40;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    printLoad("at start");

    QStringList names;
    for (int i = 1; i <= 64; ++i)
        names << QStringLiteral("C%1").arg(i);
    GeneratorRig rig(names.join(QLatin1Char(',')));
    {
        QFile file(rig.dir.filePath(QStringLiteral("big.edf")));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator random(1);
        for (char &c : block)
            c = char(random.bounded(256));
        for (int i = 0; i < megabytes; ++i)
            file.write(block);
    }
    OrvexDataServer server(0, QString(), &rig.context, nullptr, 0, QHostAddress::LocalHost);
    server.start();
    const int port = server.portHTTP();

    for (int round = 0; round < rounds; ++round) {
        const auto start = SteadyClock::now();
        QFile file(rig.dir.filePath(QStringLiteral("big.edf")));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray encoded = file.readAll().toBase64();
        const double referenceMs = msSince(start);
        const Figures figures = measure(port, "/records?action=get&path=big&extension=edf");
        if (figures.replyBytes < encoded.size())
            return 2;
        report("records?action=get", figures, referenceMs);
    }

    // The generator's 64 channels, a spectrum every 0.1 s over 4 s windows, 20 s kept.
    whileServing([&] {
        Client client(port);
        client.get("/startsearch");
    });
    QElapsedTimer waited;
    waited.start();
    while (rig.core()->getDeviceCount() == 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    whileServing([&] {
        Client client(port);
        client.get("/startdevice?id=0");
        client.get("/enabledatagrabmode");
    });
    while (!rig.core()->isDeviceStarted() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    rig.core()->setStorageTimeSeconds(20);
    rig.core()->startSpectrumCalculation(4, 0.1f, 10);
    waited.restart();
    while (waited.elapsed() < 25000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int round = 0; round < rounds; ++round) {
        // The reference writes the same history after the reply (a GUI thread held for seconds
        // would let the history age out before the reply).
        const QList<TimestampedData> history = rig.core()->getSpectrumData();
        const Figures figures = measure(port, "/getspectrum");
        const auto start = SteadyClock::now();
        const QByteArray text = QJsonDocument(
            QJsonObject {{QStringLiteral("spectrum"), timestampedDataToJson(history)}})
                                    .toJson(QJsonDocument::Compact);
        const double referenceMs = msSince(start);
        std::printf("(reference text %.1f MiB)\n", double(text.size()) / (1 << 20));
        report("getspectrum, 64 channels", figures, referenceMs);
    }
    printLoad("at end");
    return 0;
}
