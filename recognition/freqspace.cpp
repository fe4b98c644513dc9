/*
 * Turns a block of samples into a one-sided amplitude spectrum. amplitudeSpectrum prepares the
 * samples in place, zero-pads them into the caller's complex work list, passes them to fft, and
 * reads the first L/2 + 1 bins against the axis built by frequencyAxis.
 */
#include "recognition/freqspace.h"

#include "signal/spectrumanalyzer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void freqspace::amplitudeSpectrum(QList<float> &x, float taper, int fs, QList<float> &frequencies,
    QList<float> &amplitudes, QList<std::complex<float>> &complexIn,
    QList<std::complex<float>> &complexOut, int windowType)
{
    const qsizetype m = x.size();
    if (m == 0)
        return;
    float total = 0;
    for (float value : std::as_const(x))
        total += value;
    const float mean = total / float(m);
    for (float &value : x)
        value -= mean;

    taper = std::clamp(taper, 0.0f, 0.5f);
    // edge samples are weighted, half at each end: m = 100 and taper 0.1 give edge 20, so indices
    // 0-9 get the rising half of the window and 90-99 the falling half.
    const int edge = int(2 * float(m) * taper);
    const float scale = 2 * taper + 1;
    if (edge <= m && (windowType == Hann || windowType == Hamming)) {
        for (int j = 0; j < edge; ++j) {
            const double c = std::cos(2 * std::numbers::pi * j / edge);
            const float weight = windowType == Hann ? float((1 - c) * 0.5) : float(0.54 - 0.46 * c);
            const qsizetype at = j < edge / 2 ? j : m - (edge - j);
            x[at] *= weight;
        }
    }
    for (float &value : x)
        value *= scale;

    // 100 samples give L = 128; the entries of complexIn beyond m stay zero after the resize.
    const int length = 1 << int(std::ceil(std::log(double(m)) / std::log(2.0)));
    frequencyAxis(length, float(fs), frequencies);
    complexIn.clear();
    complexOut.clear();
    complexIn.resize(length);
    for (qsizetype i = 0; i < m; ++i)
        complexIn[i] = {x.at(i), 0.0f};
    complexOut.resize(length);
    fft(length, complexIn, complexOut);
    amplitudes.resize(frequencies.size());
    for (qsizetype i = 0; i < amplitudes.size(); ++i)
        amplitudes[i] = 2 * std::abs(complexOut.at(i)) / float(m);
}

void freqspace::fft(int n, QList<std::complex<float>> &input, QList<std::complex<float>> &output)
{
    if (n <= 0 || input.size() < n || output.size() < n)
        return;
    // The same recursive radix-2 transform as the engine's spectra.
    SpectrumAnalyzer::fft(n, input.data(), output.data());
}

void freqspace::frequencyAxis(int n, float fs, QList<float> &list)
{
    const int half = n / 2;
    if (list.size() != half + 1)
        list.resize(half + 1);
    for (int i = 0; i <= half; ++i)
        list[i] = half == 0 ? 0.0f : fs * 0.5f * float(i) / float(half);
}
