// A generator setting changed through the API while the recogniser works on the generator's
// signal. Every change restarted the generator: 0.1 s later the recogniser had stopped
// (NotRecognizing, lastState -1) and a state recording in progress was cut short. Now the
// running generator takes the new waveform and recognition and recordings follow it.
#include "commandtestserver.h"
#include "generatorrig.h"

#include "../recognition/statefiles.h"

#include "foundation/manualclock.h"
#include "recognition/portal.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

class tst_MentalStateGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void recognitionFollowsANewGeneratorFrequency();
};

void tst_MentalStateGenerator::recognitionFollowsANewGeneratorFrequency()
{
    GeneratorRig rig(QStringLiteral("C1,C2,C3,C4"));
    rig.virtualDevices.setGeneratorSamplingRate(125);
    rig.virtualDevices.setSignalType(GeneratorVirtualDevice::Sine);
    rig.virtualDevices.setGeneratorBaseFrequency(10);
    rig.virtualDevices.setGeneratorFrequencyIncrement(0);
    rig.virtualDevices.setGeneratorAmplitude(50);
    CortexCore *core = rig.core();
    core->setFilters(0, 0, 0, 0); // as the state files: unfiltered

    // States 1 (10 Hz) and 2 (20 Hz), as recorded earlier from the same four channels.
    const QString folder = rig.dir.filePath(QStringLiteral("MentalStates"));
    QVERIFY(QDir().mkpath(folder));
    StateFiles::Spec spec;
    QVERIFY(StateFiles::write(folder + QStringLiteral("/1.edf"), spec));
    spec.frequencyHz = 20;
    spec.seed = 2;
    QVERIFY(StateFiles::write(folder + QStringLiteral("/2.edf"), spec));

    Portal portal(core);
    portal.setFolder(folder);
    rig.context.portals.insert(0, &portal);
    CommandTestServer api(&rig.context);

    core->startDeviceSearch();
    QTRY_VERIFY(!core->getFoundDevices().isEmpty());
    DeviceInfo generatorInfo;
    for (const DeviceInfo &info : core->getFoundDevices())
        if (info.name == GeneratorVirtualDevice::deviceName)
            generatorInfo = info;
    QVERIFY(core->startDevice(generatorInfo, {}, -1));
    auto *generator = core->findChild<GeneratorVirtualDevice *>();
    QVERIFY(generator);
    // The generator's samples fall due on this clock only: the test plays the signal.
    auto clock = std::make_shared<ManualClock>();
    generator->setClock(clock);
    const auto play = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) {
            clock->advance(200); // 25 samples at 125 Hz
            QMetaObject::invokeMethod(generator, "onDataTimer", Qt::DirectConnection);
            QCoreApplication::processEvents();
        }
    };
    // Plays until the recogniser names state (at most 20 s of signal).
    const auto playUntil = [&](int state) {
        for (int i = 0; i < 100 && portal.lastState() != state; ++i) {
            play(1);
            QTest::qWait(1);
        }
        return portal.lastState() == state;
    };
    play(2); // the first block makes the device started
    QTRY_VERIFY(core->isDeviceStarted());
    QTRY_VERIFY(portal.canTrain());

    const QJsonObject start = api.bridge(QStringLiteral("startmentalstaterecognition"));
    QVERIFY2(start.value("result").toBool(), qPrintable(start.value("error").toString()));
    QTRY_COMPARE_WITH_TIMEOUT(
        api.bridge(QStringLiteral("mentalstatestatus")).value("recognitionState").toString(),
        QStringLiteral("Recognizing"), 60000);
    QSignalSpy stopped(&portal, &Portal::recognitionStopped);
    QVERIFY(playUntil(1));

    const QJsonObject set = api.bridge(
        QStringLiteral("setsettings?key=GeneratorBaseFrequency&value=20&type=virtualdevices"));
    QCOMPARE(set.value("result"), QJsonValue(true));
    QTRY_COMPARE(generator->baseFrequency(), 20.0f);
    QVERIFY(core->currentDevice() == generator);
    QVERIFY(playUntil(2));
    QCOMPARE(stopped.size(), 0);
    QJsonObject status = api.bridge(QStringLiteral("mentalstatestatus"));
    QCOMPARE(status.value("recognitionState").toString(), QStringLiteral("Recognizing"));
    QCOMPARE(status.value("lastState").toInt(), 2);

    // A state recording goes on through a change of the waveform and is kept whole.
    QCOMPARE(
        api.bridge(QStringLiteral("recordmentalstate?index=3")).value("result"), QJsonValue(true));
    QSignalSpy ended(&portal, &Portal::stateRecordingEnded);
    play(15); // 3 s
    QCOMPARE(api.bridge(QStringLiteral(
                            "setsettings?key=GeneratorAmplitude&value=60&type=virtualdevices"))
                 .value("result"),
        QJsonValue(true));
    QTRY_COMPARE(generator->amplitude(), 60.0f);
    for (int i = 0; i < 200 && ended.isEmpty(); ++i) {
        play(1);
        QTest::qWait(1);
    }
    QCOMPARE(ended.size(), 1);
    QTRY_COMPARE(portal.recordedStates(), QList<int>({1, 2, 3}));
    status = api.bridge(QStringLiteral("mentalstatestatus"));
    QVERIFY2(!status.contains("trainingError"),
        qPrintable(status.value("trainingError").toArray().first().toString()));
    rig.context.portals.clear();
}

QTEST_MAIN(tst_MentalStateGenerator)
#include "tst_mentalstategenerator.moc"
