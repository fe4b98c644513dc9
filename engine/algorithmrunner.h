#pragma once

#include "signal/signaltypes.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class CustomBCIAlgorithm;

// The user-defined algorithms of one engine (not owned) and their last values by name. Runs
// them on a block's samples and, for blocks with new spectra, on its rhythms or spectra.
// Not thread-safe: the engine uses it under its lock.
class AlgorithmRunner
{
public:
    // Registered algorithms in order; null pointers are never stored.
    const QList<CustomBCIAlgorithm *> &algorithms() const { return m_algorithms; }
    const QMap<QString, double> &values() const { return m_values; }

    // Registers an algorithm and gives it the engine's channel names.
    void add(CustomBCIAlgorithm *algorithm);
    bool remove(const QString &name);
    // Forgets every algorithm and every value.
    void clear();
    // The montage channel names of this engine: every algorithm resolves its channels against
    // them (and not against another engine's).
    void setChannelNames(const QStringList &names);

    // Data algorithms on the filtered samples of the block.
    void runOnSamples(const QList<QList<float>> &filtered);
    // Rhythm algorithms on the block's rhythm list, spectrum algorithms on its spectra
    // (frequencyStep in Hz; skipped when hasAnalyzers is false).
    void runOnRhythms(const QList<StandartRhythmSample> &rhythms,
        const QList<QList<float>> &spectra, bool hasAnalyzers, float frequencyStep);

private:
    QList<CustomBCIAlgorithm *> m_algorithms;
    QMap<QString, double> m_values;
    QStringList m_channelNames;
};
