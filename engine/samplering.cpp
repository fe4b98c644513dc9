#include "engine/samplering.h"

#include "engine/channelblock.h"

#include <algorithm>
#include <cstring>

void SampleRing::append(const float *samples, qsizetype count, qsizetype limit)
{
    if (limit <= 0) {
        clear();
        m_limit = 0;
        return;
    }
    if (limit != m_limit)
        reshape(limit);
    if (count <= 0)
        return;
    if (count >= limit) {
        // The block alone fills the buffer.
        m_data.assign(samples + (count - limit), samples + count);
        m_head = 0;
        return;
    }
    // Filling: grow until the limit is reached.
    const qsizetype room = limit - size();
    if (room > 0) {
        const qsizetype filled = std::min(room, count);
        m_data.insert(m_data.end(), samples, samples + filled);
        samples += filled;
        count -= filled;
    }
    // Full: the block overwrites the oldest samples, wrapping at the end. The engine writes a few
    // samples to each of many rings per block: the line the next blocks write to is fetched
    // ahead, so that the write does not wait for memory.
    __builtin_prefetch(m_data.data() + std::min(m_head + 32, limit - 1), 1);
    while (count > 0) {
        const qsizetype chunk = std::min(count, limit - m_head);
        copySamples(samples, chunk, m_data.data() + m_head);
        m_head += chunk;
        if (m_head == limit)
            m_head = 0;
        samples += chunk;
        count -= chunk;
    }
}

void SampleRing::clear()
{
    m_data.clear();
    m_head = 0;
}

QList<float> SampleRing::toList() const
{
    if (m_data.empty())
        return {};
    QList<float> list(size());
    float *out = list.data();
    const qsizetype newer = size() - m_head; // from the oldest sample to the end of the array
    std::memcpy(out, m_data.data() + m_head, size_t(newer) * sizeof(float));
    std::memcpy(out + newer, m_data.data(), size_t(m_head) * sizeof(float));
    return list;
}

QList<float> SampleRing::take()
{
    QList<float> list = toList();
    clear();
    return list;
}

void SampleRing::reshape(qsizetype limit)
{
    if (isWrapped())
        std::rotate(m_data.begin(), m_data.begin() + m_head, m_data.end());
    m_head = 0;
    if (size() > limit)
        m_data.erase(m_data.begin(), m_data.begin() + (size() - limit));
    // Room for the whole limit at once: growing like a vector copied every ring of the engine in
    // the same block, several times while they filled. The system provides the pages as the
    // samples reach them.
    m_data.reserve(size_t(limit));
    m_limit = limit;
}
