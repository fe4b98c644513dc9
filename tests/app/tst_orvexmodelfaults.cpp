// The running program against a disk that hangs or fills up, driven over its API like a client
// would: the API keeps answering while the disk hangs, stoprecord answers within its bound and
// says which files are still being completed, a full disk stops the recording with the reason
// where the client sees it, SIGTERM ends the program although a recording's disk never answers,
// and the files read back consistent. Faults come through the recording's gate (a seam on the
// writer thread), a small tmpfs (root) and, for SIGTERM, a child process of this program.
#include "api/orvexdataserver.h"
#include "apitestclient.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "app/orvexstartup.h"
#include "engine/cortexcore.h"
#include "modelfolder.h"
#include "noadapterdiscovery.h"
#include "signal/edfreader.h"
#include "temporaryhome.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace {

QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

QJsonObject request(quint16 port, const QByteArray &target)
{
    return json(ApiTestClient::rawRequest(port, "GET", target).body);
}

// Finds the generator among the devices and starts it; true once it runs.
bool startGenerator(quint16 port)
{
    if (request(port, "/startsearch").value("result") != QJsonValue(true))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        const QJsonArray devices = request(port, "/listdevices").value("devices").toArray();
        for (int i = 0; i < devices.size(); ++i) {
            if (devices.at(i).toObject().value("name") == QJsonValue("GeneratorDevice")) {
                request(port, "/startdevice?id=" + QByteArray::number(i));
                while (timer.elapsed() < 20000) {
                    // The device runs once a command that needs one gets past that check.
                    if (request(port, "/stoprecord").value("error")
                        == QJsonValue("Record has not been started"))
                        return true;
                    QTest::qWait(50);
                }
                return false;
            }
        }
        QTest::qWait(50);
    }
    return false;
}

// A disk that hangs or fails on demand for the files whose path holds a word: the first
// operation on each (its open) passes, the later ones wait while held and then fail with the
// reason set, if any.
class DiskGate
{
public:
    explicit DiskGate(QString word)
        : m_word(std::move(word))
    { }
    ~DiskGate() { release(); }
    RecordingFiles::Gate gate()
    {
        return [this](const QString &path) -> QString {
            if (!path.contains(m_word))
                return {};
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_seen.insert(path).second && !m_failOpen)
                return {};
            if (m_held)
                m_hung = true;
            ++m_waiting;
            m_changed.wait(lock, [this] { return !m_held; });
            --m_waiting;
            return m_reason;
        };
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    void fail(const QString &reason, bool alsoOpen)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reason = reason;
        m_failOpen = alsoOpen;
    }
    bool hung()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hung;
    }
    // True while a writer waits in the gate.
    bool holding()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting > 0;
    }

private:
    QString m_word;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<QString> m_seen;
    bool m_held = false;
    bool m_hung = false;
    int m_waiting = 0;
    bool m_failOpen = false;
    QString m_reason;
};

// The child program of sigtermEndsTheProgramWhileTheDiskHangs: the whole program on free ports
// whose recordings of a path holding "stall" hang for good after their open. It prints its
// HTTP port, and HUNG once a writer hangs.
int runStallChild(int argc, char **argv)
{
    OrvexStartupHooks hooks;
    hooks.instanceCheck.listProcesses = [] { return QList<AppHelper::RunningProcess> {}; };
    hooks.apiHttpPort = 0;
    hooks.apiWebSocketPort = 0;
    hooks.onIdle = [] {
        OrvexModel *model = OrvexModel::Instance();
        model->settings->setDeviceDebug(true);
        model->getCore(0)->setRecordingGate([](const QString &path) -> QString {
            static std::atomic<int> calls {0};
            if (!path.endsWith(QLatin1String("stall.edf")) || calls++ == 0)
                return {};
            std::printf("HUNG\n");
            std::fflush(stdout);
            for (;;) // a disk that never answers
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        std::printf("PORT %d\n", model->apiServer()->portHTTP());
        std::fflush(stdout);
    };
    return runOrvex(argc, argv, hooks);
}

qint64 edfSamples(const QString &path, int *channels)
{
    EDFReader reader(path);
    if (!reader.open())
        return -1;
    *channels = reader.channelAmount();
    return qint64(reader.lengthSamples());
}

} // namespace

class tst_OrvexModelFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void apiAnswersWhileTheDiskHangs();
    void failingDiskStopsTheRecordingWithTheReason();
    void fullTmpfsStopsTheRecordingWithTheReason();
    void sigtermEndsTheProgramWhileTheDiskHangs();
    void finishLeavesAWriteTheDiskHolds();

private:
    quint16 port() const { return quint16(model->apiServer()->portHTTP()); }
    QJsonObject http(const QByteArray &target) { return request(port(), target); }

    std::unique_ptr<ModelFolder> dir;
    std::unique_ptr<OrvexModel> model;
};

void tst_OrvexModelFaults::initTestCase()
{
    dir = std::make_unique<ModelFolder>();
    ModelFolder::store([](OrvexSettings &s) {
        s.setCheckForNewVersion(false);
        s.setDeviceDebug(true); // the generator is among the found devices
        s.setStartDeviceSearchOnStartup(false);
    });
}

void tst_OrvexModelFaults::init()
{
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    model = dir->makeModel(hooks);
    QVERIFY(model->apiServer()->isListeningHttp());
    QVERIFY(startGenerator(port()));
}

void tst_OrvexModelFaults::cleanup()
{
    model.reset();
}

void tst_OrvexModelFaults::apiAnswersWhileTheDiskHangs()
{
    // The GUI thread used to wait for the writer holding the engine lock: with a hung disk
    // stoprecord and every other request timed out.
    DiskGate disk(QStringLiteral("hang."));
    CortexCore *core = model->getCore(0);
    core->setRecordingGate(disk.gate());
    QCOMPARE(http("/startrecord?path=hang").value("result"), QJsonValue(true));
    disk.hold();
    QTRY_VERIFY_WITH_TIMEOUT(disk.hung(), 10000);

    qint64 slowest = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QJsonObject info = http("/currentdeviceinfo");
        slowest = std::max(slowest, timer.elapsed());
        QVERIFY(info.value("result") == QJsonValue(true));
        QTest::qWait(20);
    }
    qInfo("slowest of 20 requests while the disk hangs: %lld ms", slowest);
    QVERIFY2(slowest < 1000, qPrintable(QString::number(slowest)));

    QElapsedTimer timer;
    timer.start();
    const QJsonObject stopped = http("/stoprecord");
    const qint64 stopMs = timer.elapsed();
    qInfo("stoprecord while the disk hangs: %lld ms", stopMs);
    QVERIFY2(stopped.value("error").toString().contains("edf is still being completed"),
        QJsonDocument(stopped).toJson().constData());
    QCOMPARE(http("/currentdeviceinfo").value("isRecording"), QJsonValue(false));

    // Once the disk answers, the files are completed and read back whole.
    disk.release();
    QTRY_VERIFY_WITH_TIMEOUT(core->recordFilesInProgress().isEmpty(), 20000);
    int channels = 0;
    const qint64 samples = edfSamples(dir->filePath("hang.edf"), &channels);
    QVERIFY(samples > 0);
    QCOMPARE(channels, core->getCurrentMontage().size());
}

void tst_OrvexModelFaults::failingDiskStopsTheRecordingWithTheReason()
{
    // A full disk used to leave the recording running, stoprecord answering true without an
    // error and the next startrecord answering true with empty files.
    DiskGate disk(QStringLiteral("full"));
    model->getCore(0)->setRecordingGate(disk.gate());
    QCOMPARE(http("/startrecord?path=full").value("result"), QJsonValue(true));
    disk.fail(QStringLiteral("No space left on device"), false);
    QTRY_VERIFY_WITH_TIMEOUT(
        http("/currentdeviceinfo").value("isRecording") == QJsonValue(false), 20000);
    const QJsonObject info = http("/currentdeviceinfo");
    QVERIFY2(info.value("recordError").toString().contains("No space left on device"),
        QJsonDocument(info).toJson().constData());
    const QJsonObject stopped = http("/stoprecord");
    QCOMPARE(stopped.value("result"), QJsonValue(false));
    QVERIFY(stopped.value("recordError").toString().contains("No space left on device"));

    disk.fail(QStringLiteral("No space left on device"), true);
    const QJsonObject again = http("/startrecord?path=full2");
    QCOMPARE(again.value("result"), QJsonValue(false));
    QVERIFY2(again.value("error").toString().contains("No space left on device"),
        QJsonDocument(again).toJson().constData());
    QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("full2.*")}, QDir::Files), QStringList());
}

void tst_OrvexModelFaults::fullTmpfsStopsTheRecordingWithTheReason()
{
    // The same on a real file system that runs out of room: a 2 MB tmpfs, nearly filled.
    const QString mountPoint = dir->filePath("small");
    QVERIFY(QDir().mkpath(mountPoint));
    if (QProcess::execute(QStringLiteral("mount"),
            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                QStringLiteral("size=2m"), QStringLiteral("tmpfs"), mountPoint})
        != 0)
        QSKIP("mounting a tmpfs is not permitted here");
    auto unmount = qScopeGuard([&] {
        model.reset(); // the files go before their file system
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint});
    });
    {
        QFile filler(mountPoint + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(2 * 1024 * 1024 - 24 * 1024, 'x'));
    }
    QCOMPARE(http("/startrecord?path=small/rec").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(
        http("/currentdeviceinfo").value("isRecording") == QJsonValue(false), 60000);
    const QString reason = http("/currentdeviceinfo").value("recordError").toString();
    qInfo("the full disk's reason: %s", qPrintable(reason));
    QVERIFY2(reason.contains("No space left on device"), qPrintable(reason));
    // The files still being completed add what they lack once the disk is done with them, so
    // the API and the engine are compared once both have it.
    QTRY_VERIFY_WITH_TIMEOUT(model->getCore(0)->recordFilesInProgress().isEmpty()
            && http("/currentdeviceinfo").value("recordError").toString()
                == model->getCore(0)->lastRecordError(),
        20000);

    // Nothing more fits: the next start says so and leaves nothing behind.
    {
        QFile filler(mountPoint + QStringLiteral("/filler2"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'x')) == 4096 && filler.flush()) { }
    }
    const QJsonObject again = http("/startrecord?path=small/next");
    QCOMPARE(again.value("result"), QJsonValue(false));
    QVERIFY2(again.value("error").toString().contains("No space left on device"),
        QJsonDocument(again).toJson().constData());
    QCOMPARE(QDir(mountPoint).entryList({QStringLiteral("next.*")}, QDir::Files), QStringList());
    // The first recording's files were completed as far as the disk allowed.
    QTRY_VERIFY_WITH_TIMEOUT(model->getCore(0)->recordFilesInProgress().isEmpty(), 20000);
}

void tst_OrvexModelFaults::sigtermEndsTheProgramWhileTheDiskHangs()
{
    // SIGTERM used to leave the program running (still alive after 200 s): shutdown posted a
    // blocking stop to a node that waited for the engine lock held by a thread in the drain.
    cleanup(); // this model is not needed
    TemporaryHome home;
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("ORVEX_FAULTS_CHILD"), QStringLiteral("stall"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QByteArray output;
    quint16 childPort = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            output += child.readAll();
            const qsizetype at = output.indexOf("PORT ");
            if (at >= 0 && output.indexOf('\n', at) > at)
                childPort = quint16(output.mid(at + 5, output.indexOf('\n', at) - at - 5).toInt());
            return childPort > 0;
        }(),
        60000);
    QVERIFY(startGenerator(childPort));
    QCOMPARE(request(childPort, "/startrecord?path=stall").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            output += child.readAll();
            return output.contains("HUNG");
        }(),
        20000);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(request(childPort, "/currentdeviceinfo").value("result"), QJsonValue(true));
    // A GUI thread waiting on the disk would never answer; a loaded machine may take seconds.
    QVERIFY(timer.elapsed() < 10000);

    timer.restart();
    child.terminate(); // SIGTERM
    QVERIFY2(child.waitForFinished(30000), output.constData());
    qInfo("SIGTERM to exit with a hung recording: %lld ms", timer.elapsed());
    output += child.readAll();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The log says what was left behind.
    QVERIFY2(output.contains("RECORD FILES ABANDONED"), output.constData());
    QVERIFY(output.contains("stall.edf"));
}

void tst_OrvexModelFaults::finishLeavesAWriteTheDiskHolds()
{
    // Shutdown waits for no disk: the model finishes (recordings closed, node threads ended,
    // everything it owns destroyed) while a recording's write is still held by the disk; the
    // files are left to their writer thread, marked for the start-up repair.
    DiskGate disk(QStringLiteral("held."));
    model->getCore(0)->setRecordingGate(disk.gate());
    QCOMPARE(http("/startrecord?path=held").value("result"), QJsonValue(true));
    disk.hold();
    QTRY_VERIFY_WITH_TIMEOUT(disk.hung(), 10000);
    const QString mark = dir->filePath(QStringLiteral("held.recording~"));
    QVERIFY(QFileInfo::exists(mark));

    model.reset();
    // Returned with the write still held: the files are not complete and stay marked.
    QVERIFY(disk.holding());
    QVERIFY(QFileInfo::exists(mark));

    // The thread left behind completes them once the disk answers.
    disk.release();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(mark), 20000);
    int channels = 0;
    QVERIFY(edfSamples(dir->filePath(QStringLiteral("held.edf")), &channels) > 0);
}

int main(int argc, char **argv)
{
    if (qgetenv("ORVEX_FAULTS_CHILD") == "stall")
        return runStallChild(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_OrvexModelFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_orvexmodelfaults.moc"
