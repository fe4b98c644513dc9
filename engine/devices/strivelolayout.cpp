/*
 * Maps a device's advertised name to its layout (channel names, sampling rate, type, impedance
 * support and displayed name) and builds the start record for a rate. fromAdvertisedName starts
 * from the 16-channel defaults and overrides them in at most one branch, chosen by the first match
 * among the renamed belt, the 21-channel prefix, the EMG sensor and the ECG serial list.
 * capabilityByDeviceName is a coarser, case-sensitive substring test that returns an empty
 * capability for other names.
 */
#include "engine/devices/strivelolayout.h"

const QList<QString> StriveloLayout::SV_ChanNames16 {QStringLiteral("Fp1"), QStringLiteral("Fp2"),
    QStringLiteral("F3"), QStringLiteral("F4"), QStringLiteral("C3"), QStringLiteral("C4"),
    QStringLiteral("P3"), QStringLiteral("P4"), QStringLiteral("O1"), QStringLiteral("O2"),
    QStringLiteral("T7"), QStringLiteral("T8"), QStringLiteral("Fz"), QStringLiteral("Cz"),
    QStringLiteral("Pz"), QStringLiteral("Aux")};

const QList<QString> StriveloLayout::SV_ChanNames21 {QStringLiteral("Fp1"), QStringLiteral("Fp2"),
    QStringLiteral("F3"), QStringLiteral("F4"), QStringLiteral("C3"), QStringLiteral("C4"),
    QStringLiteral("P3"), QStringLiteral("P4"), QStringLiteral("O1"), QStringLiteral("O2"),
    QStringLiteral("F7"), QStringLiteral("F8"), QStringLiteral("T3"), QStringLiteral("T4"),
    QStringLiteral("T5"), QStringLiteral("T6"), QStringLiteral("A1"), QStringLiteral("A2"),
    QStringLiteral("Fz"), QStringLiteral("Cz"), QStringLiteral("Pz")};

const QList<QString> StriveloLayout::SV_ChanNames1 {QStringLiteral("ECG")};

namespace {
const QString renamedBelt = QStringLiteral("SV2-EEG16-1024");
const QString beltPrefix = QStringLiteral("SV2-EEG16-");
} // namespace

const QList<QString> &StriveloLayout::ValidNames()
{
    static const QList<QString> names {QStringLiteral("SV2"), QStringLiteral("TENDRIX")};
    return names;
}

bool StriveloLayout::isStriveloName(const QString &name)
{
    // Prefix match ignoring case, so a name such as "sv2-x" is accepted.
    for (const QString &prefix : ValidNames()) {
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

const QList<QString> &StriveloLayout::EcgSerials()
{
    // A function-local static is built once, on first use: 2 + 6 + 10 = 18 names, such as
    // "SV2-EEG16-1106".
    static const QList<QString> serials = [] {
        QList<int> numbers {1033, 1086};
        for (int n = 1106; n <= 1111; ++n)
            numbers.append(n);
        for (int n = 1162; n <= 1171; ++n)
            numbers.append(n);
        QList<QString> names;
        for (int n : numbers)
            names.append(beltPrefix + QString::number(n));
        return names;
    }();
    return serials;
}

StriveloLayout StriveloLayout::fromAdvertisedName(const QString &advertisedName)
{
    StriveloLayout layout;
    layout.name = advertisedName;
    layout.publicName = advertisedName;
    layout.channelNames = SV_ChanNames16;
    // Exact, case-sensitive match tested first, so this name gets none of the later branches; it
    // keeps 16 channels and the default rate.
    if (advertisedName == renamedBelt) {
        layout.publicName = QStringLiteral("OV16-Cap (0001)");
        layout.hasImpedance = false;
    } else if (advertisedName.startsWith(u"SV2-EEG21-", Qt::CaseInsensitive)) {
        layout.channelNames = SV_ChanNames21;
        layout.samplingRate = 250;
    } else if (advertisedName.startsWith(u"TENDRIX", Qt::CaseInsensitive)) {
        layout.type = TypeTendrix;
        layout.channelNames = {QStringLiteral("EMG")};
        layout.samplingRate = 1000;
    } else if (EcgSerials().contains(advertisedName, Qt::CaseInsensitive)) {
        // Case-sensitive on purpose: a lower-case advertised name keeps its own spelling.
        layout.publicName.replace(beltPrefix, QStringLiteral("KIB-"));
        // For example, "SV2-EEG16-1106" is shown as "KIB-1106" and gets one ECG channel at 1000
        // Hz.
        layout.channelNames = SV_ChanNames1;
        layout.samplingRate = 1000;
    }
    return layout;
}

QByteArray StriveloLayout::startRecord(int rate) const
{
    // The rate is normalised before any branch. A one-channel layout passes true so that the
    // shared 16-channel settings build the ECG record.
    const int normalized = StriveloRates::normalizedRate(rate);
    if (type == TypeTendrix)
        return TendrixSettings::forAcquisition(normalized).toBytes();
    if (channelCount() == 21)
        return StriveloSettings21::forAcquisition(normalized).toBytes();
    return StriveloSettings::forAcquisition(normalized, channelCount() == 1).toBytes();
}

DeviceCapability StriveloLayout::capabilityByDeviceName(const QString &name)
{
    DeviceCapability capability;
    // Case-sensitive, unlike fromAdvertisedName. TENDRIX is tested first, so a name containing
    // both gives the EMG capability. A 21-channel belt name gets the 16-channel names at 1000 Hz,
    // since only "SV2" is tested.
    if (name.contains(u"TENDRIX")) {
        capability.channelNames = {QStringLiteral("EMG")};
        capability.samplingRate = 1000;
        capability.deviceType = QStringLiteral("TENDRIX");
    } else if (name.contains(u"SV2")) {
        capability.channelNames = SV_ChanNames16;
        capability.samplingRate = 1000;
        capability.deviceType = QStringLiteral("Strivelo");
    }
    return capability;
}
