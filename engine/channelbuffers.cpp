/*
 * Keeps one SampleRing per channel in five vectors and fills them from blocks: storeDevice writes
 * the device rings, and storeMontage writes the raw and filtered montage rings and, when grabbing,
 * the two collections. The reset calls size the vectors, and fits confirms that storeMontage's
 * unchecked indexing stays within them. The getters copy each ring into a list, and take passes
 * each collection ring through SampleRing::take.
 */
#include "engine/channelbuffers.h"

#include <algorithm>

void ChannelBuffers::resetMontage(qsizetype montageCount)
{
    // A negative count clamps to 0, giving empty vectors instead of a huge size_t.
    const size_t count = size_t(std::max<qsizetype>(montageCount, 0));
    m_filtered.assign(count, SampleRing());
    m_grabbedFiltered.assign(count, SampleRing());
    m_grabbedOriginal.assign(count, SampleRing());
    // A special montage built by a rebuild may change the channel count: the pipeline must never
    // index past the raw rings.
    if (m_raw.size() != count)
        m_raw.resize(count);
}

void ChannelBuffers::resetRawMontage(qsizetype montageCount)
{
    m_raw.assign(size_t(std::max<qsizetype>(montageCount, 0)), SampleRing());
}

void ChannelBuffers::resetDevice(qsizetype deviceCount)
{
    m_rawDevice.assign(size_t(std::max<qsizetype>(deviceCount, 0)), SampleRing());
}

bool ChannelBuffers::fits(qsizetype montageCount) const
{
    // A negative montageCount converts to a huge size_t, so fits returns false.
    const size_t count = size_t(montageCount);
    return m_raw.size() == count && m_filtered.size() == count && m_grabbedFiltered.size() == count
        && m_grabbedOriginal.size() == count;
}

void ChannelBuffers::storeDevice(const ChannelBlock &device, qsizetype cap)
{
    // Stores only as many channels as both the block and the rings have, so a wider block loses
    // its extra channels.
    const qsizetype count = std::min(device.channels(), qsizetype(m_rawDevice.size()));
    for (qsizetype i = 0; i < count; ++i)
        m_rawDevice[size_t(i)].append(device.channel(i), device.samples(), cap);
}

void ChannelBuffers::storeMontage(
    const ChannelBlock &raw, const ChannelBlock &filtered, qsizetype cap, bool grab)
{
    const qsizetype n = raw.samples();
    // Indexes every ring by raw's channel count without checks, so the caller must first confirm
    // fits for that count.
    for (qsizetype u = 0; u < raw.channels(); ++u) {
        m_raw[size_t(u)].append(raw.channel(u), n, cap);
        m_filtered[size_t(u)].append(filtered.channel(u), n, cap);
        if (grab) {
            m_grabbedFiltered[size_t(u)].append(filtered.channel(u), n, cap);
            m_grabbedOriginal[size_t(u)].append(raw.channel(u), n, cap);
        }
    }
}

QList<QList<float>> ChannelBuffers::listsOf(const std::vector<SampleRing> &rings)
{
    QList<QList<float>> lists;
    lists.reserve(qsizetype(rings.size()));
    for (const SampleRing &ring : rings)
        lists.append(ring.toList());
    return lists;
}

QList<QList<float>> ChannelBuffers::take(std::vector<SampleRing> &rings)
{
    QList<QList<float>> taken;
    taken.reserve(qsizetype(rings.size()));
    for (SampleRing &ring : rings)
        taken.append(ring.take());
    return taken;
}
