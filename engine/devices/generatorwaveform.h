#pragma once

#include <QList>
#include <QRandomGenerator>

// The waveforms of the signal generator and the state they carry from block to block (sample
// index of the sines, saw and meander positions, ECG beats, the noise generator). Each generator
// owns one, so generators on different engine threads share nothing and need no lock.
//
// make() always returns channelCount lists of exactly `samples` values, in microvolts.
class GeneratorWaveform
{
public:
    // Same numbers as GeneratorVirtualDevice::GeneratorType.
    enum Type {
        Sine = 0,
        Saw = 1,
        Random = 2,
        Meander = 3,
        DoubleSine = 4,
        ModulatedSine = 5,
        ECG = 6
    };

    struct Parameters
    {
        float samplingRate = 0; // Hz
        float baseFrequency = 10.0f; // Hz, channel 0
        float frequencyIncrement = 0; // Hz added per channel
        float amplitude = 250.0f; // µV
        float secondFrequency = 0; // Hz, DoubleSine only
        float modulationFrequency = 0; // Hz, ModulatedSine only
        float ecgBpm = 60.0f;
        float ecgHrv = 0.5f;
    };

    // Every generator starts its noise from the same seed, so each run gives the same sequence.
    static constexpr quint32 randomSeed = 1;

    // One block of the waveform `type`; empty for an unknown type, a rate that is not above 0,
    // no channel or no sample.
    QList<QList<float>> make(int type, const Parameters &parameters, int channelCount, int samples);

    // Index of the next sine sample; sines are evaluated from it in double precision, so the phase
    // stays exact however long the generator runs.
    qint64 sampleIndex() const { return m_sampleIndex; }
    void setSampleIndex(qint64 index) { m_sampleIndex = index; }

    // The ECG beat template of `length` samples, in units of the amplitude (R peak at +1).
    static QList<float> ecgTemplate(int length);
    // Samples of one saw or meander period (a half cycle for the meander) for the frequency
    // `frequency`: rate / frequency cut to an integer, at least 2.
    static int periodSamples(float samplingRate, float frequency);

private:
    QList<QList<float>> makeSine(const Parameters &p, int channelCount, int samples);
    QList<QList<float>> makeSaw(const Parameters &p, int channelCount, int samples);
    QList<QList<float>> makeRandom(const Parameters &p, int channelCount, int samples);
    QList<QList<float>> makeMeander(const Parameters &p, int channelCount, int samples);
    QList<QList<float>> makeEcg(const Parameters &p, int channelCount, int samples);
    float randomFloat(float low, float high);

    qint64 m_sampleIndex = 0;
    QList<int> m_sawPositions;
    QList<int> m_meanderCounters;
    QList<bool> m_meanderLevels;
    QList<int> m_ecgPositions;
    QList<int> m_ecgShortenings;
    QList<bool> m_ecgDirections;
    QList<QList<float>> m_ecgTemplates;
    QRandomGenerator m_random {randomSeed};
};
