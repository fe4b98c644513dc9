#pragma once

#include "recognition/preprocessor.h"

#include <QList>

#include <complex>

// The feature extractor of the mental-state recogniser: per channel, the amplitude spectrum of
// the window (freqspace, no taper) cut to the band lowHz <= f < highHz; the bands of all
// channels, joined in channel order, are the features. Equal channel lengths give every channel
// the same number of bins, which the classifier's per-channel grouping relies on.
class PortalPreprocessor : public Preprocessor
{
    Q_OBJECT
public:
    // One feature group, or one group per channel (the classifier's choice).
    enum PortalMode { CanyonKnn = 0, CanyonKnnIndepChan = 1 };
    Q_ENUM(PortalMode)

    // Band limits in Hz; mode is stored only.
    PortalPreprocessor(float lowHz, float highHz, int mode, QObject *parent = nullptr);

    FloatMatrix process(const FloatMatrix &window) override;

    float lowHz() const { return m_lowHz; }
    float highHz() const { return m_highHz; }
    int mode() const { return m_mode; }

private:
    float m_lowHz = 0;
    float m_highHz = 0;
    int m_mode = CanyonKnn;
    // Working lists, kept so that windows up to 16384 samples run without reallocation.
    QList<float> m_features;
    QList<float> m_frequencies;
    QList<float> m_channel;
    QList<float> m_amplitudes;
    QList<std::complex<float>> m_complexIn;
    QList<std::complex<float>> m_complexOut;
};
