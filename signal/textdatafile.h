#pragma once

#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

// Writes and reads the text data file of a recording (".tdf"): a header line with the sampling
// rate, the sample count and free key-value pairs, a line of channel names, then one
// ";"-separated line per sample, one column per channel. UTF-8, every line ends with "\r\n".
// Samples are stored with their sign inverted and inverted back on reading.
//
// Layout:
//   Frequency;250.00;Samples;00012500;O1_LPF;30.00      (extra pairs in ascending key order)
//   O1;O2
//   -1.50;2.00                                           (one line per sample)
// The sample count is written as "00000000" at opening and patched in place by close(), so the
// rest of the file stays byte for byte as written. A write that fails (a full disk) leaves the
// file ending after its last whole line, and close() then counts the lines present. A sample that a
// ragged block lacks is an empty cell, which reads back as 0 in its own column.
//
// Reading keeps the samples flat (one float per cell, each line parsed once): memory in
// proportion to the file and time linear in it, however many columns there are. The sampling
// rate must be a finite number from MinFrequency to CortexCommon::MaxSamplingRate Hz, for
// writing and for reading alike.
//
// Not thread-safe: one thread (the recording engine's node thread) uses an instance. Destroying
// an instance does not patch the header: close() comes first; a file left unpatched reads back
// with the number of its sample lines as the count.
class TextDataFile
{
public:
    // The lowest rate the header can carry (it is written with two decimals).
    static constexpr double MinFrequency = 0.01;

    explicit TextDataFile(const QString &path);
    ~TextDataFile();

    TextDataFile(const TextDataFile &) = delete;
    TextDataFile &operator=(const TextDataFile &) = delete;

    // Creates or empties the file and writes the header and names lines. frequency in Hz; the
    // extra values are written with QVariant::toString. False (no file held) when the rate is
    // out of range, the file cannot be opened, or the names line cannot be written.
    bool openForWrite(
        const QList<QString> &channels, double frequency, const QMap<QString, QVariant> &extra);
    // One line per sample of a channel-wise block (as many lines as the longest channel has
    // samples). False without an open file or when the write fails.
    bool writeMultiSamples(const QList<QList<float>> &block);
    // One line from one value per channel. False without an open file.
    bool writeSamples(const QList<float> &samples);
    // Writes the sample count into the header line (same length only: from 100,000,000
    // samples on the header keeps "00000000") and closes the file. False without a file, or
    // when the count could not be written (lastError() says why; the file is closed anyway).
    bool close();

    // Reads the whole file. False on a missing file, fewer than three lines, a rate that is
    // missing or out of range (inf, -250, 1e-300, 1e300), no samples or no channel names;
    // lastError() then says which.
    bool openForRead();
    // Samples first .. end - 1 (clamped to the lines held), one list per channel, sign
    // restored; a missing or unreadable cell gives 0.
    QList<QList<float>> readChannelWise(int first, int end) const;
    // One channel of readChannelWise; empty when the channel does not exist.
    QList<float> readChannel(int channel, int first, int end) const;
    QList<float> readChannel(const QString &channelName, int first, int end) const;

    double frequency() const { return m_frequency; }
    int precision() const { return m_precision; }
    void setPrecision(int decimals); // clamped to 0 ... 10
    int sampleCount() const { return m_sampleCount; }
    QList<QString> channels() const { return m_channels; }
    // Why the last openForRead() or openForWrite() failed (empty after a success), or the
    // system's reason for a failed writeMultiSamples().
    QString lastError() const { return m_lastError; }
    // Bytes the samples read hold in memory (diagnostics and tests).
    qint64 memoryUsage() const
    {
        return qint64(
            m_samples.capacity() * sizeof(float) + m_lineEnds.capacity() * sizeof(qsizetype));
    }

protected:
    // The line as UTF-8 followed by "\r\n"; false when no file is open or the write fails.
    bool writeLn(const QString &line);

private:
    QByteArray sampleText(float value) const;
    bool fail(const QString &error);
    // Appends bytes after the last whole line; on a failure the file is cut back to that line
    // and lastError() gives the system's reason.
    bool append(const QByteArray &bytes);
    // Keeps the cells of one sample line, one per channel at most, negated; a cell that is no
    // number is kept as 0.
    void readSampleLine(QByteArrayView line);
    qsizetype lineCount() const { return qsizetype(m_lineEnds.size()); }
    // The sample of a line in a channel; 0 when the line holds fewer cells.
    float sample(qsizetype line, qsizetype channel) const;

    double m_frequency = 0;
    int m_precision = 2;
    int m_sampleCount = 0;
    QList<QString> m_channels;
    QString m_path;
    std::unique_ptr<QFile> m_file; // written through its descriptor, never buffered
    qint64 m_end = 0; // bytes of whole lines written
    QByteArray m_headerLine; // the first line as written, without its end
    QString m_lastError;
    std::vector<float> m_samples; // the cells of every sample line, line after line, negated
    std::vector<qsizetype> m_lineEnds; // one past the last cell of each line
};
