#include "engine/devices/ble/bledevicediscovery.h"

#include <QBluetoothAddress>
#include <QSignalSpy>
#include <QTest>

namespace {

// The end signals of one discovery object.
struct Ends
{
    explicit Ends(BleDeviceDiscovery *discovery)
        : finished(discovery, &DeviceDiscovery::finished)
        , canceled(discovery, &DeviceDiscovery::canceled)
        , errors(discovery, &DeviceDiscovery::errorOccurred)
    { }
    qsizetype total() const { return finished.size() + canceled.size() + errors.size(); }

    QSignalSpy finished;
    QSignalSpy canceled;
    QSignalSpy errors;
};

} // namespace

class TestBleDeviceDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void withoutAdapterEndsAtOnce()
    {
        // This machine has no Bluetooth adapter; the real check says so.
        BleDeviceDiscovery discovery;
        QVERIFY(!discovery.isAdapterReady());
        Ends ends(&discovery);
        for (int search = 1; search <= 3; ++search) {
            discovery.start();
            QCOMPARE(ends.errors.size(), search);
            QVERIFY(!discovery.isRunning());
        }
        discovery.stop(); // nothing runs: no canceled()
        QCOMPARE(ends.total(), 3);
        QVERIFY(!discovery.agent()->isActive());
    }

    void failedAgentSearchNeverStaysRunning()
    {
        // The adapter claims to be ready, but the agent cannot search (no adapter behind it):
        // its error ends the search, once, and the next search can start.
        BleDeviceDiscovery discovery(nullptr, [] { return true; });
        Ends ends(&discovery);
        for (int search = 1; search <= 2; ++search) {
            discovery.start();
            QTRY_COMPARE(ends.errors.size(), search);
            QVERIFY(!discovery.isRunning());
            QVERIFY(!ends.errors.last().first().toString().isEmpty());
        }
        QCOMPARE(ends.total(), 2);
        QCOMPARE(discovery.findChildren<QBluetoothDeviceDiscoveryAgent *>().size(), 1);
    }

    void agentReportsAreForwardedWhileRunning_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("agent finishes") << "finished";
        QTest::newRow("stopped") << "stopped";
        QTest::newRow("agent fails") << "error";
    }

    void agentReportsAreForwardedWhileRunning()
    {
        QFETCH(QString, ending);
        BleDeviceDiscovery discovery(nullptr, [] { return true; });
        QBluetoothDeviceDiscoveryAgent *agent = discovery.agent();
        // Without an adapter the agent fails inside start(); silenced, the search runs on, and
        // the test plays the agent's part.
        const auto startSilenced = [&] {
            agent->blockSignals(true);
            discovery.start();
            agent->blockSignals(false);
        };
        startSilenced();
        QVERIFY(discovery.isRunning());
        Ends ends(&discovery);
        QSignalSpy found(&discovery, &DeviceDiscovery::deviceDiscovered);
        const QBluetoothDeviceInfo belt(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")),
            QStringLiteral("SV2-EEG16-1"), 0);

        emit agent->deviceDiscovered(belt);
        emit agent->canceled(); // only ever follows a stop of ours: not an end of the search
        startSilenced(); // a restart ends nothing either
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().first().value<QBluetoothDeviceInfo>().name(), belt.name());
        QCOMPARE(ends.total(), 0);

        if (ending == u"finished")
            emit agent->finished();
        else if (ending == u"stopped")
            discovery.stop();
        else
            emit agent->errorOccurred(QBluetoothDeviceDiscoveryAgent::PoweredOffError);
        QVERIFY(!discovery.isRunning());
        QCOMPARE(ends.finished.size(), ending == u"finished" ? 1 : 0);
        QCOMPARE(ends.canceled.size(), ending == u"stopped" ? 1 : 0);
        QCOMPARE(ends.errors.size(), ending == u"error" ? 1 : 0);

        // Once ended, late reports of the agent change nothing.
        emit agent->deviceDiscovered(belt);
        emit agent->finished();
        emit agent->errorOccurred(QBluetoothDeviceDiscoveryAgent::InputOutputError);
        discovery.stop();
        QCOMPARE(found.size(), 1);
        QCOMPARE(ends.total(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBleDeviceDiscovery)
#include "tst_bledevicediscovery.moc"
