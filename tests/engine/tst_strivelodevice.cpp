/*
 * Tests StriveloDevice against a SimulatedStrivelo peripheral that it owns through a Rig. Each
 * test drives the device with open, start, measureImpedance, stop or customCommand. It then checks
 * what the peripheral recorded (writes, commands, notification state, rejections) and what the
 * device emitted (dataReady blocks, connected, disconnected, impedanceFetched). A
 * ManualDeviceClock shared with the device lets tests move time by hand and call watchdogTick,
 * pollImpedance or ledStepDue directly instead of waiting on timers. Service discovery and
 * notifications arrive through the event loop, so results are awaited with QTRY_* or qWaitFor.
 */
#include "channelblocks.h"
#include "engine/devices/ble/simulatedstrivelo.h"
#include "engine/devices/ble/strivelodevice.h"
#include "engine/devices/manualdeviceclock.h"
#include "engine/devices/striveloservices.h"
#include "engine/devices/tendrixpackets.h"
#include "foundation/globalconsole.h"

#include <QBluetoothAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>

using Block = QList<QList<float>>;
using Raw = QList<QList<qint32>>;
using Write = SimulatedBlePeripheral::Write;
namespace Sv = StriveloServices;

// Lets data rows carry a set of omitted service or characteristic UUIDs through QTest::addColumn
// and QFETCH.
Q_DECLARE_METATYPE(QSet<QBluetoothUuid>)

namespace {

// A simulated belt or sensor and a device over it.
struct Rig
{
    // omitted lists services or characteristics the simulated peripheral leaves out. The two
    // signers let the device and the peripheral hold different keys, so a mismatch can be
    // provoked. Both default to the built-in keys.
    explicit Rig(const QString &name, const QSet<QBluetoothUuid> &omitted = {},
        const StriveloSigner &deviceSigner = StriveloSigner(),
        const StriveloSigner &peripheralSigner = StriveloSigner())
    {
        auto link = std::make_unique<SimulatedStrivelo>(name, peripheralSigner, omitted);
        // The raw pointer is taken before ownership moves into the device. Because belt is a
        // QPointer, it reads null once the device deletes the link.
        belt = link.get();
        device = std::make_unique<StriveloDevice>(std::move(link), nullptr, deviceSigner);
        // The device reads time only from this clock, so silence and polling intervals advance
        // only through clock->advance.
        device->setClock(clock);
        // The device is the context object, so the lambda is disconnected when the device goes.
        // Blocks pile up in arrival order for ChannelBlocks::joined.
        QObject::connect(device.get(), &AbstractDevice::dataReady, device.get(),
            [this](const Block &block) { blocks.append(block); });
    }

    // Opens, asks for the rate at once (as the engine does) and waits until the belt streams.
    bool startStreaming(int rate)
    {
        device->open();
        // Right after open the services are still unknown, so a true here counts as a failure. The
        // rate is remembered, and the wait then gives discovery up to 5000 ms to carry out that
        // pending start.
        if (device->start(rate)) // no service is known yet
            return false;
        return QTest::qWaitFor([this] { return belt->isStreaming(); }, 5000);
    }

    // The command characteristic's writes (signed messages and LED messages), oldest first.
    QList<QByteArray> commands() const
    {
        QList<QByteArray> values;
        // Notification switches are written to the client configuration descriptor, so requiring a
        // null descriptor keeps only the messages themselves.
        for (const Write &write : belt->writes())
            if (write.characteristic == Sv::commandCharacteristic() && write.descriptor.isNull())
                values.append(write.value);
        return values;
    }

    // Shared because the device holds the same clock through setClock.
    std::shared_ptr<ManualDeviceClock> clock = std::make_shared<ManualDeviceClock>();
    QPointer<SimulatedStrivelo> belt; // owned by the device; gone once the device closes
    std::unique_ptr<StriveloDevice> device;
    QList<Block> blocks;
};

QByteArray signedBytes(const QByteArray &message, StriveloType type)
{
    // A default signer uses the built-in keys, the same as a Rig built without signers, so this
    // matches what the device should write.
    return StriveloSigner().signedMessageBytes(message, type);
}

// Channel c, sample k: distinct per channel, with steps that need each of the three delta codes.
Raw rampSamples(int channels, int samples)
{
    // Trace for channel 0: 1000, 1005, 705, 70705, 70703. Channel 1 starts one step further into
    // the cycle: 2000, 1700, 71700, 71698, 71703.
    static const int steps[] = {5, -300, 70000, -2};
    Raw raw(channels);
    for (int c = 0; c < channels; ++c) {
        qint32 value = 1000 * (c + 1);
        for (int k = 0; k < samples; ++k) {
            raw[c].append(value);
            value += steps[(k + c) % 4];
        }
    }
    return raw;
}

// What the decoder makes of raw counts with unit gains and zero offsets: microvolts with the
// reference channel's sample removed from every other channel.
Block expectedMicrovolts(const Raw &raw, int reference, int outputChannels)
{
    constexpr double k = StriveloDecoder::MicrovoltsPerCount;
    Block block(outputChannels);
    for (int c = 0; c < outputChannels; ++c)
        for (int s = 0; s < raw[c].size(); ++s)
            block[c].append(float(raw[c][s] * k - (c == reference ? 0.0 : raw[reference][s] * k)));
    return block;
}

bool nearlyEqual(const Block &a, const Block &b)
{
    // Every block comparison in this file goes through this one tolerance, so the decoder's floats
    // need not match the double-based expectation bit for bit.
    return ChannelBlocks::nearlyEqual(a, b, 0.01);
}

QByteArray impedanceRecord(const QList<quint32> &readings)
{
    // 16 little-endian 32-bit readings of 4 bytes each. readings.value(i) gives 0 past the end of
    // the list, so a shorter list is padded with zeros.
    QByteArray record(64, '\0');
    for (int i = 0; i < 16; ++i)
        qToLittleEndian<quint32>(readings.value(i), record.data() + 4 * i);
    return record;
}

} // namespace

class TestStriveloDevice : public QObject
{
    Q_OBJECT

private slots:
    void init() { GlobalConsole::freeData(); }
    void cleanupTestCase() { GlobalConsole::freeData(); }

    // Maps an advertised name to the expected public name, channel count, sampling rate before any
    // start, impedance support and device type. Note the rows where only letter case decides
    // whether a name is changed.
    void layoutByName_data()
    {
        QTest::addColumn<QString>("advertised");
        QTest::addColumn<QString>("publicName");
        QTest::addColumn<int>("channels");
        QTest::addColumn<float>("rate");
        QTest::addColumn<bool>("impedance");
        QTest::addColumn<int>("type");
        QTest::newRow("renamed cap without impedance")
            << "SV2-EEG16-1024"
            << "OV16-Cap (0001)" << 16 << 0.0f << false << int(TypeBelt);
        QTest::newRow("21 channels, lower-case prefix")
            << "sv2-eeg21-0042"
            << "sv2-eeg21-0042" << 21 << 250.0f << true << int(TypeBelt);
        QTest::newRow("EMG sensor measures no impedance")
            << "TENDRIX-7"
            << "TENDRIX-7" << 1 << 1000.0f << false << int(TypeTendrix);
        QTest::newRow("ECG belt shown as KIB")
            << "SV2-EEG16-1033"
            << "KIB-1033" << 1 << 1000.0f << true << int(TypeBelt);
        QTest::newRow("ECG belt in lower case keeps its name")
            << "sv2-eeg16-1170"
            << "sv2-eeg16-1170" << 1 << 1000.0f << true << int(TypeBelt);
        QTest::newRow("any other belt: 16 channels")
            << "SV2-EEG16-2000"
            << "SV2-EEG16-2000" << 16 << 0.0f << true << int(TypeBelt);
    }

    // Nothing is opened, so every expected value must follow from the advertised name alone.
    void layoutByName()
    {
        QFETCH(QString, advertised);
        QFETCH(QString, publicName);
        QFETCH(int, channels);
        QFETCH(float, rate);
        QFETCH(bool, impedance);
        QFETCH(int, type);
        Rig rig(advertised);
        StriveloDevice &device = *rig.device;
        QCOMPARE(device.name(), publicName);
        QCOMPARE(device.privateName(), advertised);
        QCOMPARE(device.channelCount(), channels);
        QCOMPARE(device.channelNames().size(), channels);
        QCOMPARE(device.samplingRate(), rate);
        QCOMPARE(device.hasImpedance(), impedance);
        QCOMPARE(int(device.type()), type);
        // Every row, belt or sensor, expects an accelerometer and a battery.
        QVERIFY(device.hasAccelerometer());
        QVERIFY(device.hasBattery());
        QCOMPARE(device.deviceType(), QStringLiteral("Strivelo"));
    }

    // record is the unsigned message the device should send for that name and rate.
    // notificationSwitches counts the descriptor writes before it: one for belts, two for the EMG
    // sensor.
    void startWritesSignedRecord_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<float>("rateUsed");
        QTest::addColumn<int>("notificationSwitches");
        QTest::newRow("16 channels, 300 Hz becomes 250")
            << "SV2-EEG16-2000" << 300
            << QByteArray::fromHex("01 00 00 01 00 ff ff 00 02 19 00 00 00 1e 00 00 00 02")
            << 250.0f << 1;
        QTest::newRow("ECG belt 1000 Hz")
            << "SV2-EEG16-1033" << 1000
            << QByteArray::fromHex("010000030003000002190000001e00000002") << 1000.0f << 1;
        QTest::newRow("21 channels 500 Hz")
            << "SV2-EEG21-1" << 500 << QByteArray::fromHex("01000002 00ffffffff0002 00000002")
            << 500.0f << 1;
        QTest::newRow("EMG sensor: both notifications on first")
            << "TENDRIX-1" << 1000 << QByteArray::fromHex("01000a001d00000200") << 1000.0f << 2;
    }

    void startWritesSignedRecord()
    {
        QFETCH(QString, name);
        QFETCH(int, rate);
        QFETCH(QByteArray, record);
        QFETCH(float, rateUsed);
        QFETCH(int, notificationSwitches);
        Rig rig(name);
        // After startStreaming the peripheral's write log holds the whole start sequence in order.
        QVERIFY(rig.startStreaming(rate));
        const QList<Write> writes = rig.belt->writes();
        // Exactly the notification switches plus one command: no stray writes.
        QCOMPARE(writes.size(), notificationSwitches + 1);
        for (int i = 0; i < notificationSwitches; ++i) {
            QCOMPARE(writes[i].descriptor, BleLink::clientConfiguration());
            QCOMPARE(writes[i].value, Sv::notificationsOn());
        }
        const Write &command = writes.last();
        QCOMPARE(command.characteristic, Sv::commandCharacteristic());
        QCOMPARE(command.mode, BleLink::WriteMode::WithResponse);
        // The signed message is the record with StriveloSigner::SignatureSize bytes added.
        QCOMPARE(command.value.size(), record.size() + StriveloSigner::SignatureSize);
        // The signature depends on the device type, so the expected bytes are signed with the
        // rig's own type.
        QCOMPARE(command.value, signedBytes(record, rig.device->type()));
        QCOMPARE(rig.belt->rejectedCommands(), 0);
        QCOMPARE(rig.device->samplingRate(), rateUsed);
        // The watchdog is running once streaming has begun.
        QVERIFY(rig.device->isWatchdogActive());
    }

    void keysComeFromTheSigner()
    {
        // The arguments are the belt key, the Tendrix key and the init vector, in the order the
        // key-settings tests use. Each is 16 bytes of one distinct letter.
        const StriveloSigner site(QByteArray(16, 'b'), QByteArray(16, 't'), QByteArray(16, 'i'));
        Rig matching(QStringLiteral("SV2-EEG16-2000"), {}, site, site);
        QVERIFY(matching.startStreaming(250));
        QCOMPARE(matching.belt->rejectedCommands(), 0);

        // The device signs with the built-in keys while the peripheral expects the site keys.
        Rig other(QStringLiteral("SV2-EEG16-2000"), {}, StriveloSigner(), site);
        other.device->open();
        other.device->start(250);
        // The single start command is refused exactly once, and streaming never begins.
        QTRY_COMPARE(other.belt->rejectedCommands(), 1);
        QVERIFY(!other.belt->isStreaming());
    }

    void startBeforeServicesIsPending()
    {
        Rig rig(QStringLiteral("SV2-EEG16-2000"));
        // This start, made before open, writes nothing and arms no watchdog. Its rate is still
        // kept: after open the belt streams at 500 with no second start call.
        QVERIFY(!rig.device->start(500)); // not even opened
        QVERIFY(rig.belt->writes().isEmpty());
        QVERIFY(!rig.device->isWatchdogActive());
        rig.device->open();
        QTRY_VERIFY(rig.belt->isStreaming());
        QCOMPARE(rig.belt->rate(), 500);
        // The battery is read as well once the pending start goes through.
        QTRY_COMPARE(rig.device->batteryLevel(), 80);
    }

    // Each row removes one service or characteristic that the device type needs.
    void incompleteServicesFail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSet<QBluetoothUuid>>("omitted");
        QTest::newRow("belt without calibration")
            << "SV2-EEG16-2000" << QSet<QBluetoothUuid> {Sv::calibrationCharacteristic()};
        QTest::newRow("belt without command")
            << "SV2-EEG21-1" << QSet<QBluetoothUuid> {Sv::commandCharacteristic()};
        QTest::newRow("belt without control service")
            << "SV2-EEG16-2000" << QSet<QBluetoothUuid> {Sv::controlService()};
        QTest::newRow("sensor without motion")
            << "TENDRIX-1" << QSet<QBluetoothUuid> {Sv::motionCharacteristic()};
        QTest::newRow("sensor without data service")
            << "TENDRIX-1" << QSet<QBluetoothUuid> {Sv::dataService()};
    }

    void incompleteServicesFail()
    {
        // A start found the services incomplete, wrote nothing and still reported success, so the
        // device stayed AWAITING_CONNECTION forever and the engine never searched again.
        QFETCH(QString, name);
        QFETCH(QSet<QBluetoothUuid>, omitted);
        Rig rig(name, omitted);
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        rig.device->open();
        QVERIFY(!rig.device->start(250));
        // Missing services end the connection with exactly one disconnected signal.
        QTRY_COMPARE(disconnected.size(), 1);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
        // Not even a start command reaches the peripheral.
        QVERIFY(rig.commands().isEmpty());
        QVERIFY(!rig.device->allServicesValid());
        QVERIFY(!rig.device->start(250)); // a later start fails as well
        QVERIFY(!rig.device->isWatchdogActive());
    }

    // reference is the raw channel subtracted from the others. outputChannels is how many channels
    // the device emits. For the ECG belt only channel 0 is emitted, as raw[0] − raw[1].
    void decodesBeltNotifications_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("reference");
        QTest::addColumn<int>("outputChannels");
        QTest::newRow("16 channels, Aux is the reference") << "SV2-EEG16-2000" << 15 << 16;
        QTest::newRow("21 channels, A1 is the reference") << "SV2-EEG21-9" << 16 << 21;
        QTest::newRow("ECG belt: first minus second") << "SV2-EEG16-1086" << 1 << 1;
    }

    void decodesBeltNotifications()
    {
        QFETCH(QString, name);
        QFETCH(int, reference);
        QFETCH(int, outputChannels);
        Rig rig(name);
        QVERIFY(rig.startStreaming(250));
        // The spy is attached after streaming has begun, yet exactly one connected is expected. So
        // connected comes with the first data, not with start.
        QSignalSpy connected(rig.device.get(), &AbstractDevice::connected);
        // Five notifications' worth of sample sets. sendRaw returns how many sets it sent, and
        // each notification becomes one block, so five blocks follow.
        const int sets = rig.belt->setsPerNotification();
        const Raw raw = rampSamples(rig.belt->decodedChannels(), 5 * sets);
        QCOMPARE(rig.belt->sendRaw(raw), 5 * sets);
        QTRY_COMPARE(rig.blocks.size(), 5);
        QVERIFY(nearlyEqual(
            ChannelBlocks::joined(rig.blocks), expectedMicrovolts(raw, reference, outputChannels)));
        QCOMPARE(connected.size(), 1);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
    }

    void sensorSendsEmgAndMotion()
    {
        Rig rig(QStringLiteral("TENDRIX-1"));
        QVERIFY(rig.startStreaming(1000));
        QSignalSpy motion(rig.device.get(), &AbstractDevice::accelerometerDataReady);
        QList<qint16> emg;
        // Every third sample is 1000·i (at most 30000, within qint16), the others −i, so the
        // sequence has both signs and large jumps.
        for (int i = 0; i < 32; ++i)
            emg.append(qint16(i % 3 == 0 ? 1000 * i : -i));
        QVERIFY(rig.belt->sendEmg(emg));
        // Three axes of eight samples each. The large values at known spots are then checked after
        // conversion.
        const QList<QList<qint16>> xyz {{1, 2, 3, 400, 5, 6, 7, 8},
            {-1, -2, -3, -4, -5, 600, -7, -8}, {0, 10, 20, 30, 40, 50, 60, 70}};
        QVERIFY(rig.belt->sendMotion(xyz));
        QTRY_COMPARE(rig.blocks.size(), 1);
        QTRY_COMPARE(motion.size(), 1);
        // The EMG notification becomes one block with one channel of 32 samples.
        const QList<float> samples = rig.blocks.first().value(0);
        QCOMPARE(samples.size(), 32);
        for (int i = 0; i < 32; ++i)
            QCOMPARE(samples[i], float(emg[i] * TendrixPackets::EmgMicrovoltsPerCount));
        // The accelerometer signal's first argument carries the axes as a Block.
        const auto axes = motion.first().first().value<Block>();
        QCOMPARE(axes.size(), 3);
        QCOMPARE(axes[1][5], float(600 * TendrixPackets::MotionPerCount));
        QCOMPARE(axes[2][7], float(70 * TendrixPackets::MotionPerCount));
    }

    void calibrationReadAfterStart_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<double>("gain0");
        QTest::addColumn<double>("offset0");
        // reference / (0.3 / 16777215) / (reading - 4 * offset)
        const float reference = 0.5f;
        // Trace: reading 100100 and offset 25 give 100100 − 4·25 = 100000 as the divisor. The
        // expected offset 100 equals 4·25.
        QTest::newRow("valid record")
            << SimulatedStrivelo::calibrationRecord(16, reference, {25}, {100100})
            << reference / StriveloDecoder::CalibrationVoltsPerCount / 100000.0 << 100.0;
        // A record of all zeros or one only 20 bytes long is not applied: gains stay 1 and offsets
        // 0.
        QTest::newRow("zero record keeps unit gains") << QByteArray(256, '\0') << 1.0 << 0.0;
        QTest::newRow("short record keeps unit gains") << QByteArray(20, '\x01') << 1.0 << 0.0;
    }

    void calibrationReadAfterStart()
    {
        QFETCH(QByteArray, record);
        QFETCH(double, gain0);
        QFETCH(double, offset0);
        Rig rig(QStringLiteral("SV2-EEG16-2000"));
        rig.belt->setCalibration(record);
        QVERIFY(rig.startStreaming(250));
        // Calibration is read after start and lands later, hence QTRY.
        QTRY_COMPARE(rig.device->decoder().channelGains.at(0), gain0);
        QCOMPARE(rig.device->decoder().channelOffsets.at(0), offset0);
        // With the all-zero record the formula would divide by 0 − 4·0. This checks that no gain
        // became infinite, NaN or zero.
        for (double gain : rig.device->decoder().channelGains)
            QVERIFY(std::isfinite(gain) && gain != 0.0);
    }

    void silentBeltIsDeclaredLost()
    {
        // The belt started no watchdog: a belt that fell silent stayed CONNECTED for ever, so the
        // engine never paused the recording nor searched for it again.
        Rig rig(QStringLiteral("SV2-EEG16-2000"));
        QVERIFY(rig.startStreaming(250));
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        // Four sample sets produce a block, which makes the device CONNECTED and starts the
        // silence count from now.
        QCOMPARE(rig.belt->sendRaw(rampSamples(16, 4)), 4);
        QTRY_COMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
        rig.clock->advance(2500);
        rig.device->watchdogTick();
        // Lets any queued disconnected arrive before checking that none came after 2500 ms.
        QCoreApplication::processEvents();
        QCOMPARE(disconnected.size(), 0);
        // The limit therefore lies above 2500 ms and at or below 3500 ms of silence.
        rig.clock->advance(1000); // 3500 ms without a block
        rig.device->watchdogTick();
        QTRY_COMPARE(disconnected.size(), 1);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
        QTRY_VERIFY(!rig.device->isWatchdogActive());
        // Losing the belt sends one stop command. The device may already have deleted the link by
        // then, which leaves belt null.
        QTRY_VERIFY(rig.belt.isNull() || rig.belt->stopCommands() == 1);
    }

    void impedanceKeepsTheDeviceConnected()
    {
        // Switching to impedance measurement called stop(): the device became NOT_CONNECTED and
        // emitted disconnected, so the engine paused the recording and closed the device.
        Rig rig(QStringLiteral("SV2-EEG16-2000"));
        QSignalSpy impedances(rig.device.get(), &AbstractDevice::impedanceFetched);
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        // Reading 0, one just below 4294967000, then 4294967000 and 4294967295, one million, and 7
        // in slot 15. The rest are zero.
        rig.belt->setImpedanceRecord(impedanceRecord(
            {0, 4294966999u, 4294967000u, 4294967295u, 1000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
        QVERIFY(rig.startStreaming(500));
        rig.belt->sendRaw(rampSamples(16, 4));
        QTRY_COMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
        // Clearing the log makes commands() hold only what measureImpedance writes.
        rig.belt->clearWrites();

        rig.device->measureImpedance(true);
        QVERIFY(rig.device->isMeasuringImpedance());
        QVERIFY(rig.belt->isMeasuringImpedance());
        const QList<QByteArray> commands = rig.commands();
        // Two signed commands in order: a one-byte message, then the impedance settings record.
        QCOMPARE(commands.size(), 2);
        QCOMPARE(commands[0], signedBytes(QByteArray(1, '\x02'), TypeBelt));
        QCOMPARE(commands[1], signedBytes(StriveloSettings::forImpedance().toBytes(), TypeBelt));
        QCOMPARE(QByteArray(commands[1].mid(1, 3)), QByteArray::fromHex("010001"));
        // Data notifications are switched off while impedance is measured, yet the device stays
        // connected.
        QVERIFY(!rig.belt->notificationsEnabled(Sv::dataService(), Sv::dataCharacteristic()));

        // The poll timer belongs to the device and ticks once a second.
        const auto timers = rig.device->findChildren<QTimer *>();
        QVERIFY(std::any_of(timers.begin(), timers.end(), [](QTimer *t) {
            return t->isActive() && t->interval() == StriveloDevice::impedancePollMs;
        }));

        // Five polls, each one second apart, yield one impedanceFetched each. Although 5000 ms
        // pass without data blocks, watchdogTick never disconnects, because the answers count as
        // activity.
        for (int second = 1; second <= 5; ++second) {
            rig.clock->advance(1000);
            rig.device->pollImpedance();
            QTRY_COMPARE(impedances.size(), second);
            rig.device->watchdogTick(); // answers keep the watchdog content
        }
        const QList<double> values = impedances.last().first().value<QList<double>>();
        QCOMPARE(values.size(), 16);
        // Reading 0 gives the constant term alone, and other readings scale linearly from it.
        // 4294967000 and 4294967295 both come back as −1, while 4294966999 is still scaled.
        QCOMPARE(values[0], -23703.325309687512);
        QCOMPARE(values[1], 4294966999.0 * 0.020457980851329924 - 23703.325309687512);
        QCOMPARE(values[2], -1.0);
        QCOMPARE(values[3], -1.0);
        QCOMPARE(values[15], 7 * 0.020457980851329924 - 23703.325309687512);
        QCoreApplication::processEvents();
        QCOMPARE(disconnected.size(), 0);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);

        // Leaving impedance mode resumes acquisition at the 500 Hz in use before. The last command
        // is the acquisition record for that rate.
        rig.device->measureImpedance(false);
        QVERIFY(!rig.device->isMeasuringImpedance());
        QVERIFY(rig.belt->isStreaming());
        QCOMPARE(rig.belt->rate(), 500);
        QCOMPARE(rig.commands().last(),
            signedBytes(StriveloSettings::forAcquisition(500, false).toBytes(), TypeBelt));
    }

    void beltSilentInImpedanceModeIsLost()
    {
        Rig rig(QStringLiteral("SV2-EEG21-3"));
        QVERIFY(rig.startStreaming(250));
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        // An empty record means polls get no usable answer, so they cannot keep the watchdog
        // content.
        rig.belt->setImpedanceRecord({}); // the belt answers no usable impedance record
        rig.device->measureImpedance(true);
        // Disconnection is checked before each step, so up to 3000 ms pass unreported. The fourth
        // tick, at 4000 ms, triggers it.
        for (int second = 1; second <= 4; ++second) {
            QCOMPARE(disconnected.size(), 0); // up to 3000 ms of silence are tolerated
            rig.clock->advance(1000);
            rig.device->pollImpedance();
            QCoreApplication::processEvents();
            rig.device->watchdogTick();
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(disconnected.size(), 1);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    // Goes through the QBluetoothDeviceInfo constructor, which builds a real Qt Bluetooth link
    // rather than the simulated one.
    void overQtBluetoothWithoutAdapter()
    {
        // No adapter here: the controller fails at once and the device gives up, nothing hangs.
        const QBluetoothDeviceInfo info(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")),
            QStringLiteral("SV2-EEG16-2000"), 0);
        StriveloDevice device(info, nullptr);
        QCOMPARE(device.name(), QStringLiteral("SV2-EEG16-2000"));
        QSignalSpy disconnected(&device, &AbstractDevice::disconnected);
        device.open();
        // start fails, and the state must settle at NOT_CONNECTED without a watchdog.
        QVERIFY(!device.start(250));
        QTRY_COMPARE(device.connectionState(), AbstractDevice::NOT_CONNECTED);
        QVERIFY(!device.isWatchdogActive());
    }

    // Both rows are devices whose hasImpedance is false.
    void noImpedanceWhereNoneIsMeasured_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("EMG sensor") << "TENDRIX-1";
        QTest::newRow("renamed cap") << "SV2-EEG16-1024";
    }

    void noImpedanceWhereNoneIsMeasured()
    {
        // The EMG sensor claimed impedance: asking for it stopped its acquisition and sent it a
        // belt's impedance record it cannot measure.
        QFETCH(QString, name);
        Rig rig(name);
        QVERIFY(rig.startStreaming(1000));
        rig.belt->clearWrites();
        QVERIFY(!rig.device->hasImpedance());
        // The request is ignored: no mode change, no writes, and acquisition continues.
        rig.device->measureImpedance(true);
        QVERIFY(!rig.device->isMeasuringImpedance());
        QVERIFY(rig.belt->writes().isEmpty());
        QVERIFY(rig.belt->isStreaming());
    }

    void stopSendsSignedStopAndCloses()
    {
        Rig rig(QStringLiteral("TENDRIX-1"));
        QVERIFY(rig.startStreaming(1000));
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        rig.belt->sendEmg(QList<qint16>(32, 5));
        QTRY_COMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
        rig.belt->clearWrites();
        // stop returns true and emits disconnected synchronously, since the count is checked
        // without QTRY.
        QVERIFY(rig.device->stop());
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
        QCOMPARE(rig.belt->stopCommands(), 1);
        QVERIFY(!rig.belt->notificationsEnabled(Sv::dataService(), Sv::dataCharacteristic()));
        QVERIFY(!rig.belt->notificationsEnabled(Sv::dataService(), Sv::motionCharacteristic()));
        // The device waits for the peripheral's acknowledgement before releasing the link.
        QVERIFY(rig.device->isStopPending());
        // A late start changes nothing; the acknowledgement closes the link.
        QVERIFY(!rig.device->start(1000));
        QTRY_VERIFY(rig.device->link() == nullptr);
        QVERIFY(!rig.device->isStopPending());
        QCOMPARE(disconnected.size(), 1);
    }

    void blinkRunsTheLedPattern()
    {
        Rig rig(QStringLiteral("TENDRIX-1"));
        QVERIFY(rig.startStreaming(1000));
        rig.belt->clearWrites();
        rig.device->customCommand(QStringLiteral("blink"));
        // The first LED message, green, is written synchronously by customCommand. The later steps
        // come from ledStepDue.
        QCOMPARE(rig.belt->ledMessages(), {StriveloMessages::ledBytes(0, 255, 0)});
        // The LED timer belongs to the device.
        QVERIFY(rig.device->findChildren<QTimer *>().size() >= 1);
        // Drives the pattern step by step instead of waiting for the LED timer.
        while (rig.device->pendingLedSteps() > 0)
            rig.device->ledStepDue();
        const QList<QByteArray> leds = rig.belt->ledMessages();
        // Twelve messages in all: green, off, green first, and blue last.
        QCOMPARE(leds.size(), 12);
        QCOMPARE(leds[1], StriveloMessages::ledBytes(0, 0, 0));
        QCOMPARE(leds[2], StriveloMessages::ledBytes(0, 255, 0));
        QCOMPARE(leds.last(), StriveloMessages::ledBytes(0, 0, 255));
        QCOMPARE(rig.belt->rejectedCommands(), 0);
    }

    // blink works only on the Tendrix sensor and only when spelled exactly in lower case.
    void otherCommandsDoNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("command");
        QTest::newRow("blink on a belt") << "SV2-EEG16-2000"
                                         << "blink";
        QTest::newRow("case matters") << "TENDRIX-1"
                                      << "Blink";
        QTest::newRow("unknown command") << "TENDRIX-1"
                                         << "flash";
    }

    void otherCommandsDoNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, command);
        Rig rig(name);
        QVERIFY(rig.startStreaming(1000));
        rig.belt->clearWrites();
        rig.device->customCommand(command);
        QCOMPARE(rig.device->pendingLedSteps(), 0);
        QVERIFY(rig.belt->writes().isEmpty());
    }

    void destroyedDuringBlink()
    {
        // Held by unique_ptr so the whole rig can be destroyed in the middle of a blink.
        auto rig = std::make_unique<Rig>(QStringLiteral("TENDRIX-1"));
        QVERIFY(rig->startStreaming(1000));
        rig->device->customCommand(QStringLiteral("blink"));
        rig.reset(); // pending LED steps go with the device
        // Gives any timer that outlived the device a chance to fire. The test passes if nothing
        // touches the freed device.
        QTest::qWait(10);
    }
};

// No GUI application object is needed.
QTEST_GUILESS_MAIN(TestStriveloDevice)
#include "tst_strivelodevice.moc"
