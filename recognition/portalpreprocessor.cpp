/*
 * Turns one window into one feature row: each non-empty channel loses its mean, gets its amplitude
 * spectrum at the sampling rate, and contributes only the bins from lowHz up to but below highHz,
 * appended in channel order. Working lists are cleared per call rather than reallocated.
 */
#include "recognition/portalpreprocessor.h"

#include "recognition/freqspace.h"
#include "recognition/utilities.h"

#include <QMetaType>

namespace {
constexpr qsizetype WorkingCapacity = 16384;
}

PortalPreprocessor::PortalPreprocessor(float lowHz, float highHz, int mode, QObject *parent)
    : Preprocessor(parent)
    , m_lowHz(lowHz)
    , m_highHz(highHz)
    , m_mode(mode)
{
    qRegisterMetaType<PortalPreprocessor::PortalMode>();
    m_features.reserve(WorkingCapacity);
    m_frequencies.reserve(WorkingCapacity);
    m_channel.reserve(WorkingCapacity);
    m_amplitudes.reserve(WorkingCapacity);
    m_complexIn.reserve(WorkingCapacity);
    m_complexOut.reserve(WorkingCapacity);
}

FloatMatrix PortalPreprocessor::process(const FloatMatrix &window)
{
    m_features.clear();
    m_frequencies.clear();
    m_amplitudes.clear();
    for (const QList<float> &samples : window) {
        if (samples.isEmpty())
            continue;
        m_channel.clear();
        m_channel.append(samples);
        // Removing the mean first keeps a constant offset from filling the lowest bin.
        utilities::subtract(m_channel, utilities::mean(m_channel));
        freqspace::amplitudeSpectrum(m_channel, 0.0f, m_samplingRate, m_frequencies, m_amplitudes,
            m_complexIn, m_complexOut, freqspace::Hann);
        // With ascending frequencies, first ends one past the last bin below lowHz and last at the
        // last bin below highHz; with bins 0,1,2,3,4 Hz, lowHz 1 and highHz 3 this keeps bins 1
        // and 2.
        qsizetype first = 0;
        qsizetype last = -1;
        for (qsizetype i = 0; i < m_frequencies.size(); ++i) {
            if (m_frequencies.at(i) < m_lowHz)
                first = i + 1;
            if (m_frequencies.at(i) < m_highHz)
                last = i;
        }
        for (qsizetype i = first; i <= last; ++i)
            m_features.append(m_amplitudes.at(i));
    }
    return FloatMatrix {m_features};
}
