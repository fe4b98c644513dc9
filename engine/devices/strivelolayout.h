#pragma once

#include "engine/devices/devicecapability.h"
#include "engine/devices/strivelorecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What a belt or the EMG sensor is, read from its advertised name: public name, channels,
// sampling rate, signing type and whether it measures impedance. The first matching rule wins:
// "SV2-EEG16-1024" is shown as "OV16-Cap (0001)" and measures no impedance; names starting with
// "SV2-EEG21-" are 21-channel belts at 250 Hz; names starting with "TENDRIX" are the one-channel
// EMG sensor at 1000 Hz; the listed ECG belts are one-channel belts at 1000 Hz shown with "KIB-"
// in place of "SV2-EEG16-"; anything else is a 16-channel belt (rate set by the first start).
// Prefixes and the ECG list are compared ignoring case. A value type; any thread.
struct StriveloLayout
{
    QString name; // the advertised name, also the device's private name
    QString publicName;
    QList<QString> channelNames;
    int samplingRate = 0; // Hz; 0 until a start sets it
    StriveloType type = TypeBelt;
    bool hasImpedance = true;

    int channelCount() const { return int(channelNames.size()); }
    static StriveloLayout fromAdvertisedName(const QString &advertisedName);

    // The unsigned settings record that starting at rate writes (the rate is normalised first:
    // anything but 125, 250, 500 and 1000 Hz becomes 250).
    QByteArray startRecord(int rate) const;

    // A name containing "TENDRIX" gives one channel "EMG" at 1000 Hz, type "TENDRIX"; otherwise
    // one containing "SV2" the 16 belt channels at 1000 Hz, type "Strivelo"; otherwise nothing.
    // Case-sensitive, unlike fromAdvertisedName.
    static DeviceCapability capabilityByDeviceName(const QString &name);
    // "SV2" and "TENDRIX".
    static const QList<QString> &ValidNames();
    // Starts, ignoring case, with one of ValidNames(): a belt or the sensor, not a headset.
    static bool isStriveloName(const QString &name);
    // The advertised names of the one-channel ECG belts.
    static const QList<QString> &EcgSerials();

    static const QList<QString> SV_ChanNames16;
    static const QList<QString> SV_ChanNames21;
    static const QList<QString> SV_ChanNames1;
};
