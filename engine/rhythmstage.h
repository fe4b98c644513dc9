#pragma once

#include "engine/reusedlists.h"
#include "signal/metaindex.h"
#include "signal/signaltypes.h"

#include <QList>
#include <QMap>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class SpectrumAnalyzer;

// The spectral part of the engine's block: one spectrum analyser per channel, the rhythm samples
// and signal quality they give, the inputs and updates of the meditation and concentration
// indices, and the histories kept in data-grab mode (rhythm lists, index samples, spectra).
// Not thread-safe: the engine runs it under its lock. Whatever it hands out (result lists,
// getter copies) has storage of its own.
class RhythmStage
{
public:
    enum { Meditation = 0, Concentration = 1 };

    // Spectrum power (square root of the sum of a spectrum's amplitudes) to signal quality
    // 0..100: rises from 0 to 99 below 10, 100 from 10 to 30, falls linearly to 0 at 50 and
    // above. Not a number gives 0.
    static int signalQualityFromPower(float power);
    // The index inputs of one channel: 100 x the share (0..1) of the spectrum that lies in the
    // meditation band, and the beta share minus the theta share (both in percent).
    static float meditationInput(float meditationBandShare) { return 100 * meditationBandShare; }
    static float concentrationInput(const StandartRhythmSample &sample)
    {
        return sample.beta - sample.theta;
    }

    RhythmStage();
    ~RhythmStage();

    // True when there is one analyser per channel, so the stage runs.
    bool matches(qsizetype channels) const { return qsizetype(analyzers.size()) == channels; }

    // Feeds every channel's filtered samples to its analyser and, for each new spectrum, makes
    // the channel's rhythm sample (time now), quality and index inputs. result.spectra gets one
    // owned spectrum per channel (empty while a window fills); afterChannel runs once per
    // channel. Returns true when at least one spectrum is new.
    bool analyse(const QList<QList<float>> &filtered, qint64 now, CortexDataResult &result,
        QList<StandartRhythmSample> &rhythms, const std::function<void()> &afterChannel);
    // Turns the index inputs of this block into index values (or counts the time without any);
    // in data-grab mode keeps each index's current sample, at most cap of them.
    void updateIndexes(qint64 now, bool grab, qsizetype cap);
    // In data-grab mode: keeps the block's rhythm list (at most 10,000 lists) and the last
    // spectrum of every analyser (entries older than keepMs, or more than cap - 1, dropped).
    void keepHistory(
        const QList<StandartRhythmSample> &rhythms, qint64 now, double keepMs, qsizetype cap);
    // Rhythm maps and index samples of a block whose first channel has a new spectrum.
    void fillResult(CortexDataResult &result);
    // A copy of signalQuality for the result (storage of its own, reused once let go of).
    QList<int> qualityForResult();

    // Owned copies for the getters.
    QList<QList<float>> lastSpectra() const;
    QList<TimestampedData> spectrumHistory() const;
    QList<TimestampedData> takeSpectrumHistory();

    // The analysers, one per channel, and their settings; the engine replaces them.
    std::vector<std::unique_ptr<SpectrumAnalyzer>> analyzers;
    QList<int> signalQuality; // last quality per channel
    std::array<MetaIndex, 2> metaIndexes;
    float meditationLow = 8.0f; // Hz
    float meditationHigh = 14.0f;
    QList<QList<StandartRhythmSample>> rhythmHistory; // data-grab mode
    QList<StandartRhythmSample> lastRhythms; // of the last block with new spectra

    // Swaps in new analysers; the old ones stay in other, to be released outside the lock.
    void swapAnalyzers(std::vector<std::unique_ptr<SpectrumAnalyzer>> &other)
    {
        analyzers.swap(other);
        m_spectraChanged = true;
        m_historyFull = false;
    }
    // Forgets the spectrum history (a rebuild).
    void clearSpectrumHistory()
    {
        m_spectrumHistory.clear();
        m_historyFull = false;
    }

private:
    // A set of the history's spectra that no entry holds any more, sized for channels, to be
    // written in place; a new one when none is free.
    QList<QList<float>> &freeSpectraSet(qsizetype channels);
    // Every data-grab block while the history fills: sizes a few more spectra of the spare set,
    // so that the window step that needs a new set finds one made.
    void prepareSpareSet();

    // Entries share one list of copies of the analysers' spectra until one of them changes;
    // copies that leave the engine are made owned.
    QList<TimestampedData> m_spectrumHistory;
    QList<QList<float>> m_currentSpectra;
    // The sets of spectra the history's entries hold, oldest first, and at most one free one
    // ahead of them: a set is reused once its entries have gone, so neither the history nor the
    // analysers (whose spectra are copied, not shared) allocate per window step. The history
    // drops its entries oldest first, so only the front set can have become free. Never handed
    // out, so held only under the lock.
    std::vector<QList<QList<float>>> m_spectraSets;
    // The set made ahead while the history fills, and how many of its spectra are sized.
    QList<QList<float>> m_spareSet;
    qsizetype m_spareMade = 0;
    bool m_historyFull = false; // a step has found a set free since the history began
    bool m_spectraChanged = true;
    // What a block's result hands out, reused once every holder let go of it.
    ReusedLists<QList<float>> m_spectraLists;
    ReusedLists<QMap<QString, float>> m_rhythmMaps;
    ReusedLists<int> m_qualityLists;
};
