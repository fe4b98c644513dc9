/*
 * Implements the band-share algorithm. fromJsonString validates a Rhythm line, reads its band,
 * channel text and mode, and resolves the channels once. updateChannelInfo resolves them again
 * after a montage change. internalProcessSpectrum computes each selected channel's band percentage
 * and reduces these to their maximum, minimum or average.
 */
#include "signal/customrhythmalgorithm.h"

#include <QJsonObject>

#include <utility>

CustomRhythmAlgorithm::CustomRhythmAlgorithm(QObject *parent)
    : CustomBCIAlgorithm(parent)
{ }

CustomRhythmAlgorithm::~CustomRhythmAlgorithm() = default;

CustomRhythmAlgorithm *CustomRhythmAlgorithm::fromJsonString(const QString &line, QString *error)
{
    const QJsonObject json = definitionOfType(line, QLatin1String("Rhythm"), error);
    if (json.isEmpty())
        return nullptr;
    const float low = float(json.value(QLatin1String("frequencyLow")).toDouble(0));
    const float high = float(json.value(QLatin1String("frequencyHigh")).toDouble(0));
    // A missing or non-numeric bound reads as 0, so a line with only frequencyHigh 12 gives the
    // band 0 to 12, while equal or reversed bounds are refused.
    if (!(low < high)) {
        if (error)
            *error = QStringLiteral("frequencyLow is not below frequencyHigh");
        return nullptr;
    }

    auto *algorithm = new CustomRhythmAlgorithm;
    algorithm->m_name = json.value(QLatin1String("name")).toString();
    algorithm->m_color = json.value(QLatin1String("color")).toString();
    algorithm->applyHidden(json);
    algorithm->m_frequencyLow = double(low);
    algorithm->m_frequencyHigh = double(high);
    algorithm->m_channels = json.value(QLatin1String("channels")).toString();
    const QString mode = json.value(QLatin1String("mode")).toString();
    // Only the prefix counts, letter case ignored: "maximum" and "MAX" select Max, and anything
    // else, including a missing mode, averages.
    if (mode.startsWith(QLatin1String("Max"), Qt::CaseInsensitive))
        algorithm->m_mode = Calculate_Max;
    else if (mode.startsWith(QLatin1String("Min"), Qt::CaseInsensitive))
        algorithm->m_mode = Calculate_Min;
    else
        algorithm->m_mode = Calculate_Average;
    algorithm->updateChannelInfo();
    return algorithm;
}

void CustomRhythmAlgorithm::updateChannelInfo()
{
    m_channelIndexes.clear();
    if (m_channels.isEmpty())
        return;
    const QStringList deviceChannels = channelNames();
    const QStringList parts = m_channels.split(QLatin1Char(','));
    for (const QString &part : parts) {
        bool isNumber = false;
        // A number is used as an index directly, without checking it against the montage; an
        // out-of-range index is skipped when spectra are processed.
        int index = part.trimmed().toInt(&isNumber, 10);
        if (!isNumber) {
            // Written as is first; a name after ", " is meant without its blank.
            index = int(deviceChannels.indexOf(part));
            if (index < 0)
                index = int(deviceChannels.indexOf(part.trimmed()));
            if (index < 0)
                continue;
        }
        // A channel listed twice, as "1, 1" or once by number and once by name, is kept once, so
        // it counts once in the reduction.
        if (!m_channelIndexes.contains(index))
            m_channelIndexes.append(index);
    }
}

double CustomRhythmAlgorithm::internalProcessSpectrum(
    const QList<QList<float>> &spectra, float frequencyStep)
{
    // With no channel text every channel is used; the list is filled on the first block from that
    // block's channel count and kept afterwards.
    if (m_channelIndexes.isEmpty() && m_channels.isEmpty()) {
        for (int i = 0; i < spectra.size(); ++i)
            m_channelIndexes.append(i);
    }

    // The shares are reduced as they come, with the comparisons and the order of additions a
    // list of them would see, so that no list is built per spectrum.
    qsizetype count = 0;
    double sum = 0;
    double largest = 0;
    double smallest = 0;
    const double step = double(frequencyStep);
    for (int index : std::as_const(m_channelIndexes)) {
        if (index < 0 || index >= spectra.size())
            continue;
        const QList<float> &spectrum = spectra.at(index);
        if (spectrum.isEmpty())
            continue;
        double total = 0;
        double band = 0;
        double frequency = 0;
        for (float amplitude : spectrum) {
            total += double(amplitude);
            // Both band edges are inclusive and the bin frequency grows by step per bin: with step
            // 0.5 and the band 8 to 12, bins 16 through 24 are summed.
            if (m_frequencyLow <= frequency && frequency <= m_frequencyHigh)
                band += double(amplitude);
            frequency += step;
        }
        // A channel whose amplitudes sum to zero or less is left out of count. The share is a
        // percentage, so 30 of a total of 120 in the band gives 25.
        if (total > 0) {
            const double share = band * 100.0 / total;
            if (count == 0) {
                largest = share;
                smallest = share;
            } else {
                if (largest < share) // the first of equal maxima, as std::max_element
                    largest = share;
                if (share < smallest)
                    smallest = share;
            }
            sum += share;
            ++count;
        }
    }
    if (count == 0)
        return 0.0;

    switch (m_mode) {
    case Calculate_Max:
        return largest;
    case Calculate_Min:
        return smallest;
    case Calculate_Average:
    default:
        return sum / double(count);
    }
}
