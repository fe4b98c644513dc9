#pragma once

#include <QtGlobal>

#include <vector>

// Keeps every sample the engine publishes finite and bounded. A non-finite sample becomes the
// last finite sample of its channel (0 before the first), as the filters do with their input;
// a magnitude above Limit is clamped to it. The limit lies far beyond any voltage an electrode
// delivers (1 kV in microvolts) and keeps the squares and sums of a spectrum window finite in
// single precision, so a source sending 1e38 cannot make spectra, rhythm shares or indices
// infinite. Not thread-safe: owned by one stage and used under the engine lock.
class SampleGuard
{
public:
    static constexpr float Limit = 1e9f; // microvolts

    // One channel of history per guarded channel, all at rest (last finite sample 0).
    void reset(qsizetype channels)
    {
        m_lastFinite.assign(size_t(channels > 0 ? channels : 0), 0.0f);
    }
    qsizetype channels() const { return qsizetype(m_lastFinite.size()); }

    // Fixes count samples of channel in place; channel must be below channels().
    void apply(qsizetype channel, float *samples, qsizetype count)
    {
        float &last = m_lastFinite[size_t(channel)];
        for (qsizetype k = 0; k < count; ++k) {
            float x = samples[k];
            if (x != x || x - x != 0) // NaN or infinite, without a call per sample
                x = last;
            else if (x > Limit)
                x = Limit;
            else if (x < -Limit)
                x = -Limit;
            last = x;
            samples[k] = x;
        }
    }

    // Records samples that are known to pass unchanged (already guarded): only the channel's
    // last finite sample follows them, which is all apply() would change.
    void passed(qsizetype channel, const float *samples, qsizetype count)
    {
        if (count > 0)
            m_lastFinite[size_t(channel)] = samples[count - 1];
    }

private:
    std::vector<float> m_lastFinite;
};
