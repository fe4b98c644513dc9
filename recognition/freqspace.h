#pragma once

#include <QList>

#include <complex>

// Amplitude spectra of the recogniser's feature extraction: mean removed, optional edge taper,
// zero-padded to a power of two, recursive radix-2 FFT. Stateless; any thread.
class freqspace
{
public:
    enum SmoothingWindowType { Hann = 0, Hamming = 1 };

    // x (m samples, changed in place: centred, tapered, scaled) -> frequencies (Hz) and
    // amplitudes 2|X_i| / m of the L/2 + 1 bins, L the smallest power of two not below m.
    // taper is the tapered share of the signal, clamped to [0, 0.5]; with 0 (as the recogniser
    // uses it) x is only centred. complexIn and complexOut are work lists kept by the caller so
    // that repeated calls do not allocate. m = 0 changes nothing.
    static void amplitudeSpectrum(QList<float> &x, float taper, int fs, QList<float> &frequencies,
        QList<float> &amplitudes, QList<std::complex<float>> &complexIn,
        QList<std::complex<float>> &complexOut, int windowType);
    // Unnormalised forward DFT of n values (n a power of two, both lists at least n long).
    static void fft(int n, QList<std::complex<float>> &input, QList<std::complex<float>> &output);
    // n/2 + 1 frequencies fs * 0.5 * i / (n/2), spaced fs / n.
    static void frequencyAxis(int n, float fs, QList<float> &list);
};
