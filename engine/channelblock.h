#pragma once

#include <QtGlobal>

#include <cstring>
#include <vector>

// Copies n samples. A block holds a few samples per channel, and the stages copy each channel
// on its own: the common short lengths are copied inline instead of by a call to memcpy.
inline void copySamples(const float *from, qsizetype n, float *to)
{
    switch (n) {
    case 1:
        std::memcpy(to, from, 1 * sizeof(float));
        break;
    case 2:
        std::memcpy(to, from, 2 * sizeof(float));
        break;
    case 3:
        std::memcpy(to, from, 3 * sizeof(float));
        break;
    case 4:
        std::memcpy(to, from, 4 * sizeof(float));
        break;
    default:
        if (n > 0)
            std::memcpy(to, from, size_t(n) * sizeof(float));
        break;
    }
}

// One block of samples for several channels in one contiguous array, channel after channel
// (channel c's samples start at c * samples()). The engine's stages pass blocks in these; the
// storage is kept between blocks, so a block no larger than the biggest seen so far allocates
// nothing. Not thread-safe: owned by one stage and used under the engine lock.
class ChannelBlock
{
public:
    // Makes room for channels x samples values; the values are unspecified afterwards.
    void resize(qsizetype channels, qsizetype samples)
    {
        m_channels = channels > 0 ? channels : 0;
        m_samples = samples > 0 ? samples : 0;
        m_values.resize(size_t(m_channels * m_samples));
    }

    qsizetype channels() const { return m_channels; }
    qsizetype samples() const { return m_samples; }
    float *channel(qsizetype c) { return m_values.data() + c * m_samples; }
    const float *channel(qsizetype c) const { return m_values.data() + c * m_samples; }

private:
    std::vector<float> m_values;
    qsizetype m_channels = 0;
    qsizetype m_samples = 0;
};
