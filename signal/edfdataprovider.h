#pragma once

#include "signal/generaldataprovider.h"

#include <QMap>
#include <QString>

#include <memory>

class EDFReader;

// An offline data source over an EDF+ or BDF+ file. applyFilters writes a filtered and scaled
// working copy next to the file ("<path>.temp.<suffix>", with the file's start time and
// annotations) from which the samples are then read; saveChanges makes the
// copy replace the file. Rate, duration and channels always describe the file itself.
//
// One thread at a time. Files are chosen by users: one that does not open gives an invalid
// provider whose queries return 0 or empty lists. The original file is never removed before its
// replacement is complete: saveChanges renames the finished working copy over it in one step.
class EDFDataProvider : public GeneralDataProvider
{
    Q_OBJECT
public:
    explicit EDFDataProvider(const QString &path, QObject *parent = nullptr);
    // Closes both files and removes a working copy that was not saved.
    ~EDFDataProvider() override;

    bool isValid() override { return m_valid; }
    float getSamplingRate() override;
    float getDurationSeconds() override;
    int getDurationSamples() override;
    int getChannelCount() override;
    QList<QString> getChannelNames() override;
    // Not stored in the files: "EEG" for every channel.
    QList<QString> getChannelTypes() override;
    // From the working copy while the data are filtered. Empty for a channel that does not
    // exist or a start at or past the end.
    QList<float> getSingleChannelDataSamples(unsigned channel, unsigned start, int end) override;
    QMap<double, QString> getMarkers() override;

    // The file's prefilters ("HP", "LP", "BS" to Hz).
    QMap<QString, float> getPrefilters() const;
    bool isFiltered() const;
    // Writes the working copy: per channel a 4th-order Butterworth high-pass at highPass, a
    // low-pass at lowPass and a 1 Hz wide notch at bandStop (0 = left out) over every sample
    // times scale, in blocks of one second. The prefilters gain "HP2", "LP2", "BS2". All zero
    // and scale 1 drop the working copy. False (and nothing filtered) when there is no file,
    // the rate is below 1 Hz or the copy cannot be written.
    bool applyFilters(double highPass, double lowPass, double bandStop, double scale);
    // Makes the working copy the file at newPath (empty: the file's own path, replaced
    // atomically). Refuses an existing other file. False, with the working copy kept, when
    // there is none or the rename fails. The file stays closed until reopenFile.
    bool saveChanges(const QString &newPath = QString());
    void closeFile();
    bool reopenFile();
    QString path() const { return m_path; }

private:
    void dropWorkingCopy();
    bool writeWorkingCopy();
    EDFReader *source() const;

    std::unique_ptr<EDFReader> m_reader;
    std::unique_ptr<EDFReader> m_filteredReader;
    bool m_valid = false;
    QString m_path;
    QString m_temporaryPath;
    double m_lowPass = 0;
    double m_highPass = 0;
    double m_bandStop = 0;
    double m_scale = 1;
};
