#pragma once

#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

// One stored step of a spectrum file: its time and one amplitude spectrum (uV) per channel.
struct SpectrumFileRecord
{
    qint64 time = 0; // ms since the epoch
    QList<QList<float>> spectra;
};

// Writes (and reads back) the spectrum file of a recording (".spectrum"). Layout, big-endian as
// QDataStream writes it:
//   0   4  magic "QLVT"
//   4   4  record count (qint32); -1 until stopRecord() writes the final count
//   8   4  channel count (qint32)
//   12  4  values per channel (qint32); 0 until the first record sets it
//   16  4  header text length L (quint32)
//   20  L  header text, UTF-8, "key:\tvalue\n" lines
//   20+L   records: time (qint64 ms) then, channel by channel, the values per channel amplitudes
//          as quint16 in nV (uV x 1000 cut to an integer, saturated to 0 ... 65535)
// Every record has the same size, so a file left without stopRecord() is still readable.
//
// Not thread-safe: the recording engine's node thread owns a writer. Destroying a writer closes
// its file without writing the record count.
class SpectrumFile : public QObject
{
    Q_OBJECT
public:
    // With readMode the file is read at once; see isReadValid() and the read accessors.
    SpectrumFile(const QString &path, bool readMode = false, QObject *parent = nullptr);
    ~SpectrumFile() override;

    // Rate and frequency step in Hz, window and calculation step in s, taper in percent.
    void setWriteSettings(const QList<QString> &channels, float samplingRate, float frequencyStep,
        float windowSize, float calculationStep, float taperPercent);
    void setComment(const QString &comment);

    // Creates the file (replacing it) and writes the header. False when a file is already open
    // or the file cannot be created.
    bool startRecord();
    // Appends one record: one spectrum (uV) per channel; time in ms since the epoch, -1 for
    // now. Every record holds exactly channel count x values per channel values: missing
    // channels or bins are written as 0, surplus ones are left out. False without an open file
    // or when the write fails.
    bool addData(const QList<QList<float>> &spectra, qint64 time = -1);
    // Writes the record count at offset 4 and closes the file. False without an open file or
    // when the count cannot be written.
    bool stopRecord();

    QString path() const { return m_path; }

    // Read mode. A file is valid when its magic, counts and header fit inside the file; the
    // records read are the whole records that the file holds, never more than the record count
    // says (a count of -1 means: as many as the file length holds).
    // readBytes() parses file content the same way (the file itself is not touched).
    bool readBytes(const QByteArray &bytes);
    bool isReadValid() const { return m_readValid; }
    QString readError() const { return m_readError; }
    QString headerText() const { return m_headerText; }
    QMap<QString, QString> headerValues() const { return m_headerValues; }
    QList<QString> channels() const { return m_channels; }
    int channelCount() const { return m_channelCount; } // from the counts, not the names

    int valuesPerChannel() const { return m_valuesPerChannel; }
    int recordCount() const { return m_recordCount; }
    // The records are kept as stored (2 bytes a value, 8 a time), so a read file takes about its
    // own size in memory; these make the values on demand. Amplitudes in uV (the stored
    // nV / 1000). A record or channel out of range gives 0 or an empty list; a file without
    // values gives records with an empty spectra list.
    qint64 recordTime(int record) const;
    QList<float> spectrum(int record, int channel) const;
    SpectrumFileRecord record(int index) const;
    // Every record at once: as much memory again as a record list takes (about 20 times the
    // file for short spectra); prefer record() for large files.
    QList<SpectrumFileRecord> records() const;
    // Bytes the records read hold in memory (diagnostics and tests).
    qint64 memoryUsage() const
    {
        return qint64(
            m_recordTimes.capacity() * sizeof(qint64) + m_values.capacity() * sizeof(quint16));
    }

    // The stored 16-bit value of an amplitude in uV: x 1000, cut toward zero, saturated to
    // 0 ... 65535 (NaN gives 0).
    static quint16 toNanovolts(float microvolts);

protected:
    bool writeHeaders();

private:
    void readFile();
    bool hasValues() const { return m_valuesPerChannel > 0 && m_channelCount > 0; }

    QString m_path;
    QList<QString> m_channels;
    int m_channelCount = 0;
    float m_windowSize = 0;
    float m_calculationStep = 0;
    float m_samplingRate = 0;
    float m_frequencyStep = 0;
    float m_taperPercent = 0;
    QString m_comment;
    std::unique_ptr<QFile> m_file;
    int m_recordCount = 0;
    int m_valuesPerChannel = 0;

    bool m_readValid = false;
    QString m_readError;
    QString m_headerText;
    QMap<QString, QString> m_headerValues;
    std::vector<qint64> m_recordTimes;
    std::vector<quint16> m_values; // record after record, channel after channel, in nV
};
