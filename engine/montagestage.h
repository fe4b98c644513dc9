#pragma once

#include "engine/channelblock.h"
#include "engine/sampleguard.h"
#include "signal/signaltypes.h"

#include <QList>
#include <QStringList>

// The montage of one engine: its derived channels and the special montages of the belt and the
// EMG sensor. derive() turns a device block into montage channels (source minus reference, then
// scale, then offset). Not thread-safe: the engine uses it under its lock.
class MontageStage
{
public:
    // The engine's own filter settings, written into every channel of an ordinary montage.
    struct EngineFilters
    {
        float lpf = 0;
        float hpf = 0;
        float bsf = 0;
        float bsf2 = 0;
        int lpfOrder = 4;
        int hpfOrder = 4;
    };

    // The channels, in montage order; the engine reads and edits them directly.
    QList<MontageChannel> channels;

    // The two-channel belt ("Kinbrel-2...", two channels) and its fixed montage ECG, Omega.
    static bool isTwoChannelBelt(const DeviceInfo &info);
    static QList<MontageChannel> beltMontage(double bsf);
    // Writes the filter settings into the montage: the belt's and the EMG sensor's fixed channels
    // for those devices, the engine's settings for every other device. An empty montage becomes
    // the belt montage for the belt and stays empty otherwise.
    void applyFilterSettings(const DeviceInfo &device, const EngineFilters &filters);

    QStringList names() const;
    // First channel whose name equals name ignoring case; -1 when none.
    int indexOf(const QString &name) const;

    // Clears the history of the output guard; called whenever the montage is rebuilt.
    void reset() { m_guard.reset(channels.size()); }
    // Derives every montage channel from device (one channel per device channel, as the input
    // guard leaves them: finite and within SampleGuard::Limit; a plain copy is not guarded
    // again): out gets channels.size() channels of device.samples() samples. A source outside the
    // device's channels gives zeros, a reference outside it no subtraction. The output is kept
    // finite and bounded (see SampleGuard): a huge scale or offset cannot publish infinity.
    void derive(const ChannelBlock &device, ChannelBlock &out);

private:
    SampleGuard m_guard;
};
