#pragma once

#include "signal/signaltypes.h"
#include "signal/spectrumkernels.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

#include <complex>
#include <memory>

class RealFft;

// Turns the filtered samples of one channel into amplitude spectra over a sliding window (one
// spectrum every window step) and, for every spectrum, into the share in percent of each named
// frequency band. Frequencies in Hz, window and step in seconds, amplitudes in the signal's
// unit (a sine of amplitude A reads A at its frequency).
// No locks: the engine feeds and reads its analysers on its node thread; parameter changes from
// another thread must be serialised with that by the caller. Signals are emitted on the thread
// that calls addDataSample / calculateSpectrum.
class SpectrumAnalyzer : public QObject
{
    Q_OBJECT
public:
    explicit SpectrumAnalyzer(QObject *parent = nullptr);
    ~SpectrumAnalyzer() override;

    void setChannelName(const QString &name);
    QString channelName() const { return m_channelName; }

    // Every setter below and addRhythm empty the sample buffer and restart the window.
    void setDataFrequency(float hz); // below 0 -> 0
    void setWindowSize(float seconds); // below 0.1 -> 0.1
    void setWindowStep(float seconds); // below 0.01 -> 0.01
    void setSmoothingWindowPercent(float percent); // taper length, clamped to [0, 50]
    void addRhythm(const SpectrumRhythm &rhythm);
    void addRhythm(const QString &name, float low, float high);
    // Keeps the amplitudes of every band's bins of the last spectrum (for the band frequency
    // operations); off by default.
    void setOutputRhythmsValues(bool output);

    float getWindowSize() const { return m_windowSize; }
    float getWindowStep() const { return m_windowStep; }
    float getSmoothingWindowPercent() const { return m_smoothingPercent; }
    QList<float> getFrequencies() const { return m_frequencies; }
    float getFrequencyStep() const; // frequency of the second bin; 0 with fewer than two bins
    QList<float> getLastSpectrum() const { return m_lastSpectrum; }
    QMap<QString, float> getLastRhythms() const { return m_lastRhythms; }
    QMap<QString, QList<float>> getLastRhythmsValues() const { return m_lastRhythmValues; }

    int windowSamples() const { return m_windowSamples; }
    int stepSamples() const { return m_stepSamples; }
    int fftLength() const { return m_fftLength; }
    double windowGain() const { return m_windowGain; }
    int bufferedSamples() const { return int(m_buffer.size()); }
    QList<QPair<int, int>> rhythmBins() const { return m_rhythmBins; }

    // Appends the samples and computes the spectrum of every full window, windows starting one
    // step apart. Returns the last spectrum computed by this call, or an empty list when the
    // window has not filled. Each window emits spectrumRhythmsCalculated (from
    // calculateSpectrum), then spectrumCalculated. At most one window minus one sample stays
    // buffered, however large the blocks; without a window length nothing is kept.
    QList<float> addDataSample(const QList<float> &samples);
    // Spectrum of one window of exactly windowSamples() values (anything else: an empty list
    // and an empty last spectrum): mean removed, both ends tapered, zero-padded to the FFT
    // length; value k = 2 |X_k| / window length, for the frequencies of getFrequencies().
    QList<float> calculateSpectrum(QList<float> window);
    // Band shares in percent of the spectrum's total by band name, plus "sum" = the total;
    // empty for a flat spectrum or when the bands do not fit the spectrum.
    QMap<QString, float> calculateRhythms(const QList<float> &spectrum);
    // Share (0..1) of the band [lower, upper) Hz in the last spectrum's total; 0 without one.
    float calculateCustomRhythm(float lower, float upper);
    // Over the kept bin values of the named band (case-sensitive; needs
    // setOutputRhythmsValues(true)); 0 when the band or its values are missing.
    float calcMaximumDominantFrequency(const QString &rhythmName, double step = 0);
    float calcWeightedAverageFrequency(const QString &rhythmName);

    // Smallest power of two not below samples (0 for no samples); fs is not used.
    static int CalcSpectrumNFFT(float fs, int samples);
    // FFT length / 2 + 1 frequencies k * fs / FFT length.
    static QList<float> CalcSpectrumFrequencies(float fs, int samples);
    static float CalcSpectrumFrequenciesStep(float fs, int samples);
    static float CalcSpectrumFrequenciesStepFromNFFT(float fs, int n);
    // Resizes complex to max(n, samples) values: sample i as the real part of value i, zeros
    // elsewhere.
    static void ConvertDataForFFt(
        int n, const QList<float> &samples, QList<std::complex<float>> *complex);
    // Recursive radix-2 decimation-in-time DFT of n values (a power of two); input and output
    // may be the same array. Other n: output is left unchanged.
    static void fft(int n, std::complex<float> *input, std::complex<float> *output);
    // w = e^(-2 pi i k / n), exactly (1, 0) when k is a multiple of n.
    static void make_w(int k, int n, std::complex<float> &w);

signals:
    void spectrumCalculated(QList<float> values);
    void spectrumRhythmsCalculated(QMap<QString, float> rhythms);

protected:
    void refreshData();
    void rebuildRhythms();
    QPair<int, int> rhythmArrayIndexes(float lower, float upper);

private:
    // The named band's values of the last spectrum, its first bin and how many of its values
    // have a frequency; count 0 for an unknown band.
    struct BandValues
    {
        QList<float> values;
        int firstBin = 0;
        qsizetype count = 0;
    };
    BandValues lastBandValues(const QString &rhythmName) const;
    void computeTaper(int windowLength, int taperLength);
    // calculateSpectrum over size values at values (read before any signal is emitted).
    QList<float> computeSpectrum(const float *values, qsizetype size);
    void buildShareLayout(qsizetype bins);
    // The band shares of the spectrum into m_shareValues (in the order of m_shareLayout), with
    // the spectrum's total already known; false when there are none.
    bool computeShares(const QList<float> &spectrum, float total);
    QMap<QString, float> sharesAsNewMap() const;
    // m_lastRhythms from the spectrum, written in place when possible.
    void updateLastRhythms(const QList<float> &spectrum, float total);
    static void fftRecursive(int n, std::complex<float> *data);

    QString m_channelName;
    QList<SpectrumRhythm> m_rhythms;
    QList<QPair<int, int>> m_rhythmBins; // first bin, end bin (exclusive)
    QList<int> m_rhythmNameOrder; // band indexes sorted by name
    // The keys of m_lastRhythms, in order, and its entries, to write its values in place.
    QList<const QString *> m_lastRhythmsKeys;
    QList<QMap<QString, float>::iterator> m_lastRhythmsEntries;
    struct ShareSlot
    {
        int band; // index into m_rhythms; -1 for "sum"
        const QString *key;
    };
    QList<ShareSlot> m_shareLayout; // the entries of the band map, in key order
    QList<SpectrumKernels::Range> m_shareBins; // their bins (none for "sum"), in the same order
    QList<const QString *> m_shareLayoutKeys;
    qsizetype m_shareLayoutBins = -1; // spectrum length the layout was made for
    QList<float> m_shareValues;
    const QString m_sumKey = QStringLiteral("sum");
    // The band calculateCustomRhythm looked up last; valid until the band bins are rebuilt.
    struct CustomBand
    {
        float lower = 0;
        float upper = 0;
        QPair<int, int> bins;
        bool valid = false;
    };
    CustomBand m_customBand;
    int m_lowestBin = 0;
    int m_highestBin = 0;
    QList<float> m_frequencies;
    QList<float> m_buffer;
    QMap<QString, float> m_lastRhythms;
    QMap<QString, QList<float>> m_lastRhythmValues;
    QList<float> m_lastSpectrum;
    float m_lastTotal = 0;
    float m_samplingRate = 0;
    float m_windowSize = 0;
    int m_windowSamples = 0;
    float m_windowStep = 0;
    float m_smoothingPercent = 0;
    int m_stepSamples = 0;
    double m_windowGain = 0;
    int m_fftLength = 0;
    bool m_outputRhythmValues = false;
    bool m_taperStale = true;
    QList<float> m_taper; // the weights are single-precision values
    // Samples still to skip before the next window when the step is longer than the window.
    qsizetype m_pendingSkip = 0;
    // Counts parameter changes and feeding calls, so the loop over the buffer in
    // addDataSample notices one made by a receiver of its signals.
    quint64 m_generation = 0;
    std::unique_ptr<RealFft> m_transform;
};
