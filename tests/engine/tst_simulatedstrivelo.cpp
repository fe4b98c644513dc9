/*
 * Checks SimulatedStrivelo's packet builders against the decoders that read them back. A belt
 * notification encoded from raw counts must decode through StriveloDecoder to the same counts.
 * Sensor EMG and motion packets must parse through TendrixPackets back to the values and counter
 * they were built from. A command written to the belt takes effect only when it is followed by a
 * signature made with the belt's key over exactly those record bytes; any other is counted as
 * rejected.
 */
#include "engine/devices/ble/simulatedstrivelo.h"
#include "engine/devices/strivelodecoder.h"
#include "engine/devices/striveloservices.h"
#include "engine/devices/tendrixpackets.h"

#include <QSignalSpy>
#include <QTest>

namespace Sv = StriveloServices;
using Raw = QList<QList<qint32>>;

class TestSimulatedStrivelo : public QObject
{
    Q_OBJECT

private slots:
    void beltNotificationRoundTrip_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("expectedSize");
        // 16 channels: 48 absolute bytes, then per set a 4-byte code word and one field each.
        QTest::newRow("16 channels, one-byte deltas") << 16 << 3 << 48 + 3 * (4 + 16);
        QTest::newRow("16 channels, two-byte deltas") << 16 << 1000 << 48 + 3 * (4 + 32);
        QTest::newRow("16 channels, absolute values") << 16 << 100000 << 48 + 3 * (4 + 48);
        QTest::newRow("21 channels, one-byte deltas") << 21 << -7 << 63 + 2 * (8 + 21);
    }

    void beltNotificationRoundTrip()
    {
        QFETCH(int, channels);
        QFETCH(int, step);
        QFETCH(int, expectedSize);
        // More than 16 channels fit three sets in a notification, otherwise four, matching the set
        // counts in the sizes above.
        const int sets = channels > 16 ? 3 : 4;
        Raw raw(channels);
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < sets; ++s)
                raw[c].append(-5000 * c + step * s);
        const QByteArray bytes = SimulatedStrivelo::beltNotification(raw);
        QCOMPARE(bytes.size(), expectedSize);

        // Decoded with unit factors and the reference added back, the raw counts return.
        const StriveloDecoder decoder(channels);
        const QList<QList<float>> block = decoder.receiveData(bytes);
        // The decoder gives each non-reference channel relative to the reference, so adding the
        // reference back restores the raw value; the reference is the last channel up to 16
        // channels, and channel 16 above that.
        const int reference = channels > 16 ? 16 : channels - 1;
        const double k = StriveloDecoder::MicrovoltsPerCount;
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < sets; ++s) {
                const double back = block[c][s] + (c == reference ? 0.0 : block[reference][s]);
                // Dividing by MicrovoltsPerCount turns microvolts back into counts; 0.05 leaves
                // room for float rounding only.
                QVERIFY(std::abs(back / k - raw[c][s]) < 0.05);
            }
    }

    void sensorPacketsRoundTrip()
    {
        QList<qint16> emg;
        for (int i = 0; i < 32; ++i)
            emg.append(qint16(i % 5 == 0 ? -20000 + 1000 * i : i));
        const QByteArray emgBytes = SimulatedStrivelo::emgPacket(0x1234, emg);
        unsigned short counter = 0;
        const QList<QList<float>> emgBlock = TendrixPackets::ParseEMGData(emgBytes, &counter);
        QCOMPARE(counter, 0x1234);
        for (int i = 0; i < 32; ++i)
            QCOMPARE(emgBlock[0][i], float(emg[i] * TendrixPackets::EmgMicrovoltsPerCount));

        const QList<QList<qint16>> xyz {
            {0, 1, 2, 3, 4, 5, 6, 7}, {300, 301, 0, 0, 0, 0, 0, -300}, {9, 9, 9, 9, 9, 9, 9, 9}};
        const QByteArray motionBytes = SimulatedStrivelo::motionPacket(7, xyz);
        const QList<QList<float>> motion
            = TendrixPackets::ParseEEMG_X_Y_Z_Data(motionBytes, &counter);
        QCOMPARE(counter, 7);
        for (int axis = 0; axis < 3; ++axis)
            for (int g = 0; g < 8; ++g)
                QCOMPARE(motion[axis][g], float(xyz[axis][g] * TendrixPackets::MotionPerCount));
    }

    void commandsNeedTheSignature_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("streams");
        QTest::addColumn<int>("rejected");
        const QByteArray record = StriveloSettings::forAcquisition(1000, false).toBytes();
        // The signature uses the belt's key type, while the sensor-key row signs the same record
        // with TypeTendrix.
        const QByteArray signature = StriveloSigner().signData(record, TypeBelt);
        QTest::newRow("signed record") << record + signature << true << 0;
        QTest::newRow("unsigned record") << record << false << 1;
        QTest::newRow("signed with the sensor's key")
            << record + StriveloSigner().signData(record, TypeTendrix) << false << 1;
        QByteArray flipped = record + signature;
        // One record byte is changed after signing, so the signature no longer matches the record.
        flipped[3] = char(2);
        QTest::newRow("record changed after signing") << flipped << false << 1;
        QTest::newRow("signature alone") << signature << false << 1;
    }

    void commandsNeedTheSignature()
    {
        QFETCH(QByteArray, command);
        QFETCH(bool, streams);
        QFETCH(int, rejected);
        SimulatedStrivelo belt(QStringLiteral("SV2-EEG16-2000"));
        belt.connectToDevice();
        belt.discoverServiceDetails(Sv::controlService());
        QSignalSpy ready(&belt, &BleLink::serviceDetailsDiscovered);
        QVERIFY(ready.wait(1000));
        // The write itself succeeds either way; a refused command shows only in isStreaming() and
        // rejectedCommands().
        QVERIFY(belt.writeCharacteristic(Sv::controlService(), Sv::commandCharacteristic(), command,
            BleLink::WriteMode::WithResponse));
        QCOMPARE(belt.isStreaming(), streams);
        QCOMPARE(belt.rejectedCommands(), rejected);
        // The signed record, built for 1000 Hz, sets the belt's rate to 1000.
        if (streams)
            QCOMPARE(belt.rate(), 1000);
    }
};

QTEST_GUILESS_MAIN(TestSimulatedStrivelo)
#include "tst_simulatedstrivelo.moc"
