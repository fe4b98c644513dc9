// A whole recording of the signal generator, every file switched on, read by independent readers
// (MNE-Python for the EDF+ and BDF+ files, numpy for the text data file): names, rate, length
// and the samples must be the values the engine produced. Skipped when /usr/bin/python3 or mne
// is missing.

#include "engine/cortexcore.h"
#include "engine/devices/generatorvirtualdevice.h"
#include "engine/devices/manualdeviceclock.h"
#include "engine/devices/virtualdevicessettings.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

using Block = QList<QList<float>>;

void append(Block &target, const Block &block)
{
    if (target.isEmpty())
        target = Block(block.size());
    for (qsizetype c = 0; c < block.size() && c < target.size(); ++c)
        target[c].append(block.at(c));
}

// The largest difference between the stored (inverted) samples a reader returned and the values.
double largestError(const QJsonArray &read, const Block &values)
{
    double error = 0;
    for (qsizetype c = 0; c < values.size(); ++c) {
        const QJsonArray channel = read.at(c).toArray();
        if (channel.size() != values.at(c).size())
            return 1e9;
        for (qsizetype i = 0; i < channel.size(); ++i)
            error = std::max(error, std::abs(-channel.at(i).toDouble() - values.at(c).at(i)));
    }
    return error;
}

} // namespace

class TestCortexCoreRecordIndependentReader : public QObject
{
    Q_OBJECT

private slots:
    void generatorRecordingReadsBack();
};

void TestCortexCoreRecordIndependentReader::generatorRecordingReadsBack()
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo::exists(python))
        QSKIP("/usr/bin/python3 is not installed");
    {
        QProcess probe;
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import mne, numpy")});
        if (!probe.waitForFinished(120000) || probe.exitCode() != 0)
            QSKIP("python3-mne is not installed");
    }

    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath(QStringLiteral("VirtualDevices.xml")));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames(QStringLiteral("Fp1,Fp2,O1"));
    settings.setGeneratorSamplingRate(250);
    settings.setGeneratorAmplitude(100);

    CortexCore core;
    core.setDataFolder(dir.path() + QLatin1Char('/'));
    core.setVirtualDeviceSettings(&settings);
    core.enableRecordRawEDF(true);
    core.enableRecordTDF(true);
    core.startDeviceSearch();
    auto *generator = qobject_cast<GeneratorVirtualDevice *>(core.getDeviceList().value(0));
    QVERIFY(generator);
    auto clock = std::make_shared<ManualDeviceClock>();
    generator->setClock(clock);

    Block filtered;
    Block raw;
    QObject::connect(
        &core, &CortexCore::newDataByChannel, &core,
        [&](const Block &block) { append(filtered, block); }, Qt::DirectConnection);
    QObject::connect(
        generator, &AbstractDevice::dataReady, &core,
        [&](const Block &block) { append(raw, block); }, Qt::DirectConnection);
    QSignalSpy results(&core, &CortexCore::newCortexDataResult);

    QVERIFY(core.startDevice(core.getFoundDevices().value(0), {}, -1));
    core.startRecord(QStringLiteral("generator"), true);
    QVERIFY(core.isRecording());
    // The first tick after a start begins the pacing and delivers nothing.
    QTest::qWait(3 * GeneratorVirtualDevice::timerIntervalMs);
    QCOMPARE(results.count(), 0);
    // 4.4 s of signal, half a second per generator tick: the last record is padded.
    for (int step = 0; step < 9; ++step) {
        clock->advance(step == 8 ? 400 : 500);
        QTRY_COMPARE(results.count(), step + 1);
    }
    const QList<QString> paths = core.stopRecord();
    QCOMPARE(filtered.first().size(), 1100);
    QCOMPARE(raw.first().size(), 1100);

    const QString base = dir.filePath(QStringLiteral("generator"));
    const QString script = QStringLiteral(R"(
import json, sys, mne, numpy
def edf(path):
    read = mne.io.read_raw_bdf if path.endswith('.bdf') else mne.io.read_raw_edf
    raw = read(path, preload=True, verbose='error')
    return {'names': raw.ch_names, 'rate': float(raw.info['sfreq']),
            'samples': int(raw.n_times), 'data': (raw.get_data() * 1e6).tolist()}
text = numpy.loadtxt(sys.argv[3], delimiter=';', skiprows=2, ndmin=2)
print(json.dumps({'edf': edf(sys.argv[1]), 'bdf': edf(sys.argv[2]),
                  'tdf': text.T.tolist()}))
)");
    QProcess process;
    process.start(
        python, {QStringLiteral("-c"), script, base + ".edf", base + ".raw.bdf", base + ".tdf"});
    QVERIFY2(process.waitForFinished(120000), "mne did not finish");
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QJsonObject result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    QVERIFY(!result.isEmpty());

    for (const char *kind : {"edf", "bdf"}) {
        const QJsonObject file = result.value(QLatin1String(kind)).toObject();
        QList<QString> names;
        for (const QJsonValue &name : file.value(QStringLiteral("names")).toArray())
            names.append(name.toString());
        QCOMPARE(names, QList<QString>({"Fp1", "Fp2", "O1"}));
        QCOMPARE(file.value(QStringLiteral("rate")).toDouble(), 250.0);
        QCOMPARE(file.value(QStringLiteral("samples")).toInt(), 1250); // 5 records
        QJsonArray data = file.value(QStringLiteral("data")).toArray();
        // The padding of the last record is not the engine's.
        QJsonArray recorded;
        for (const QJsonValue &channel : data) {
            QJsonArray samples = channel.toArray();
            while (samples.size() > 1100)
                samples.removeLast();
            recorded.append(samples);
        }
        // One digital step of the files' fixed range is about 1 uV.
        const double error = largestError(recorded, QByteArray(kind) == "edf" ? filtered : raw);
        QVERIFY2(error <= 1.0, qPrintable(QStringLiteral("%1: %2 uV").arg(kind).arg(error)));
    }
    // The text data file keeps two decimals.
    const double textError = largestError(result.value(QStringLiteral("tdf")).toArray(), filtered);
    QVERIFY2(textError <= 0.006, qPrintable(QString::number(textError)));
    QCOMPARE(paths.first(), base + ".edf");
}

QTEST_MAIN(TestCortexCoreRecordIndependentReader)
#include "tst_cortexcorerecord_mne.moc"
