#pragma once

#include "engine/packetlossmarks.h"
#include "foundation/connectionhelper.h"
#include "signal/signaltypes.h"

#include <QBluetoothDeviceInfo>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>

class AbstractDevice;
class DeviceDiscovery;
class EDFVirtualDevice;
class GeneratorVirtualDevice;
class QObject;
class QTimer;
class VirtualDevicesSettings;

// The device side of one engine: the current device and its description, rate and channel
// count, the devices found by a search and their objects, the search's discovery and device
// factory, the reconnection state and the started and searching flags.
// Not thread-safe except the two flags: the engine uses it under its lock.
struct DeviceSession
{
    // Makes the device object for a discovered Bluetooth LE device (parent: the engine, which
    // then owns it); null when the program has no class for that name.
    using DeviceFactory = std::function<AbstractDevice *(const QBluetoothDeviceInfo &, QObject *)>;

    // True for a rate (Hz) the engine accepts from a device: finite, not negative and at most
    // CortexCommon::MaxSamplingRate, which bounds every buffer, filter and analyser it sizes.
    static bool acceptsRate(double rate);

    // Forgets the current device (state only) and hands its object out through stopped; true
    // when one was current. The reconnection flags stay.
    bool release(AbstractDevice **stopped);

    // Takes every device object of the last search out of devices and returns those to delete:
    // all but the generator and the EDF player, which are kept for the next search.
    QList<AbstractDevice *> retireFoundDevices();

    // Takes listed (the search's description of the device being started) as info, with the
    // channels the device runs: the listing may be older than the device's channels (the
    // generator's names changed after the search), and a start may choose a mode.
    void describeRunning(const DeviceInfo &listed);

    AbstractDevice *device = nullptr; // owned through devices and its QObject parent
    DeviceInfo info;
    float frequency = 0; // Hz
    int channelCount = 0;
    QList<DeviceInfo> foundDevices;
    QMap<QString, AbstractDevice *> devices;
    QString connectingDevice;
    QString reconnectDeviceName;
    // What the lost device ran with (montage, channel mode); its restart takes them again, so a
    // recording resumed by the restart goes on under the same channels.
    QList<MontageChannel> reconnectMontage;
    int reconnectMode = -1;
    // Ends the reconnection cycle (the device is back, another device starts or the user stops
    // the search).
    void forgetLostDevice();
    // Bumped at every start and stop: a block or signal still queued from an earlier device
    // carries an older number and is dropped.
    quint64 generation = 0;
    // deviceStarted was emitted for the current start (a virtual device also reports connected
    // with its first block, which must not announce it twice).
    bool startAnnounced = false;
    // The recording was paused because the device was lost; the restarted device continues it.
    bool recordPausedByLoss = false;
    ConnectionHelper connections; // node thread only
    // The "Packets lost" marks, at most one a second; the timer (child of the engine, node
    // thread, made with the first loss) writes a held sum when no later loss does.
    PacketLossMarks lossMarks;
    QTimer *lossMarkTimer = nullptr;

    // Search.
    QPointer<DeviceDiscovery> discovery; // lives on the GUI thread; not owned
    // Runs the next search for a lost device after a discovery could not run (no adapter, an
    // error); child of the engine, node thread, made when first needed.
    QTimer *searchRetryTimer = nullptr;
    ConnectionHelper discoveryConnections;
    DeviceFactory factory;
    GeneratorVirtualDevice *generator = nullptr; // child of the engine, made once
    EDFVirtualDevice *edfPlayer = nullptr; // child of the engine, kept while its path stays
    QPointer<VirtualDevicesSettings> virtualSettings; // not owned
    ConnectionHelper settingsConnections;

    std::atomic<bool> started {false};
    std::atomic<bool> searching {false};
};
