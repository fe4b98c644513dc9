/*
 * Keeps the engine's algorithm pointers and a map of their latest values by name, and hands each
 * block to them by data type: data algorithms get the filtered samples, rhythm algorithms the
 * rhythm list, spectrum algorithms the spectra only when analyzers exist. Each run overwrites an
 * algorithm's entry under its name, so the map holds only the latest result.
 */
#include "engine/algorithmrunner.h"

#include "signal/custombcialgorithm.h"

void AlgorithmRunner::add(CustomBCIAlgorithm *algorithm)
{
    if (!algorithm)
        return;
    // The names known now are handed over at registration, so an algorithm added after
    // setChannelNames() still resolves its channels against this engine's montage.
    algorithm->setChannelNames(m_channelNames);
    m_algorithms.append(algorithm);
}

bool AlgorithmRunner::remove(const QString &name)
{
    for (qsizetype i = 0; i < m_algorithms.size(); ++i) {
        if (m_algorithms.at(i)->name() == name) {
            // Only the first algorithm with that name goes; its last value stays in m_values until
            // clear().
            m_algorithms.removeAt(i);
            return true;
        }
    }
    return false;
}

void AlgorithmRunner::clear()
{
    m_algorithms.clear();
    m_values.clear();
}

void AlgorithmRunner::setChannelNames(const QStringList &names)
{
    m_channelNames = names;
    for (CustomBCIAlgorithm *algorithm : std::as_const(m_algorithms)) {
        algorithm->setChannelNames(names);
        algorithm->updateChannelInfo();
    }
}

void AlgorithmRunner::runOnSamples(const QList<QList<float>> &filtered)
{
    for (CustomBCIAlgorithm *algorithm : std::as_const(m_algorithms)) {
        if (algorithm->dataType() == CustomBCIAlgorithm::DataType_Data)
            m_values.insert(algorithm->name(), algorithm->processData(filtered));
    }
}

void AlgorithmRunner::runOnRhythms(const QList<StandartRhythmSample> &rhythms,
    const QList<QList<float>> &spectra, bool hasAnalyzers, float frequencyStep)
{
    for (CustomBCIAlgorithm *algorithm : std::as_const(m_algorithms)) {
        switch (algorithm->dataType()) {
        case CustomBCIAlgorithm::DataType_Rhythms:
            m_values.insert(algorithm->name(), algorithm->processRhythms(rhythms));
            break;
        case CustomBCIAlgorithm::DataType_Spectrum:
            if (hasAnalyzers)
                m_values.insert(
                    algorithm->name(), algorithm->processSpectrumData(spectra, frequencyStep));
            break;
        default:
            break;
        }
    }
}
