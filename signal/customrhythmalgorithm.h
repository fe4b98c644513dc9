#pragma once

#include "signal/custombcialgorithm.h"

#include <QList>
#include <QString>

// A user-defined algorithm whose value is the share in percent of a frequency band in the
// spectra of chosen channels, reduced over the channels to their maximum, minimum or mean.
// Definition: one JSON line with "type" "Rhythm", "name", "color", "frequencyLow",
// "frequencyHigh" (Hz), "channels" (numbers or montage channel names separated by ","; empty
// means every channel), "mode" ("Max...", "Min...", anything else the mean) and optionally
// "hidden".
// Threads: created on the GUI thread; after it is handed to an engine, updateChannelInfo and
// processing run on that engine's node thread only.
class CustomRhythmAlgorithm : public CustomBCIAlgorithm
{
    Q_OBJECT
public:
    enum CalculationMode { Calculate_Max = 0, Calculate_Min = 1, Calculate_Average = 2 };
    Q_ENUM(CalculationMode)

    explicit CustomRhythmAlgorithm(QObject *parent = nullptr);
    ~CustomRhythmAlgorithm() override;

    // A new algorithm from one JSON line (the caller owns it), its channel list already
    // resolved; null when the line is no JSON object, its "type" is not "Rhythm" (letter case
    // ignored), "color" is empty, "name" is refused by nameError(), or "frequencyLow" is not
    // below "frequencyHigh" (in single precision), with the reason in error when given. A
    // present "hidden" hides it from the controls unless its value is false.
    static CustomRhythmAlgorithm *fromJsonString(const QString &line, QString *error = nullptr);

    QString name() const override { return m_name; }
    QString color() const override { return m_color; }
    CustomBCIAlgorithm_DataType dataType() const override { return DataType_Spectrum; }

    // Resolves the channels text into channel indexes: a part that reads as a decimal integer
    // (surrounding blanks ignored) is that index, otherwise the part is looked up among
    // DeviceChannels (as written, then without surrounding blanks); unknown parts are skipped
    // and no index is taken twice.
    void updateChannelInfo() override;

    double frequencyLow() const { return m_frequencyLow; }
    double frequencyHigh() const { return m_frequencyHigh; }
    QString channels() const { return m_channels; }
    QList<int> channelIndexes() const { return m_channelIndexes; }
    CalculationMode mode() const { return m_mode; }

protected:
    // Spectra: one amplitude list per channel, bin k at k * frequencyStep Hz. For every chosen
    // channel with a spectrum whose total is above 0, the share of the bins from frequencyLow to
    // frequencyHigh (both included) in percent; the result reduces the shares by the mode, 0
    // when there are none. With an empty channels text every channel is chosen; a channels text
    // that names no known channel chooses none.
    double internalProcessSpectrum(
        const QList<QList<float>> &spectra, float frequencyStep) override;

private:
    QString m_name;
    double m_frequencyLow = 0;
    double m_frequencyHigh = 0;
    QString m_color = QStringLiteral("#F00");
    QString m_channels;
    QList<int> m_channelIndexes;
    CalculationMode m_mode = Calculate_Average;
};
