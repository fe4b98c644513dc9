/*
 * Sets the montage's channels from the engine's filter settings and derives montage channels from
 * device blocks. applyFilterSettings writes fixed channels for two recognised devices and the
 * engine's settings into every channel of any other device. derive copies each channel's source,
 * subtracts its reference, scales and offsets it, then hands it to the output guard. The guard is
 * re-sized through reset() whenever its channel count no longer matches the montage.
 */
#include "engine/montagestage.h"

#include <algorithm>

namespace {

// Both tests must hold: a one-channel device of another name, or this name with more channels,
// gets the engine's settings.
bool isEmgSensor(const DeviceInfo &info)
{
    return info.name.startsWith(QLatin1String("TENDRIX")) && info.channelCount == 1;
}

MontageChannel beltEcgChannel(double bsf)
{
    return MontageChannel(QStringLiteral("ECG"), 0, -1, 70, 0.3, bsf, 1, 1, 0);
}

MontageChannel beltOmegaChannel(double bsf)
{
    return MontageChannel(QStringLiteral("Omega"), 1, -1, 1, 0, bsf, 1, 0.05, 0);
}

} // namespace

bool MontageStage::isTwoChannelBelt(const DeviceInfo &info)
{
    return info.name.startsWith(QLatin1String("Kinbrel-2")) && info.channelCount == 2;
}

QList<MontageChannel> MontageStage::beltMontage(double bsf)
{
    return {beltEcgChannel(bsf), beltOmegaChannel(bsf)};
}

void MontageStage::applyFilterSettings(const DeviceInfo &device, const EngineFilters &filters)
{
    // An empty montage has nothing to overwrite: only the belt gets channels built, and any other
    // device keeps zero channels, so derive() then yields an empty block.
    if (channels.isEmpty()) {
        if (isTwoChannelBelt(device))
            channels = beltMontage(filters.bsf);
        return;
    }
    if (isTwoChannelBelt(device)) {
        // A montage given with fewer channels keeps its count: only existing channels change.
        channels[0] = beltEcgChannel(filters.bsf);
        if (channels.size() > 1)
            channels[1] = beltOmegaChannel(filters.bsf);
    } else if (isEmgSensor(device)) {
        // Only the first channel is replaced; further channels keep their settings. channels is
        // not empty here, because of the early return above.
        channels[0] = MontageChannel(QStringLiteral("EMG"), 0, -1, 0, 1, 0, 1, 1, 0);
    } else {
        for (MontageChannel &channel : channels) {
            channel.lpf = filters.lpf;
            channel.hpf = filters.hpf;
            channel.bsf = filters.bsf;
            channel.bsf2 = filters.bsf2;
            channel.lpfOrder = filters.lpfOrder;
            channel.hpfOrder = filters.hpfOrder;
        }
    }
}

QStringList MontageStage::names() const
{
    QStringList list;
    list.reserve(channels.size());
    for (const MontageChannel &channel : channels)
        list.append(channel.name);
    return list;
}

int MontageStage::indexOf(const QString &name) const
{
    for (qsizetype i = 0; i < channels.size(); ++i) {
        // With duplicate names the lowest index wins, e.g. "ecg" finds the first "ECG".
        if (channels.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void MontageStage::derive(const ChannelBlock &device, ChannelBlock &out)
{
    const qsizetype n = device.samples();
    const qsizetype sources = device.channels();
    out.resize(channels.size(), n);
    // The guard keeps history per channel index; resizing it before any apply() or passed() keeps
    // index u within that history after the montage grew or shrank.
    if (m_guard.channels() != channels.size())
        reset();
    for (qsizetype u = 0; u < channels.size(); ++u) {
        const MontageChannel &mc = channels.at(u);
        float *p = out.channel(u);
        // Such a channel is silent and bypasses the guard, e.g. sourceIndex 3 on a two-channel
        // device.
        if (mc.sourceIndex < 0 || mc.sourceIndex >= sources) {
            std::fill_n(p, n, 0.0f);
            continue;
        }
        copySamples(device.channel(mc.sourceIndex), n, p);
        const bool referenced = mc.referenceIndex >= 0 && mc.referenceIndex < sources;
        if (!referenced && mc.scale == 1.0 && mc.offset == 0.0) {
            // A plain copy of a device channel, which the input guard has already kept finite
            // and bounded: guarding it again would change nothing but the last sample kept.
            m_guard.passed(u, p, n);
            continue;
        }
        // Scale and offset only when they change something: the samples stay bit-identical
        // otherwise.
        if (referenced) {
            const float *r = device.channel(mc.referenceIndex);
            for (qsizetype k = 0; k < n; ++k)
                p[k] -= r[k];
        }
        if (mc.scale != 1.0) {
            // The arithmetic is in single precision, so a scale such as 0.05 is first rounded to
            // the nearest float.
            const float scale = float(mc.scale);
            for (qsizetype k = 0; k < n; ++k)
                p[k] *= scale;
        }
        if (mc.offset != 0.0) {
            const float offset = float(mc.offset);
            for (qsizetype k = 0; k < n; ++k)
                p[k] += offset;
        }
        // Guarded after the offset, so the bound holds for the final value, not just the scaled
        // one.
        m_guard.apply(u, p, n);
    }
}
