#include "engine/devices/edfvirtualdevice.h"
#include "engine/devices/manualdeviceclock.h"
#include "foundation/globalconsole.h"
#include "signal/cortexcommon.h"
#include "signal/edfwriter.h"
#include "tests/peakmemory.h"
#include "tests/signal/edffixtures.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <edflib.h>

using Block = QList<QList<float>>;

namespace {

// Sample n of channel c in the fixture files: values 4 uV apart, so the position of every
// delivered sample can be told from its value despite the file's 1 uV quantisation.
float fixtureValue(int channel, int n)
{
    return 4.0f * float(channel * 1000 + n % 1000);
}

// A file of `seconds` at `rate` Hz written by the program's own writer.
bool writeFixture(const QString &path, const QList<QString> &names, int rate, int seconds)
{
    EDFWriter writer(path, names, rate);
    if (!writer.isFileOpen())
        return false;
    Block block(names.size());
    for (int c = 0; c < names.size(); ++c) {
        for (int n = 0; n < rate * seconds; ++n)
            block[c].append(fixtureValue(c, n));
    }
    writer.writeData(block);
    return writer.close();
}

// A player on a hand-moved clock; tick() runs one timer period and returns the block
// (empty when none came).
struct Rig
{
    std::shared_ptr<ManualDeviceClock> clock = std::make_shared<ManualDeviceClock>();
    EDFVirtualDevice device;
    QSignalSpy blocks {&device, &AbstractDevice::dataReady};

    Rig() { device.setClock(clock); }

    Block tick(int ms = EDFVirtualDevice::timerIntervalMs)
    {
        clock->advance(ms);
        const qsizetype before = blocks.count();
        QMetaObject::invokeMethod(&device, "onDataTimer", Qt::DirectConnection);
        return blocks.count() == before ? Block {} : blocks.last().first().value<Block>();
    }
};

// Checks that every channel of the block holds the file's samples from `start` on.
bool blockMatches(const Block &block, int start, int samples)
{
    for (int c = 0; c < block.size(); ++c) {
        if (block.at(c).size() != samples) {
            qWarning() << "channel" << c << "has" << block.at(c).size() << "samples, expected"
                       << samples;
            return false;
        }
        for (int j = 0; j < samples; ++j) {
            if (std::abs(block.at(c).at(j) - fixtureValue(c, start + j)) > 1.5f) {
                qWarning() << "channel" << c << "sample" << start + j << "is" << block.at(c).at(j)
                           << "expected" << fixtureValue(c, start + j);
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestEDFVirtualDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadsTheWholeFile();
    void ticksFollowTheClock();
    void loopsOverTheFile_data();
    void loopsOverTheFile();
    void restartAfterPauseDoesNotBurst();
    void unusablePaths_data();
    void unusablePaths();
    void failedLoadDropsEarlierChannels();
    void secondFileReplacesTheFirst();
    void closeReleasesTheFile();
    void playersDoNotSharePosition();
    void signalsOfDifferentRatesStayRectangular();
    void signalsOfDifferentRatesKeepTheirSpeed_data();
    void signalsOfDifferentRatesKeepTheirSpeed();
    void rateAboveTheHighestAcceptedIsRefused();
    void fileCutWhilePlayingStopsCleanly();
    void memoryDoesNotGrowWithTheFile_data();
    void memoryDoesNotGrowWithTheFile();

private:
    QTemporaryDir m_dir;
    QString m_file250; // 3 channels, 250 Hz, 4 s = 1000 samples
    QString m_file500; // 2 channels, 500 Hz, 2 s
};

void TestEDFVirtualDevice::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_file250 = m_dir.filePath(QStringLiteral("three.edf"));
    m_file500 = m_dir.filePath(QStringLiteral("two.bdf"));
    QVERIFY(writeFixture(m_file250, {"Fp1", "Fp2", "Cz"}, 250, 4));
    QVERIFY(writeFixture(m_file500, {"O1", "O2"}, 500, 2));
}

void TestEDFVirtualDevice::loadsTheWholeFile()
{
    Rig rig;
    QCOMPARE(rig.device.connectionState(), AbstractDevice::CONNECTED);
    QCOMPARE(rig.device.name(), QStringLiteral("EDFVirtualDevice"));
    QCOMPARE(rig.device.deviceType(), QStringLiteral("EDFVirtualDevice"));
    QVERIFY(
        !rig.device.hasBattery() && !rig.device.hasImpedance() && !rig.device.hasAccelerometer());

    rig.device.setPath(m_file250);
    QVERIFY2(rig.device.lastError().isEmpty(), qPrintable(rig.device.lastError()));
    QCOMPARE(rig.device.channelNames(), (QList<QString> {"Fp1", "Fp2", "Cz"}));
    QCOMPARE(rig.device.channelCount(), 3);
    QCOMPARE(rig.device.samplingRate(), 250.0f);
    QCOMPARE(rig.device.lengthSamples(), 1000);
    rig.device.setPublicName(QStringLiteral("night.edf"));
    QCOMPARE(rig.device.name(), QStringLiteral("night.edf"));
    QVERIFY(!rig.device.isRunning());
    rig.device.open();
    QVERIFY(rig.device.isRunning());
}

void TestEDFVirtualDevice::ticksFollowTheClock()
{
    Rig rig;
    rig.device.setPath(m_file250);
    rig.device.start(0);
    QVERIFY(rig.tick().isEmpty()); // pacing begins
    int position = 0;
    for (int i = 0; i < 10; ++i) {
        const Block block = rig.tick();
        QVERIFY(blockMatches(block, position, 10));
        position += 10;
    }
    // A late timer is made up in one block.
    QVERIFY(blockMatches(rig.tick(100), position, 25));
}

void TestEDFVirtualDevice::loopsOverTheFile_data()
{
    QTest::addColumn<int>("tickMs");
    QTest::addColumn<int>("lastStart");
    QTest::addColumn<int>("lastSamples");

    QTest::newRow("10-sample ticks: 990 to 999, then 0") << 40 << 990 << 10;
    QTest::newRow("12-sample ticks: 996 to 999, then 0") << 48 << 996 << 4;
}

void TestEDFVirtualDevice::loopsOverTheFile()
{
    QFETCH(int, tickMs);
    QFETCH(int, lastStart);
    QFETCH(int, lastSamples);

    Rig rig;
    rig.device.setPath(m_file250);
    rig.device.start(0);
    rig.tick(tickMs);
    const int perTick = tickMs * 250 / 1000;
    for (int start = 0; start < lastStart; start += perTick) {
        QVERIFY(blockMatches(rig.tick(tickMs), start, perTick));
    }
    QCOMPARE(rig.device.position(), lastStart);
    QVERIFY(blockMatches(rig.tick(tickMs), lastStart, lastSamples));
    QCOMPARE(rig.device.position(), 0);
    QVERIFY(blockMatches(rig.tick(tickMs), 0, perTick));
}

void TestEDFVirtualDevice::restartAfterPauseDoesNotBurst()
{
    // The pacing time survived a stop, so the first tick after a later start delivered the
    // whole pause (up to the end of the file) as one block.
    Rig rig;
    rig.device.setPath(m_file250);
    rig.device.open();
    rig.tick();
    QVERIFY(blockMatches(rig.tick(), 0, 10));
    QVERIFY(rig.device.stop());
    QCOMPARE(rig.device.connectionState(), AbstractDevice::CONNECTED);
    rig.clock->advance(2000);
    rig.device.start(0);
    QVERIFY(rig.tick().isEmpty());
    QVERIFY(blockMatches(rig.tick(), 10, 10)); // resumes where it stopped
}

void TestEDFVirtualDevice::unusablePaths_data()
{
    QTest::addColumn<QString>("name"); // in the temporary folder; "" for an empty path
    QTest::addColumn<QByteArray>("content"); // written unless null
    QTest::addColumn<QString>("cause");

    QTest::newRow("empty path") << QString() << QByteArray() << "no path given";
    QTest::newRow("missing file") << "missing.edf" << QByteArray() << "no such file";
    QTest::newRow("a folder") << "." << QByteArray() << "not a file";
    QTest::newRow("empty file") << "empty.edf" << QByteArray("") << "not a readable";
    QTest::newRow("text file") << "notes.edf" << QByteArray("hello, not a recording\n")
                               << "not a readable";
    QTest::newRow("header cut short")
        << "cut.edf" << QByteArray("0       ") + QByteArray(200, ' ') << "not a readable";
    QFile whole(m_file250);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QTest::newRow("recording cut in its data")
        << "half.edf" << bytes.left(bytes.size() / 2) << "not a readable";
    QByteArray corrupt = bytes;
    corrupt[236] = 'x'; // number of data records
    QTest::newRow("record count not a number") << "corrupt.edf" << corrupt << "not a readable";
    // A discontinuous file was refused as "not a readable EDF or BDF file (result -1)": the
    // user could not tell that the file is sound but has gaps.
    QByteArray discontinuous = bytes;
    const qsizetype version = discontinuous.indexOf("EDF+C");
    QVERIFY(version >= 0);
    discontinuous.replace(version, 5, "EDF+D");
    QTest::newRow("discontinuous EDF+D")
        << "gaps.edf" << discontinuous << "not a readable EDF or BDF file: discontinuous";
}

void TestEDFVirtualDevice::unusablePaths()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, cause);

    const QString path = name.isEmpty() ? QString() : m_dir.filePath(name);
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Rig rig;
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("^Error opening file .*") + QRegularExpression::escape(cause)));
    rig.device.setPath(path);
    QVERIFY(rig.device.lastError().startsWith(QStringLiteral("Error opening file ") + path));
    QCOMPARE(rig.device.channelCount(), 0);
    QVERIFY(rig.device.channelNames().isEmpty());
    rig.device.open();
    QVERIFY(!rig.device.isRunning());
    // Started anyway (start ignores the state): ticks deliver nothing and nothing breaks.
    rig.device.start(0);
    rig.tick();
    QVERIFY(rig.tick().isEmpty());
    QCOMPARE(rig.blocks.count(), 0);
}

void TestEDFVirtualDevice::failedLoadDropsEarlierChannels()
{
    // A bad path given after a good file used to keep the first file's channel count with no
    // samples behind it, so the engine would still list the player with those channels.
    Rig rig;
    rig.device.setPath(m_file250);
    QCOMPARE(rig.device.channelCount(), 3);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error opening file")));
    rig.device.setPath(m_dir.filePath(QStringLiteral("gone.edf")));
    QCOMPARE(rig.device.channelCount(), 0);
    QVERIFY(rig.device.channelNames().isEmpty());
    QCOMPARE(rig.device.lengthSamples(), 0);
}

void TestEDFVirtualDevice::secondFileReplacesTheFirst()
{
    Rig rig;
    rig.device.setPath(m_file250);
    rig.device.start(0);
    rig.tick();
    rig.tick();
    rig.device.setPath(m_file500);
    QCOMPARE(rig.device.channelNames(), (QList<QString> {"O1", "O2"}));
    QCOMPARE(rig.device.channelCount(), 2);
    QCOMPARE(rig.device.samplingRate(), 500.0f);
    QCOMPARE(rig.device.lengthSamples(), 1000);
    // The new file plays from its start, at its own rate, without a burst.
    const Block block = rig.tick();
    QVERIFY(blockMatches(block, 0, 20));
}

void TestEDFVirtualDevice::closeReleasesTheFile()
{
    // The engine closes a player when it stops it and keeps the object for the next search; a
    // closed player never opened its file again, so the kept player was started and played
    // nothing, at every later search.
    Rig rig;
    rig.device.setPath(m_file250);
    rig.device.open();
    QVERIFY(rig.tick().isEmpty());
    QVERIFY(blockMatches(rig.tick(), 0, 10));
    rig.device.close();
    QVERIFY(!rig.device.isRunning());
    QVERIFY(!rig.device.isLoaded());
    QCOMPARE(rig.device.connectionState(), AbstractDevice::CONNECTED);
    QCOMPARE(rig.device.path(), m_file250);

    rig.device.open();
    QVERIFY(rig.device.isRunning());
    QVERIFY(rig.device.isLoaded());
    QCOMPARE(rig.device.channelCount(), 3);
    QVERIFY(rig.tick().isEmpty()); // pacing begins afresh
    QVERIFY(blockMatches(rig.tick(), 0, 10)); // from the start of the file
}

void TestEDFVirtualDevice::playersDoNotSharePosition()
{
    // With one process-wide position, two players (two engines) each skipped the samples that
    // the other had played, and a newly loaded file started wherever the other one stood.
    Rig first;
    Rig second;
    first.device.setPath(m_file250);
    second.device.setPath(m_file250);
    first.device.start(0);
    second.device.start(0);
    first.tick();
    second.tick();
    for (int start = 0; start < 200; start += 10) {
        QVERIFY(blockMatches(first.tick(), start, 10));
        QVERIFY(blockMatches(second.tick(), start, 10));
    }
    Rig third;
    third.device.setPath(m_file250);
    QCOMPARE(third.device.position(), 0);
}

void TestEDFVirtualDevice::signalsOfDifferentRatesStayRectangular()
{
    // Signal 0 at 250 Hz, signal 1 at 125 Hz: the player plays everything at signal 0's rate
    // and length, so the second channel must come padded, never shorter.
    const QString path = m_dir.filePath(QStringLiteral("mixed.edf"));
    const int handle
        = edfopen_file_writeonly(QFile::encodeName(path).constData(), EDFLIB_FILETYPE_EDFPLUS, 2);
    QVERIFY(handle >= 0);
    const int rates[] = {250, 125};
    for (int i = 0; i < 2; ++i) {
        edf_set_samplefrequency(handle, i, rates[i]);
        edf_set_physical_maximum(handle, i, 1000);
        edf_set_physical_minimum(handle, i, -1000);
        edf_set_digital_maximum(handle, i, 32767);
        edf_set_digital_minimum(handle, i, -32768);
        edf_set_label(handle, i, i == 0 ? "A" : "B");
    }
    QList<double> buffer(250, 1.0);
    for (int record = 0; record < 2; ++record) {
        for (int i = 0; i < 2; ++i)
            edfwrite_physical_samples(handle, buffer.data());
    }
    QCOMPARE(edfclose_file(handle), 0);

    Rig rig;
    rig.device.setPath(path);
    QCOMPARE(rig.device.lengthSamples(), 500);
    rig.device.start(0);
    rig.tick();
    for (int i = 0; i < 60; ++i) {
        const Block block = rig.tick();
        QCOMPARE(block.size(), 2);
        QCOMPARE(block.at(1).size(), block.at(0).size());
    }
}

void TestEDFVirtualDevice::signalsOfDifferentRatesKeepTheirSpeed_data()
{
    QTest::addColumn<QList<int>>("rates"); // samples per 1 s record, per signal
    QTest::newRow("250 and 125 Hz") << QList<int> {250, 125};
    QTest::newRow("125 and 250 Hz") << QList<int> {125, 250};
    QTest::newRow("100, 300 and 7 Hz") << QList<int> {100, 300, 7};
}

void TestEDFVirtualDevice::signalsOfDifferentRatesKeepTheirSpeed()
{
    // Every channel was played at signal 0's rate: a 125 Hz channel beside 250 Hz ran at twice
    // its speed and then gave zeros; with the slower signal first the faster lost half its samples.
    QFETCH(QList<int>, rates);
    const QString path = m_dir.filePath(QStringLiteral("speed.edf"));
    EdfFixtures::Spec spec;
    spec.signalCount = int(rates.size());
    spec.signalSamplesPerRecord = rates;
    spec.records = 3;
    spec.physicalMinimum = -32768; // exact values
    spec.ramp = true; // sample n of signal i is n + 1000 i
    QVERIFY(EdfFixtures::write(path, spec));

    const int fastest = *std::max_element(rates.cbegin(), rates.cend());
    Rig rig;
    QSignalSpy console(GlobalConsole::Instance(), &GlobalConsole::newEntry);
    rig.device.setPath(path);
    QTRY_COMPARE(console.count(), 1); // said once, when the file is loaded
    QVERIFY(console.first().first().toString().contains(
        u"every channel is played at %1 Hz"_qs.arg(fastest)));
    QVERIFY2(rig.device.lastError().isEmpty(), qPrintable(rig.device.lastError()));
    QCOMPARE(rig.device.samplingRate(), float(fastest));
    QCOMPARE(rig.device.lengthSamples(), 3 * fastest);
    rig.device.start(0);
    rig.tick();
    int played = 0;
    while (played < 3 * fastest) {
        const Block block = rig.tick(100);
        QCOMPARE(block.size(), rates.size());
        for (int c = 0; c < block.size(); ++c) {
            QCOMPARE(block.at(c).size(), block.at(0).size());
            const int own = rates.at(c) * 3;
            for (int k = 0; k < block.at(c).size(); ++k) {
                // Linear between the channel's own samples at the same time, held at its end.
                const double x = std::min(double(played + k) * rates.at(c) / fastest, own - 1.0);
                const double expected = -(x + 1000.0 * c);
                if (std::abs(block.at(c).at(k) - expected) > 1e-3) {
                    QFAIL(qPrintable(u"channel %1, played sample %2: %3, expected %4"_qs.arg(c)
                                         .arg(played + k)
                                         .arg(block.at(c).at(k))
                                         .arg(expected)));
                }
            }
        }
        played += int(block.at(0).size());
    }
    QCOMPARE(played, 3 * fastest);
    QCOMPARE(rig.device.position(), 0);
    QCOMPARE(console.count(), 1);
}

void TestEDFVirtualDevice::rateAboveTheHighestAcceptedIsRefused()
{
    // A record of 1 ms with 20 samples is 20 kHz: played into the engine, buffers sized by the
    // rate grew without bound.
    const QString path = m_dir.filePath(QStringLiteral("fast.edf"));
    EdfFixtures::Spec spec;
    spec.samplesPerRecord = 20;
    spec.recordDuration10us = 100;
    spec.records = 50;
    QVERIFY(EdfFixtures::write(path, spec));
    Rig rig;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("above the highest")));
    rig.device.setPath(path);
    QVERIFY(rig.device.lastError().contains(QStringLiteral("20000 Hz")));
    QCOMPARE(rig.device.channelCount(), 0);
    rig.device.open();
    QVERIFY(!rig.device.isRunning());
}

void TestEDFVirtualDevice::fileCutWhilePlayingStopsCleanly()
{
    // The file is read while it plays: cut short on disk, the player stops with a reason.
    const QString path = m_dir.filePath(QStringLiteral("cut-while-playing.edf"));
    EdfFixtures::Spec spec;
    spec.signalCount = 8;
    spec.samplesPerRecord = 1000;
    spec.records = 300; // 4.8 MB: more than one chunk of records
    QVERIFY(EdfFixtures::write(path, spec));
    Rig rig;
    rig.device.setPath(path);
    rig.device.start(0);
    rig.tick();
    QVERIFY(!rig.tick().isEmpty());
    QFile file(path);
    QVERIFY(file.resize(20 * 1024));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("cannot read data record")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error reading file")));
    for (int i = 0; i < 300 && rig.device.isRunning(); ++i)
        rig.tick(1000);
    QVERIFY(!rig.device.isRunning());
    QVERIFY(rig.device.lastError().startsWith(QStringLiteral("Error reading file")));
}

void TestEDFVirtualDevice::memoryDoesNotGrowWithTheFile_data()
{
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<QList<int>>("samplesPerRecord");
    QTest::addColumn<int>("records");
    // 24 MB on disk, 48 MB as floats.
    QTest::newRow("long file") << 8 << QList<int> {1000} << 1500;
    // 600 signals, the first with 2000 samples per record and the rest with 1: 520 kB on disk,
    // but 600 channels padded to the first one's length would take 480 MB.
    QList<int> uneven(600, 1);
    uneven[0] = 2000;
    QTest::newRow("600 signals of uneven rates") << 600 << uneven << 100;
}

void TestEDFVirtualDevice::memoryDoesNotGrowWithTheFile()
{
    // The player read the whole file into memory, every channel padded to signal 0's length:
    // 640 signals with one sample per record beside a fast signal 0 took hundreds of MB.
    QFETCH(int, signalCount);
    QFETCH(QList<int>, samplesPerRecord);
    QFETCH(int, records);
    const QString path = m_dir.filePath(QStringLiteral("big.edf"));
    EdfFixtures::Spec spec;
    spec.signalCount = signalCount;
    spec.samplesPerRecord = samplesPerRecord.first();
    spec.signalSamplesPerRecord = samplesPerRecord;
    spec.records = records;
    QVERIFY(EdfFixtures::write(path, spec));
    const qint64 fileKb = QFileInfo(path).size() / 1024;

    if (!PeakMemory::reset() || PeakMemory::kb() < 0)
        QSKIP("the peak resident size cannot be reset here");
    const qint64 before = PeakMemory::kb();
    {
        Rig rig;
        rig.device.setPath(path);
        QVERIFY2(rig.device.lastError().isEmpty(), qPrintable(rig.device.lastError()));
        rig.device.start(0);
        rig.tick();
        for (int i = 0; i < 5; ++i)
            QVERIFY(!rig.tick(200).isEmpty()); // 400 samples per channel and tick
    }
    const qint64 grown = PeakMemory::kb() - before;
    // A chunk of records (1 MB), the blocks and the reader's bookkeeping, whatever the file.
    QVERIFY2(grown < 16 * 1024,
        qPrintable(u"peak memory grew by %1 kB for a file of %2 kB"_qs.arg(grown).arg(fileKb)));
    QFile::remove(path);
}

QTEST_GUILESS_MAIN(TestEDFVirtualDevice)
#include "tst_edfvirtualdevice.moc"
