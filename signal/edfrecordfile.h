#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <edflib.h>

#include <functional>

// The data records of an EDF, EDF+, BDF or BDF+ file read straight from the file, record after
// record, once the EDF engine has checked the header (EDFReader opens it first). The layout
// (header size, samples per record of every signal, annotation signals) is taken from the header
// bytes; ranges and counts come from the engine's checked header record.
//
// Samples are converted as the engine converts them: physical = step x (offset + digital) with
// step = (physical max - physical min) / (digital max - digital min) and offset = physical max /
// step - digital max. The caller applies the sign and the unit.
//
// Records are read in chunks of about chunkBytes (at least one record) and the last chunk is
// kept, so reading a file front to back touches every byte once and repeated reads of the same
// records do not go to the disk again. Memory: one chunk.
//
// One thread at a time.
class EDFRecordFile
{
public:
    static constexpr qint64 chunkBytes = 1 << 20;

    struct Signal
    {
        int samplesPerRecord = 0;
        qint64 byteOffset = 0; // of its first sample within a record
        double step = 1;
        double offset = 0;
    };

    // An annotation of an EDF+/BDF+ file: onset in 100 ns units from the file's start (the
    // first record's sub-second start taken off, as the engine does), duration as written.
    struct Annotation
    {
        qint64 onset = 0;
        qint64 durationUnits = -10000000; // 100 ns units; this value when none is written
        QByteArray duration; // at most 15 characters
        QByteArray text; // UTF-8, at most the engine's maximum annotation length
    };

    // Reads the layout of the file the engine opened with this header. False with a reason in
    // error() when the header bytes disagree with the engine or the file is shorter than the
    // records it claims.
    bool open(const QString &path, const edf_hdr_struct &header);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString error() const { return m_error; }

    int channelCount() const { return int(m_signals.size()); }
    const Signal &signal(int channel) const { return m_signals.at(channel); }
    qint64 recordCount() const { return m_records; }
    qint64 recordBytes() const { return m_recordBytes; }
    int sampleBytes() const { return m_sampleBytes; } // 2 for EDF, 3 for BDF

    // Converts samples [from, to) of the channel from the record at `record` into out, each
    // physical value multiplied by factor (the caller's sign and unit).
    template <typename T>
    void decode(const char *record, int channel, int from, int to, double factor, T *out) const;

    // Records [first, last] in one pass, each handed to visit(index, bytes) in order; false when
    // the file cannot be read (the records before were visited).
    bool forEachRecord(
        qint64 first, qint64 last, const std::function<void(qint64, const char *)> &visit);

    // Every annotation of an EDF+/BDF+ file in one pass over the records, handed to visit in
    // file order (none for EDF and BDF). False when the file cannot be read.
    bool forEachAnnotation(const std::function<void(const Annotation &)> &visit);

private:
    bool readChunk(qint64 first);
    void parseAnnotations(const char *bytes, qint64 size, bool firstInRecord, qint64 record,
        const std::function<void(const Annotation &)> &visit);

    QFile m_file;
    QString m_error;
    QList<Signal> m_signals; // data signals, in the engine's order
    QList<std::pair<qint64, qint64>> m_annotationSignals; // byte offset and size in a record
    qint64 m_headerBytes = 0;
    qint64 m_recordBytes = 0;
    qint64 m_records = 0;
    int m_sampleBytes = 2;
    qint64 m_startOffset = -1; // the first record's sub-second start, 100 ns units
    QByteArray m_chunk;
    qint64 m_chunkFirst = 0;
    qint64 m_chunkCount = 0;
};

template <typename T>
void EDFRecordFile::decode(
    const char *record, int channel, int from, int to, double factor, T *out) const
{
    const Signal &s = m_signals.at(channel);
    const auto *bytes = reinterpret_cast<const uchar *>(record + s.byteOffset);
    if (m_sampleBytes == 2) {
        for (int j = from; j < to; ++j) {
            const int digital = qint16(quint16(bytes[2 * j] | (bytes[2 * j + 1] << 8)));
            *out++ = T(factor * (s.step * (s.offset + double(digital))));
        }
    } else {
        for (int j = from; j < to; ++j) {
            const uchar *p = bytes + 3 * j;
            int digital = p[0] | (p[1] << 8) | (p[2] << 16);
            if (digital & 0x800000)
                digital -= 0x1000000;
            *out++ = T(factor * (s.step * (s.offset + double(digital))));
        }
    }
}
