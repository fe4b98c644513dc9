// Start-up timing of the program itself: starts the orvex executable headless (offscreen, in a
// fresh temporary HOME each run) and reads its log lines for the moment the event loop first
// idles and the moment node 1 processes its first block, then stops it with SIGTERM and times
// the ordered shutdown. The reference in the same run is the start and exit of /bin/true.
//
// Usage: bench_startup [runs] [settings.xml]; a settings file given is copied into the
// configuration folder before each run (for instance one that makes the generator the favourite
// device, as scripts/run.sh does on a first run). The favourite starts after its countdown of
// 5 s, so the time from the posted device start to the first block is printed as well.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

struct Timing
{
    qint64 idleMs = -1;
    qint64 deviceStartMs = -1; // the favourite device's countdown ended, the start is posted
    qint64 firstBlockMs = -1;
    qint64 shutdownMs = -1;
    int exitCode = -1;
};

Timing runOnce(const QString &settingsFile, int firstBlockWaitMs)
{
    QTemporaryDir home;
    if (!settingsFile.isEmpty()) {
        QDir().mkpath(home.path() + "/.local/share/Calvarin");
        QFile::copy(settingsFile, home.path() + "/.local/share/Calvarin/Settings.xml");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.remove("XDG_DATA_HOME");
    env.remove("XDG_CONFIG_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "qt.bluetooth*=false;orvex.app.info=true");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    Timing timing;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(ORVEX_EXECUTABLE), {});
    QByteArray output;
    while (clock.elapsed() < 10000 + firstBlockWaitMs) {
        process.waitForReadyRead(20);
        output += process.readAll();
        if (timing.idleMs < 0 && output.contains("Running; start-up took"))
            timing.idleMs = clock.elapsed();
        if (timing.deviceStartMs < 0 && output.contains("Starting device"))
            timing.deviceStartMs = clock.elapsed();
        if (timing.firstBlockMs < 0 && output.contains("C1 first block"))
            timing.firstBlockMs = clock.elapsed();
        if (timing.idleMs >= 0
            && (timing.firstBlockMs >= 0 || clock.elapsed() > timing.idleMs + firstBlockWaitMs))
            break;
        if (process.state() == QProcess::NotRunning)
            break;
    }
    QElapsedTimer stop;
    stop.start();
    process.terminate(); // SIGTERM
    process.waitForFinished(30000);
    timing.shutdownMs = stop.elapsed();
    timing.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return timing;
}

qint64 median(QList<qint64> values)
{
    values.removeAll(-1);
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 5;
    const QString settings = args.value(2);
    QTextStream out(stdout);

    QList<qint64> reference;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        QProcess::execute("/bin/true", {});
        reference << clock.elapsed();
    }
    QList<qint64> idle, firstBlock, startToBlock, shutdown;
    for (int i = 0; i < runs; ++i) {
        const Timing timing = runOnce(settings, settings.isEmpty() ? 0 : 15000);
        const qint64 afterStart = timing.firstBlockMs >= 0 && timing.deviceStartMs >= 0
            ? timing.firstBlockMs - timing.deviceStartMs
            : -1;
        out << "run " << i + 1 << ": idle " << timing.idleMs << " ms, device start "
            << timing.deviceStartMs << " ms, first block " << timing.firstBlockMs
            << " ms (device start to first block " << afterStart << " ms), shutdown "
            << timing.shutdownMs << " ms, exit " << timing.exitCode << Qt::endl;
        startToBlock << afterStart;
        idle << timing.idleMs;
        firstBlock << timing.firstBlockMs;
        shutdown << timing.shutdownMs;
    }
    out << "median of " << runs << " runs: start to idle " << median(idle)
        << " ms, start to first block " << median(firstBlock) << " ms (device start to first block "
        << median(startToBlock) << " ms), SIGTERM to exit " << median(shutdown)
        << " ms; reference /bin/true " << median(reference) << " ms" << Qt::endl;
    return 0;
}
