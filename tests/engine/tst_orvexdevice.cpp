/*
 * Drives OrvexDevice over a SimulatedHeadset and checks how a device name picks channels and rate,
 * and which writes start and stop streaming. It also covers how notifications become dataReady
 * blocks and how lost packets and a low data rate are reported. Rig hands the headset link to the
 * device and sets a ManualDeviceClock, so time moves only when a test calls advance(). Most tests
 * open the device, call start() before services are known, and wait until the headset streams. The
 * stop tests check that stop waits for the headset's acknowledgement, and the last test routes
 * blocks into CortexCore through a queued connection.
 */
#include "channelblocks.h"
#include "cortexcorefixtures.h"
#include "engine/devices/ble/orvexdevice.h"
#include "engine/devices/ble/simulatedheadset.h"
#include "engine/devices/manualdeviceclock.h"
#include "foundation/globalconsole.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using Block = QList<QList<float>>;
using Write = SimulatedBlePeripheral::Write;

namespace {

// A simulated headset and a device over it.
struct Rig
{
    // The device takes ownership of the headset through the unique_ptr. headset keeps only a
    // QPointer, so tests can see when the device deletes it.
    explicit Rig(const QString &name, int battery = 87)
    {
        auto link = std::make_unique<SimulatedHeadset>(name, battery);
        headset = link.get();
        device = std::make_unique<OrvexDevice>(std::move(link), nullptr);
        device->setClock(clock);
        // The device itself is the context object, so the lambda is disconnected when the device
        // is destroyed. blocks keeps every emitted block in order.
        QObject::connect(device.get(), &AbstractDevice::dataReady, device.get(),
            [this](const Block &block) { blocks.append(block); });
    }

    // Opens, asks for the rate at once (as the engine does) and waits until the headset streams.
    bool startStreaming(int rate)
    {
        device->open();
        // Before service discovery, start() is expected to return false and keep the rate for
        // later. A true here means that path was skipped, so the rig reports failure.
        if (device->start(rate)) // no service is known yet
            return false;
        // Fails after 5 s if the notification setup and start command never reach the headset.
        return QTest::qWaitFor([this] { return headset->isStreaming(); }, 5000);
    }

    std::shared_ptr<ManualDeviceClock> clock = std::make_shared<ManualDeviceClock>();
    QPointer<SimulatedHeadset> headset; // owned by the device; gone once the device closes
    std::unique_ptr<OrvexDevice> device;
    QList<Block> blocks;
};

// Sample k of channel c is 10 c + k / 4 microvolts (plus an offset): distinct per channel.
Block distinctSamples(int channels, int samples, float offset = 0)
{
    // Example: channel 2, sample 4 gives 20 + 1 = 21 µV. The quarter step keeps one channel's
    // values below the next channel's for up to 40 samples.
    Block block(channels);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < samples; ++k)
            block[c].append(offset + 10.0f * float(c) + 0.25f * float(k));
    return block;
}

bool nearlyEqual(const Block &a, const Block &b)
{
    // Allows a difference of one 24-bit step, the resolution of the headset's encoding.
    return ChannelBlocks::nearlyEqual(a, b, OrvexDataGrabber::scale * 256.0);
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray array;
    for (int value : values)
        array.append(char(value));
    return array;
}

} // namespace

class TestOrvexDevice : public QObject
{
    Q_OBJECT

private slots:
    void init() { GlobalConsole::freeData(); }
    void cleanupTestCase() { GlobalConsole::freeData(); }

    void capabilityByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<QString>>("channels");
        QTest::addColumn<int>("rate");
        // Kinbrel-2 is matched before the plain Ki rule, giving two channels at 500 Hz instead of
        // one at 1000 Hz.
        QTest::newRow("Kinbrel-2 wins over Ki")
            << "Kinbrel-2 (77)" << OrvexDevice::KN_ChanNames2 << 500;
        QTest::newRow("contains Ki") << "Kinbrel (5)" << OrvexDevice::KN_ChanNames1 << 1000;
        QTest::newRow("OV8G (2C two channels")
            << "OV8G (2C11)" << OrvexDevice::OV_ChanNames2 << 250;
        // The 2C match is case-sensitive, so 2c falls through to eight channels at 125 Hz.
        QTest::newRow("contained text is case-sensitive")
            << "OV8G (2c11)" << OrvexDevice::OV_ChanNames8 << 125;
        QTest::newRow("ov4 lower case is four channels")
            << "ov4 (3)" << OrvexDevice::OV_ChanNames4 << 125;
        QTest::newRow("ZG4") << "ZG4-1" << OrvexDevice::OV_ChanNames4 << 125;
        QTest::newRow("Orvex-6G six channels")
            << "Orvex-6G (9)" << OrvexDevice::OV_ChanNames6 << 125;
        QTest::newRow("Corvel") << "Corvel 2" << OrvexDevice::OV_ChanNames6 << 125;
        QTest::newRow("Halvex") << "halvex" << OrvexDevice::OV_ChanNames6 << 125;
        // Names that match no rule, including the empty name, get eight channels at 125 Hz.
        QTest::newRow("anything else: eight") << "Orvex (1)" << OrvexDevice::OV_ChanNames8 << 125;
        QTest::newRow("empty name: eight") << "" << OrvexDevice::OV_ChanNames8 << 125;
    }

    void capabilityByName()
    {
        QFETCH(QString, name);
        QFETCH(QList<QString>, channels);
        QFETCH(int, rate);
        const DeviceCapability capability = OrvexDevice::capabilityByDeviceName(name);
        QCOMPARE(capability.channelNames, channels);
        QCOMPARE(capability.samplingRate, rate);
        QCOMPARE(capability.deviceType, QStringLiteral("Orvex"));

        // A device built from the same name must report the same channels and rate.
        Rig rig(name);
        QCOMPARE(rig.device->name(), name);
        QCOMPARE(rig.device->channelNames(), channels);
        QCOMPARE(rig.device->channelCount(), channels.size());
        QCOMPARE(rig.device->samplingRate(), float(rate));
    }

    void orvexNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("orvex");
        QTest::newRow("Orvex-8") << "Orvex-8" << true;
        QTest::newRow("ov lower case") << "ov4" << true;
        QTest::newRow("KINBREL") << "KINBREL-2" << true;
        QTest::newRow("belt") << "SV2-EEG16-1024" << false;
        // Only names starting with a known prefix count, in any letter case.
        QTest::newRow("contained only") << "My Orvex" << false;
    }

    void orvexNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, orvex);
        QCOMPARE(OrvexDevice::isOrvexName(name), orvex);
    }

    void startCommandBytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<float>("rateUsed");
        // The second command byte encodes the rate as 1, 2, 4 or 8 for 125, 250, 500 and 1000 Hz.
        // An unsupported 300 Hz falls back to 125 Hz, and samplingRate() reports that.
        QTest::newRow("300 Hz falls back to 125") << "Orvex-8" << 300 << bytes({1, 1}) << 125.0f;
        QTest::newRow("250 Hz") << "Orvex-8" << 250 << bytes({1, 2}) << 250.0f;
        QTest::newRow("500 Hz") << "Orvex-8" << 500 << bytes({1, 4}) << 500.0f;
        QTest::newRow("1000 Hz") << "Kinbrel" << 1000 << bytes({1, 8}) << 1000.0f;
        // The first command byte is 2 for the 6x3 frame format and 1 for the default format.
        QTest::newRow("Orvex-6G 6x3 frame") << "Orvex-6G (1)" << 250 << bytes({2, 2}) << 250.0f;
        QTest::newRow("orvex-6g ignores case") << "orvex-6g" << 125 << bytes({2, 1}) << 125.0f;
    }

    void startCommandBytes()
    {
        QFETCH(QString, name);
        QFETCH(int, rate);
        QFETCH(QByteArray, command);
        QFETCH(float, rateUsed);
        Rig rig(name);
        QVERIFY(rig.startStreaming(rate));
        const QList<Write> writes = rig.headset->writes();
        QCOMPARE(writes.size(), 2);
        // Notifications on first, then the start command with response.
        QCOMPARE(writes[0].descriptor, BleLink::clientConfiguration());
        QCOMPARE(writes[0].characteristic, OrvexDevice::dataCharacteristicUuid());
        QCOMPARE(writes[0].value, BleLink::notificationsOn());
        QCOMPARE(writes[1].characteristic, OrvexDevice::controlCharacteristicUuid());
        QCOMPARE(writes[1].value, command);
        QCOMPARE(writes[1].mode, BleLink::WriteMode::WithResponse);
        QCOMPARE(rig.device->samplingRate(), rateUsed);
        QVERIFY(rig.device->isWatchdogActive());
    }

    void startBeforeServicesIsPending()
    {
        Rig rig(QStringLiteral("Orvex-8"));
        // With no link open, the rate is kept, nothing is written and the watchdog stays off.
        // open() alone then starts streaming at 250 Hz and reads the battery level.
        QVERIFY(!rig.device->start(250)); // not even opened
        QVERIFY(rig.headset->writes().isEmpty());
        QVERIFY(!rig.device->isWatchdogActive());
        rig.device->open();
        QTRY_VERIFY(rig.headset->isStreaming());
        QCOMPARE(rig.headset->rate(), 250);
        QTRY_COMPARE(rig.device->batteryLevel(), 87);
    }

    void decodesIntoBlocks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("samples");
        // Sample counts fill whole frames: 3 per frame for eight or four channels, 12 for two, 24
        // for one, and one per packet for 6x3.
        QTest::newRow("eight channels") << "Orvex-8" << 8 << 30;
        QTest::newRow("four channels") << "OV4" << 4 << 9;
        QTest::newRow("two channels") << "OV8G (2C1)" << 2 << 24;
        QTest::newRow("one channel ECG") << "Kinbrel (1)" << 1 << 48;
        QTest::newRow("six channels 6x3") << "Orvex-6G" << 6 << 10;
    }

    void decodesIntoBlocks()
    {
        QFETCH(QString, name);
        QFETCH(int, channels);
        QFETCH(int, samples);
        Rig rig(name);
        QVERIFY(rig.startStreaming(0));
        QSignalSpy connected(rig.device.get(), &AbstractDevice::connected);
        const Block sent = distinctSamples(channels, samples);
        // sendSamples returns how many samples per channel it packed into whole frames or packets.
        QCOMPARE(rig.headset->sendSamples(sent), samples);
        // The first 6x3 packet only synchronises the counter.
        const bool sixByThree = rig.device->isSupportFrameFormat6x3();
        Block expected = sent;
        if (sixByThree)
            for (QList<float> &channel : expected)
                channel.removeFirst();
        QTRY_VERIFY(!rig.blocks.isEmpty());
        // Waits until every expected sample has arrived, since the blocks come from several queued
        // notifications.
        QTRY_COMPARE(ChannelBlocks::joined(rig.blocks).value(0).size(), expected.first().size());
        QVERIFY(nearlyEqual(ChannelBlocks::joined(rig.blocks), expected));
        // connected is emitted exactly once for the whole stream, not once per block.
        QCOMPARE(connected.size(), 1);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
        QCOMPARE(rig.device->lostPacketCount(), 0);
    }

    void lostPacketsAreReported()
    {
        Rig rig(QStringLiteral("Orvex-8"));
        QVERIFY(rig.startStreaming(250));
        QSignalSpy lost(rig.device.get(), &AbstractBleDevice::packetsLost);
        rig.headset->sendSamples(distinctSamples(8, 3)); // packets 0-3
        // Packets 4 and 5 vanish, then 6 and 7 arrive mid-frame and are dropped. 8 to 11 form the
        // second block.
        rig.headset->dropNextNotifications(2); // 4 and 5 vanish
        rig.headset->sendSamples(distinctSamples(8, 6, 100)); // 4-7 and 8-11
        QTRY_COMPARE(rig.blocks.size(), 2);
        // Loss is counted as the grabber counts it: two missing plus two dropped gives four.
        QCOMPARE(rig.device->lostPacketCount(), 4); // the whole frame 4-7
        // packetsLost may fire several times, and the sum of its counts must equal
        // lostPacketCount().
        int reported = 0;
        for (const QList<QVariant> &arguments : lost)
            reported += arguments.first().toInt();
        QCOMPARE(reported, 4);
    }

    void rateWatchEmitsWrongDataRate()
    {
        Rig rig(QStringLiteral("Orvex-8"));
        QVERIFY(rig.startStreaming(250));
        QSignalSpy wrong(rig.device.get(), &AbstractDevice::wrongDataRate);
        // Half the nominal rate: 3 samples per channel every 24 ms instead of every 12 ms.
        for (int tick = 1; tick <= 6; ++tick) {
            // 42 frames of 24 ms make 1008 ms per watchdog tick, about 126 samples per channel
            // against the nominal 250.
            for (int frame = 0; frame < 42; ++frame) {
                rig.clock->advance(24);
                rig.headset->sendSamples(distinctSamples(8, 3));
                // Lets each frame be decoded and counted before the clock moves on.
                QTRY_COMPARE(rig.device->counter()->total() % 3, 0);
                QCoreApplication::processEvents();
            }
            rig.device->watchdogTick();
            // The warning appears only from the fifth tick on, and it is emitted once, not again
            // at the sixth.
            QCOMPARE(wrong.size(), tick >= 5 ? 1 : 0);
        }
    }

    void stopWithAcknowledgement()
    {
        Rig rig(QStringLiteral("Orvex-8"));
        QVERIFY(rig.startStreaming(250));
        rig.headset->sendSamples(distinctSamples(8, 3));
        QTRY_COMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
        // Clears the start writes so that only the stop writes are checked.
        rig.headset->clearWrites();
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);

        QVERIFY(rig.device->stop());
        // stop() marks the device disconnected at once, before the headset acknowledges.
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
        QCOMPARE(disconnected.size(), 1);
        QVERIFY(rig.device->isStopPending());
        const QList<Write> writes = rig.headset->writes();
        QCOMPARE(writes.size(), 2);
        QCOMPARE(writes[0].value, BleLink::notificationsOff());
        QCOMPARE(writes[1].characteristic, OrvexDevice::controlCharacteristicUuid());
        // The stop command is two zero bytes on the control characteristic, written after
        // notifications are turned off.
        QCOMPARE(writes[1].value, bytes({0, 0}));
        QVERIFY(!rig.headset->isStreaming());

        // close() from the engine waits for the acknowledgement, which then closes the link.
        rig.device->close();
        QVERIFY(rig.device->link());
        QTRY_VERIFY(!rig.device->isStopPending());
        QVERIFY(!rig.device->link());
        QTRY_VERIFY(rig.headset.isNull());
    }

    void stopWithoutAcknowledgementGivesUp()
    {
        Rig rig(QStringLiteral("Orvex-8"));
        QVERIFY(rig.startStreaming(250));
        rig.headset->sendSamples(distinctSamples(8, 3));
        QTRY_COMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
        // The headset no longer acknowledges writes, so the stop stays pending however many events
        // run.
        rig.headset->setAcknowledgeWrites(false);
        QVERIFY(rig.device->stop());
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QVERIFY(rig.device->isStopPending());
        QVERIFY(rig.device->link());
        // The stop timer (2 s) runs out.
        rig.device->stopWaitExpired();
        QVERIFY(!rig.device->isStopPending());
        QVERIFY(!rig.device->link());
    }

    void stopWhenNotConnectedLeavesLinkOpen()
    {
        Rig rig(QStringLiteral("Orvex-8"));
        // No data was sent, so the device never reached CONNECTED. stop() then writes nothing and
        // leaves the link for close().
        QVERIFY(rig.startStreaming(250));
        rig.headset->clearWrites();
        QVERIFY(rig.device->stop());
        QVERIFY(!rig.device->isStopPending());
        QVERIFY(rig.headset->writes().isEmpty());
        QVERIFY(rig.device->link());
        rig.device->close();
        QVERIFY(!rig.device->link());
    }

    void stopDoesNotRunPendingWork()
    {
        // Waiting for the stop acknowledgement in a local event loop ran every queued call of
        // the node thread inside stop(): blocks and searches re-entered the engine mid-stop.
        Rig rig(QStringLiteral("Orvex-8"));
        QVERIFY(rig.startStreaming(250));
        rig.headset->sendSamples(distinctSamples(8, 3));
        QTRY_COMPARE(rig.blocks.size(), 1);
        QSignalSpy connected(rig.device.get(), &AbstractDevice::connected);

        // Ten frames are on their way when stop() is called.
        rig.headset->sendSamples(distinctSamples(8, 30)); // ten frames pending
        bool searchRan = false;
        QMetaObject::invokeMethod(
            this, [&searchRan] { searchRan = true; }, Qt::QueuedConnection);
        // The queued lambda must not run inside stop(), and no block may be delivered during it.
        QVERIFY(rig.device->stop());
        QVERIFY(!searchRan);
        QCOMPARE(rig.blocks.size(), 1);

        QTRY_VERIFY(searchRan);
        QTRY_VERIFY(!rig.device->isStopPending());
        // The notifications that were on their way are not delivered by a stopped device.
        QCOMPARE(rig.blocks.size(), 1);
        QCOMPARE(connected.size(), 0);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    void endToEndIntoEngine()
    {
        CortexCore core;
        // Configures the core for 8 channels at 250 Hz, matching the rate the rig asks for.
        QVERIFY(cortexfixtures::setUp(core, 8, 250));
        Rig rig(QStringLiteral("Orvex-8 (E2E)"));
        // Queued, so each block reaches the core from the event loop rather than inside the
        // emitting call.
        QObject::connect(rig.device.get(), &AbstractDevice::dataReady, &core,
            &CortexCore::addDataChannelWise, Qt::QueuedConnection);
        QSignalSpy results(&core, &CortexCore::newCortexDataResult);
        QVERIFY(rig.startStreaming(250));

        // Two seconds of a 10 Hz sine of 50 uV on every channel, offset per channel.
        Block sent(8);
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 500; ++k)
                sent[c].append(float(100 * c + 50 * std::sin(2 * M_PI * 10 * k / 250.0)));
        // 500 samples fill 166 frames of three, and the last two samples are left out.
        QCOMPARE(rig.headset->sendSamples(sent), 498); // whole frames of three samples
        // The core produces one result per block, so 166 frames give 166 results.
        QTRY_COMPARE(results.size(), 166);

        const Block raw = core.getRawDeviceData();
        QCOMPARE(raw.size(), 8);
        for (int c = 0; c < 8; ++c)
            QVERIFY(std::fabs(raw[c].last() - sent[c][497]) < 0.05f);
        const Block filtered = core.getFilteredData();
        QCOMPARE(filtered.size(), 8);
        QVERIFY(!filtered.first().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOrvexDevice)
#include "tst_orvexdevice.moc"
