/*
 * Reads the data records of an EDF or BDF file directly, checking its own parse of the raw header
 * against the header the engine already validated. open() works out each ordinary signal's byte
 * offset within a record and its digital-to-physical step and offset, and notes where annotation
 * signals lie; close() resets all of it. forEachRecord walks a range of records through a chunk
 * buffer that is refilled on demand. forEachAnnotation runs every record through parseAnnotations,
 * which splits the time-stamped lists and hands each text to the visitor.
 */
#include "signal/edfrecordfile.h"

#include <algorithm>
#include <limits>

namespace {

// The published header: 256 bytes, then 256 bytes per signal, field by field for all signals.
constexpr qint64 fixedHeaderBytes = 256;
constexpr qint64 bytesPerSignalHeader = 256;
constexpr qint64 labelWidth = 16;
// label, transducer, dimension, physical min, max, digital min, max, prefilter
constexpr qint64 widthBeforeSamples = 16 + 80 + 8 + 8 + 8 + 8 + 8 + 80;
// The samples-per-record field comes after widthBeforeSamples bytes per signal: with 3 signals it
// starts 648 bytes into the signal header, signal i at 648 + 8i.
constexpr qint64 samplesWidth = 8;
// A record beyond this is refused rather than read into memory at once.
constexpr qint64 maxRecordBytes = qint64(64) << 20;
// The published maximum length of one annotation text is not fixed; the engine keeps this much.
constexpr int maxAnnotationText = EDFLIB_MAX_ANNOTATION_LEN;
// Longer duration texts are cut to this length when stored in an Annotation.
constexpr int maxDurationText = 15;

// An onset or duration text ("+12.25", "-0.5", "3") in 100 ns units; false when malformed.
bool parseSeconds(QByteArrayView text, bool signRequired, qint64 &units)
{
    if (text.isEmpty())
        return false;
    bool negative = false;
    qsizetype i = 0;
    if (text.at(0) == '+' || text.at(0) == '-') {
        negative = text.at(0) == '-';
        i = 1;
    } else if (signRequired) {
        return false;
    }
    qint64 whole = 0;
    qsizetype digits = 0;
    for (; i < text.size() && text.at(i) >= '0' && text.at(i) <= '9'; ++i, ++digits) {
        // The integer part is limited to twelve digits.
        if (digits >= 12) // about 31,700 years: more is no recording
            return false;
        whole = whole * 10 + (text.at(i) - '0');
    }
    qint64 fraction = 0;
    // The first decimal is worth 1,000,000 units, so "+12.25" gives 120,000,000 + 2,000,000 +
    // 500,000 = 122,500,000. After seven decimals scale reaches 0, and further digits are accepted
    // but add nothing.
    qint64 scale = 1000000;
    if (i < text.size() && text.at(i) == '.') {
        for (++i; i < text.size() && text.at(i) >= '0' && text.at(i) <= '9'; ++i) {
            fraction += (text.at(i) - '0') * scale;
            scale /= 10;
        }
    }
    // Rejects trailing characters and a missing integer part such as "+.5".
    if (i != text.size() || digits == 0)
        return false;
    units = whole * 10000000 + fraction;
    if (negative)
        units = -units;
    return true;
}

} // namespace

bool EDFRecordFile::open(const QString &path, const edf_hdr_struct &header)
{
    // Starts from a clean state. fail() closes too, so a failed open leaves nothing open but
    // m_error set.
    close();
    auto fail = [this](const QString &reason) {
        m_error = reason;
        close();
        return false;
    };
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the file: ") + m_file.errorString());
    const QByteArray fixed = m_file.read(fixedHeaderBytes);
    if (fixed.size() != fixedHeaderBytes)
        return fail(QStringLiteral("the header is cut short"));
    bool ok = false;
    // The number of signals is the last four bytes of the fixed header and must lie between 1 and
    // 4096.
    const int signalCount = fixed.mid(252, 4).trimmed().toInt(&ok);
    if (!ok || signalCount < 1 || signalCount > 4096)
        return fail(QStringLiteral("unreadable number of signals"));
    m_headerBytes = fixedHeaderBytes + bytesPerSignalHeader * signalCount;
    const QByteArray signalHeader = m_file.read(bytesPerSignalHeader * signalCount);
    if (signalHeader.size() != bytesPerSignalHeader * signalCount)
        return fail(QStringLiteral("the header is cut short"));

    const bool plus
        = header.filetype == EDFLIB_FILETYPE_EDFPLUS || header.filetype == EDFLIB_FILETYPE_BDFPLUS;
    const bool bdf
        = header.filetype == EDFLIB_FILETYPE_BDF || header.filetype == EDFLIB_FILETYPE_BDFPLUS;
    // EDF stores 2 bytes per sample, BDF 3.
    m_sampleBytes = bdf ? 3 : 2;
    const QByteArray annotationLabel = bdf ? "BDF Annotations" : "EDF Annotations";

    m_recordBytes = 0;
    for (int i = 0; i < signalCount; ++i) {
        const QByteArray label = signalHeader.mid(labelWidth * i, labelWidth).trimmed();
        const int samples
            = signalHeader.mid(widthBeforeSamples * signalCount + samplesWidth * i, samplesWidth)
                  .trimmed()
                  .toInt(&ok);
        if (!ok || samples < 1)
            return fail(QStringLiteral("unreadable samples per record of signal %1").arg(i + 1));
        const qint64 bytes = qint64(samples) * m_sampleBytes;
        // Annotation signals are recognised only in plus files. They are kept out of m_signals, so
        // index k lines up with the engine's signalparam.
        if (plus && label == annotationLabel) {
            m_annotationSignals.append({m_recordBytes, bytes});
        } else {
            const int k = int(m_signals.size());
            if (k >= header.edfsignals || k >= EDFLIB_MAXSIGNALS)
                return fail(QStringLiteral("more signals than the engine reported"));
            const edf_param_struct &param = header.signalparam[k];
            // Equal digital limits are refused because the step divides by their difference.
            if (param.smp_in_datarecord != samples || param.dig_max == param.dig_min)
                return fail(QStringLiteral("signal %1 disagrees with the engine").arg(i + 1));
            Signal s;
            s.samplesPerRecord = samples;
            s.byteOffset = m_recordBytes;
            // step and offset are chosen so that step * (digital + offset) maps dig_max to
            // phys_max and dig_min to phys_min.
            s.step = (param.phys_max - param.phys_min) / double(param.dig_max - param.dig_min);
            s.offset = param.phys_max / s.step - double(param.dig_max);
            m_signals.append(s);
        }
        m_recordBytes += bytes;
        // The cap is checked as the record size grows, before the next signal is added.
        if (m_recordBytes > maxRecordBytes)
            return fail(
                QStringLiteral("a data record of more than %1 MB").arg(maxRecordBytes >> 20));
    }
    if (m_signals.size() != header.edfsignals)
        return fail(QStringLiteral("fewer signals than the engine reported"));
    m_records = std::max<qint64>(header.datarecords_in_file, 0);
    // A file shorter than its records is refused; extra bytes after them are allowed.
    if (m_file.size() < m_headerBytes + m_records * m_recordBytes)
        return fail(QStringLiteral("the file is shorter than its %1 data records").arg(m_records));
    return true;
}

void EDFRecordFile::close()
{
    m_file.close();
    m_signals.clear();
    m_annotationSignals.clear();
    m_chunk.clear();
    m_chunk.squeeze();
    m_chunkFirst = 0;
    m_chunkCount = 0;
    m_records = 0;
    m_recordBytes = 0;
    m_startOffset = -1;
}

bool EDFRecordFile::readChunk(qint64 first)
{
    // The chunk holds as many whole records as chunkBytes allows, at least one and never past the
    // last record.
    const qint64 count
        = std::clamp<qint64>(chunkBytes / std::max<qint64>(m_recordBytes, 1), 1, m_records - first);
    // Zeroed before reading, so a failed read leaves no window that forEachRecord could reuse.
    m_chunkCount = 0;
    m_chunk.resize(count * m_recordBytes);
    if (!m_file.seek(m_headerBytes + first * m_recordBytes)
        || m_file.read(m_chunk.data(), m_chunk.size()) != m_chunk.size()) {
        m_error = QStringLiteral("cannot read data record %1: %2")
                      .arg(first + 1)
                      .arg(m_file.errorString());
        return false;
    }
    m_chunkFirst = first;
    m_chunkCount = count;
    return true;
}

bool EDFRecordFile::forEachRecord(
    qint64 first, qint64 last, const std::function<void(qint64, const char *)> &visit)
{
    if (!m_file.isOpen() || first < 0 || last >= m_records)
        return false;
    for (qint64 r = first; r <= last; ++r) {
        // The window survives between calls, so consecutive reads of nearby samples reuse the
        // loaded records.
        if (r < m_chunkFirst || r >= m_chunkFirst + m_chunkCount) {
            if (!readChunk(r))
                return false;
        }
        // The pointer points into m_chunk, which the next readChunk overwrites; a visitor must not
        // keep it.
        visit(r, m_chunk.constData() + (r - m_chunkFirst) * m_recordBytes);
    }
    return true;
}

bool EDFRecordFile::forEachAnnotation(const std::function<void(const Annotation &)> &visit)
{
    // Without annotation signals or records this is success with nothing visited, as long as the
    // file is open.
    if (m_annotationSignals.isEmpty() || m_records == 0)
        return m_file.isOpen();
    return forEachRecord(0, m_records - 1, [&](qint64 record, const char *bytes) {
        for (qsizetype k = 0; k < m_annotationSignals.size(); ++k) {
            const auto [offset, size] = m_annotationSignals.at(k);
            // Only the first annotation signal of a record carries the timekeeping list.
            parseAnnotations(bytes + offset, size, k == 0, record, visit);
        }
    });
}

void EDFRecordFile::parseAnnotations(const char *bytes, qint64 size, bool firstInRecord,
    qint64 record, const std::function<void(const Annotation &)> &visit)
{
    // Time-stamped annotation lists: "+onset[\x15duration]\x14text\x14text\x14\0", one after
    // the other, the rest of the signal filled with \0. The first list of a record's first
    // annotation signal keeps time: its first text is empty.
    const QByteArrayView all(bytes, size);
    qsizetype pos = 0;
    bool timekeeping = firstInRecord;
    while (pos < all.size()) {
        // Skips the \0 padding between lists and after the last one.
        if (all.at(pos) == '\0') {
            ++pos;
            continue;
        }
        qsizetype end = all.indexOf('\0', pos);
        if (end < 0)
            end = all.size();
        const QByteArrayView list = all.sliced(pos, end - pos);
        pos = end + 1;
        const qsizetype headerEnd = list.indexOf('\x14');
        // A list without \x14 has no texts and is skipped.
        if (headerEnd < 0)
            continue;
        const QByteArrayView stamp = list.first(headerEnd);
        const qsizetype durationMark = stamp.indexOf('\x15');
        qint64 onset = 0;
        // The onset must carry a sign; a list whose onset does not parse is skipped.
        if (!parseSeconds(durationMark < 0 ? stamp : stamp.first(durationMark), true, onset))
            continue;
        // Taken once, from the first timekeeping onset of record 0, and kept until close(). With
        // "+0.25" it is 2,500,000, so a later "+3.25" comes out as 30,000,000 (3 s from the
        // start).
        if (timekeeping && m_startOffset < 0 && record == 0)
            m_startOffset = onset % 10000000;
        Annotation annotation;
        annotation.onset = onset - std::max<qint64>(m_startOffset, 0);
        if (durationMark >= 0) {
            const QByteArrayView duration = stamp.sliced(durationMark + 1);
            annotation.duration
                = duration.first(std::min<qsizetype>(duration.size(), maxDurationText))
                      .toByteArray();
            if (!parseSeconds(duration, false, annotation.durationUnits))
                annotation.durationUnits = -10000000;
        }
        qsizetype textStart = headerEnd + 1;
        bool first = true;
        // The <= lets the text after the last \x14 be examined; a trailing \x14 leaves an empty
        // text, which is skipped.
        while (textStart <= list.size()) {
            qsizetype textEnd = list.indexOf('\x14', textStart);
            if (textEnd < 0)
                textEnd = list.size();
            const QByteArrayView text = list.sliced(textStart, textEnd - textStart);
            // Each non-empty text is a separate visit sharing the list's onset and duration.
            if (!text.isEmpty() && !(timekeeping && first)) {
                annotation.text
                    = text.first(std::min<qsizetype>(text.size(), maxAnnotationText)).toByteArray();
                visit(annotation);
            }
            first = false;
            textStart = textEnd + 1;
        }
        // Only the first list of the record's first annotation signal keeps time.
        timekeeping = false;
    }
}
