#pragma once

#include "engine/channelblock.h"
#include "engine/samplering.h"

#include <QList>

#include <vector>

// The engine's rolling buffers (raw device channels, raw and filtered montage channels) and the
// data-grab collections of montage samples, one ring per channel. Each append keeps at most a
// cap of samples per channel (the device rate times the storage time); once the rings are full,
// storing a block allocates nothing. Not thread-safe: the engine uses it under its lock; what
// the getters return has storage of its own.
class ChannelBuffers
{
public:
    // Empties the montage-channel rings and sizes them for montageCount channels; the raw
    // montage rings keep their samples when their count already fits.
    void resetMontage(qsizetype montageCount);
    // Empties the raw montage rings (a new device).
    void resetRawMontage(qsizetype montageCount);
    // Empties the device-channel rings and sizes them for deviceCount channels.
    void resetDevice(qsizetype deviceCount);
    // True when every montage-channel ring exists for montageCount channels.
    bool fits(qsizetype montageCount) const;

    // Appends the device block's first channels (as many as there are rings).
    void storeDevice(const ChannelBlock &device, qsizetype cap);
    // Appends the unfiltered and filtered montage channels; with grab, to the collections too.
    void storeMontage(
        const ChannelBlock &raw, const ChannelBlock &filtered, qsizetype cap, bool grab);

    QList<QList<float>> rawDeviceData() const { return listsOf(m_rawDevice); }
    QList<QList<float>> rawData() const { return listsOf(m_raw); }
    QList<QList<float>> filteredData() const { return listsOf(m_filtered); }
    // The collected samples since the last take, one list per montage channel; the collections
    // are left empty.
    QList<QList<float>> takeGrabbedFiltered() { return take(m_grabbedFiltered); }
    QList<QList<float>> takeGrabbedOriginal() { return take(m_grabbedOriginal); }

private:
    static QList<QList<float>> listsOf(const std::vector<SampleRing> &rings);
    static QList<QList<float>> take(std::vector<SampleRing> &rings);

    std::vector<SampleRing> m_rawDevice;
    std::vector<SampleRing> m_raw;
    std::vector<SampleRing> m_filtered;
    std::vector<SampleRing> m_grabbedFiltered;
    std::vector<SampleRing> m_grabbedOriginal;
};
