#include "signal/edfwriter.h"

#include "foundation/clock.h"
#include "foundation/diskwrite.h"
#include "signal/cortexcommon.h"
#include "signal/edfannotationfile.h"
#include "signal/edfengine.h"
#include "signal/edflabel.h"
#include "signal/montage.h"
#include "signal/signallog.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QtEndian>

#include <edflib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace {
using EDFPlusFormat::digitalMaximum;
using EDFPlusFormat::digitalMinimum;
using EDFPlusFormat::physicalLimit;
// The published formats limit a data record to 10 MB; BDF+ samples take three bytes.
constexpr qint64 maxRecordSamples = 10 * 1024 * 1024 / 3;
// The engine keeps this many bytes of an annotation text.
constexpr int annotationBytes = 40;
// The annotation signal of a record: room for the time-keeping annotation and two annotations
// of full length (2 and 3 divide it, for EDF+ and BDF+ samples).
constexpr int annotationSignalBytes = 192;

// At most maxBytes of UTF-8 (or local 8-bit) text, never cutting a multi-byte character.
QByteArray cutText(QByteArray bytes, int maxBytes)
{
    if (bytes.size() <= maxBytes)
        return bytes;
    int n = maxBytes;
    while (n > 0 && (uchar(bytes.at(n)) & 0xC0) == 0x80)
        --n;
    bytes.truncate(n);
    return bytes;
}
} // namespace

EDFWriter::EDFWriter(const QString &path, const QList<QString> &channelNames, int samplingRate,
    const QMap<QString, float> &prefilters)
    : m_path(path)
    , m_labels(channelNames)
    , m_prefilters(prefilters)
    , m_bdf(isFilenameBDF(path))
{
    setInternalBuffSize(samplingRate, unsigned(channelNames.size()));
    open();
}

EDFWriter::EDFWriter(
    const QString &path, int channelCount, int samplingRate, const QMap<QString, float> &prefilters)
    : m_path(path)
    , m_prefilters(prefilters)
    , m_bdf(isFilenameBDF(path))
{
    for (int i = 1; i <= channelCount; ++i)
        m_labels.append(QString::number(i));
    setInternalBuffSize(samplingRate, unsigned(std::max(channelCount, 0)));
    open();
}

EDFWriter::EDFWriter() = default;

EDFWriter::~EDFWriter()
{
    // A file left to the engine's table would keep the record count "-1" in its header and
    // hold one of the engine's 64 slots until the process ends.
    if (m_handle >= 0)
        close();
}

bool EDFWriter::isFilenameBDF(const QString &path)
{
    return path.endsWith(QLatin1String(".bdf"), Qt::CaseInsensitive);
}

qint64 EDFWriter::now() const
{
    // Recording time and pauses are spans: measured on the monotonic clock, so a step of the
    // system clock does not move annotation onsets.
    return Clock::current()->monotonicMs();
}

void EDFWriter::fail(const QString &reason)
{
    m_error = reason;
    qCWarning(lcSignal).noquote() << "EDFWriter:" << m_path << "-" << reason;
}

void EDFWriter::setInternalBuffSize(int samplesPerRecord, unsigned int channelCount)
{
    m_samplesPerRecord = std::max(samplesPerRecord, 0);
    m_channelCount = int(std::min<unsigned>(channelCount, std::numeric_limits<int>::max()));
    // A record the engine would refuse anyway (more than 640 signals or 10 MB) gets no buffer:
    // open() reports it instead of the allocation failing.
    const qint64 samples = qint64(m_samplesPerRecord) * m_channelCount;
    if (m_channelCount <= EDFLIB_MAXSIGNALS && samples <= maxRecordSamples)
        m_buffer.fill(0, samples);
    else
        m_buffer.clear();
}

void EDFWriter::setChannelLabels(const QList<QString> &labels)
{
    m_labels = labels;
}

void EDFWriter::setChannelLabels(QSharedPointer<Montage> montage)
{
    m_labels = montage ? QList<QString>(montage->getChannelNames()) : QList<QString>();
}

bool EDFWriter::prepareWriter(
    const QString &path, QSharedPointer<Montage> montage, int samplingRate)
{
    if (m_handle >= 0)
        close();
    m_path = path;
    m_bdf = isFilenameBDF(path);
    m_fill = 0;
    m_durationSeconds = 0;
    setChannelLabels(montage);
    setInternalBuffSize(samplingRate, unsigned(montage ? montage->size() : 0));
    return open();
}

bool EDFWriter::open()
{
    if (m_open || m_handle >= 0) {
        fail(QStringLiteral("the writer already has an open file"));
        return false;
    }
    m_error.clear();
    m_writeFailed = false;
    m_recordsInFile = 0;
    m_annotations.clear();
    m_placed = 0;
    m_annotationsLeftOut = 0;
    m_annotationBytesUsed.clear();
    m_fill = 0;
    if (m_channelCount < 1 || m_channelCount > EDFLIB_MAXSIGNALS) {
        fail(QStringLiteral("invalid number of channels: %1").arg(m_channelCount));
        return false;
    }
    if (m_samplesPerRecord < 1) {
        fail(QStringLiteral("sampling rate below 1 Hz"));
        return false;
    }
    if (qint64(m_samplesPerRecord) * m_channelCount > maxRecordSamples) {
        fail(QStringLiteral("a data record of %1 channels at %2 Hz is too large")
                 .arg(m_channelCount)
                 .arg(m_samplesPerRecord));
        return false;
    }
    m_bdf = isFilenameBDF(m_path);
    CortexCommon::CreateDirIfNotExists(QFileInfo(m_path).absolutePath());

    // The path is registered first, under the lock, and opened after, without it: a file that
    // is being written or read is never truncated, and a hung disk holds up only this writer.
    const QByteArray name = EDFEngine::enginePath(m_path);
    {
        QMutexLocker lock(&EDFEngine::tableMutex());
        if (EDFEngine::isOpenLocked(name)) {
            fail(QStringLiteral("the file is already open"));
            return false;
        }
        EDFEngine::holdForReadingLocked(name);
    }
    m_heldName = name;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(QStringLiteral("cannot create the file: ") + qt_error_string(errno));
        releaseFile();
        return false;
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        fail(QStringLiteral("cannot create the file: not a regular file"));
        releaseFile();
        return false;
    }
    m_handle = fd;
    m_segmentStart = now();
    m_start = QDateTime::fromMSecsSinceEpoch(Clock::current()->epochMs());
    m_open = true;
    initCurrentFile(m_channelCount);
    emit recordStarted(m_path);
    return true;
}

bool EDFWriter::reserveFirstRecord()
{
    if (m_handle < 0 || m_recordsInFile > 0 || m_writeFailed) {
        fail(QStringLiteral("room for the first data record can only be reserved before it"));
        return false;
    }
    const qint64 firstWrite = firstWriteBytes(m_channelCount, m_samplesPerRecord, m_bdf);
    if (DiskWrite::writeInPlace(m_handle)
        && DiskWrite::reserveFirstWrite(m_handle, m_path, firstWrite))
        return true;
    fail(QStringLiteral("reserving room for the header and the first data record failed: ")
        + qt_error_string(errno));
    return false;
}

qint64 EDFWriter::firstWriteBytes(int channelCount, int samplingRate, bool bdf)
{
    // The header: 256 bytes, and 256 per signal (the channels and the annotation signal).
    const qint64 header = 256 * (qint64(channelCount) + 2);
    return header + qint64(channelCount) * samplingRate * (bdf ? 3 : 2) + annotationSignalBytes;
}

void EDFWriter::releaseFile()
{
    if (m_heldName.isEmpty())
        return;
    QMutexLocker lock(&EDFEngine::tableMutex());
    EDFEngine::releaseFromReadingLocked(m_heldName);
    m_heldName.clear();
}

void EDFWriter::initCurrentFile(int channelCount)
{
    QByteArray prefilter;
    for (auto it = m_prefilters.cbegin(); it != m_prefilters.cend(); ++it)
        prefilter += (it.key() + u':' + QString::number(double(it.value()), 'f', 1)
            + QStringLiteral("Hz "))
                         .toLatin1();
    if (prefilter.isEmpty())
        prefilter = "0";
    m_signals.clear();
    for (int i = 0; i < channelCount; ++i) {
        EDFPlusFormat::Signal signal;
        // ASCII, so that no reader cuts a character in two or maps its bytes.
        signal.label = EDFLabel::headerLabel(m_labels.value(i));
        signal.prefilter = prefilter.left(80);
        signal.dimension = "uV";
        signal.physicalMinimum = -physicalLimit;
        signal.physicalMaximum = physicalLimit;
        signal.digitalMinimum = digitalMinimum;
        signal.digitalMaximum = digitalMaximum;
        signal.samplesPerRecord = m_samplesPerRecord;
        m_signals.append(signal);
    }
}

QByteArray EDFWriter::headerBytes(qint64 records, int annotationBytes) const
{
    EDFPlusFormat::Header header;
    header.bdf = m_bdf;
    header.start = m_start;
    header.patient = EDFPlusFormat::patientField(m_patientCode.toLatin1(), m_gender, m_birthDate,
        m_patientName.toLatin1(), m_patientAdditional.toLatin1());
    header.recording = EDFPlusFormat::recordingField(m_start.date(), m_equipment.toLatin1());
    header.records = records;
    header.signalList = m_signals;
    header.annotationBytes = annotationBytes;
    return EDFPlusFormat::header(header);
}

bool EDFWriter::writeAt(qint64 offset, const char *data, qint64 size)
{
    iovec part = {const_cast<char *>(data), size_t(size)};
    return writeAllAt(offset, &part, 1);
}

bool EDFWriter::writeAllAt(qint64 offset, iovec *parts, int count)
{
    return DiskWrite::writeAllAt(m_handle, m_path, offset, parts, count);
}

qint64 EDFWriter::wholeRecordsBytes() const
{
    return m_recordsInFile > 0 ? m_headerSize + m_recordsInFile * m_recordBytes : 0;
}

void EDFWriter::writeFailed(const QString &what)
{
    const QString reason = qt_error_string(errno);
    m_writeFailed = true;
    // A record broken off would misalign every later one and make the file unreadable: the
    // file is cut back to the records written completely, which the header then counts.
    if (::ftruncate(m_handle, off_t(wholeRecordsBytes())) == 0 && m_recordsInFile > 0) {
        const QByteArray count = EDFPlusFormat::recordCountField(m_recordsInFile);
        writeAt(EDFPlusFormat::recordCountOffset, count.constData(), count.size());
    }
    fail(what + QStringLiteral(" failed: ") + reason);
}

bool EDFWriter::writeRecord()
{
    if (m_handle < 0 || m_writeFailed)
        return false;
    const qsizetype samples = m_buffer.size();
    const qint64 dataBytes = qint64(samples) * (m_bdf ? 3 : 2);
    m_recordBytes = dataBytes + annotationSignalBytes;
    // The samples part: on a little-endian machine an EDF+ record's samples are the buffer's own
    // bytes and go to the file from there.
    const char *data = reinterpret_cast<const char *>(m_buffer.constData());
    if (m_bdf) {
        m_packed.resize(dataBytes);
        EDFPlusFormat::packBdfSamples(m_buffer.constData(), samples, m_packed.data());
        data = m_packed.constData();
    } else if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
        m_packed.resize(dataBytes);
        qToLittleEndian<qint16>(m_buffer.constData(), samples, m_packed.data());
        data = m_packed.constData();
    }
    // The annotation signal: the record's time-keeping annotation, then the annotations
    // waiting for room, as many as fit.
    m_annotationSignal.fill('\0', annotationSignalBytes);
    const qint64 startOffset = qint64(m_start.time().msec()) * 10000;
    QByteArray tals = EDFPlusFormat::timekeepingTal(m_recordsInFile * 10000000 + startOffset);
    qsizetype placed = m_placed;
    for (; placed < m_annotations.size(); ++placed) {
        const EDFAnnotationFile::Annotation &a = m_annotations.at(placed);
        const QByteArray tal
            = EDFPlusFormat::annotationTal(a.onset * 1000 + startOffset, a.duration * 1000, a.text);
        if (tals.size() + tal.size() > annotationSignalBytes)
            break;
        tals += tal;
    }
    std::copy(tals.cbegin(), tals.cend(), m_annotationSignal.data());

    // The whole record in one write, the header in front of the first: the header goes with
    // the first record because until then the start time and the patient fields may change.
    QByteArray header;
    if (m_recordsInFile == 0) {
        header = headerBytes(1, annotationSignalBytes);
        m_headerSize = header.size();
    }
    iovec parts[3] = {{const_cast<char *>(header.constData()), size_t(header.size())},
        {const_cast<char *>(data), size_t(dataBytes)},
        {m_annotationSignal.data(), size_t(annotationSignalBytes)}};
    if (m_recordsInFile == 0) {
        if (!writeAllAt(0, parts, 3)) {
            writeFailed(QStringLiteral("writing the header and the first data record"));
            return false;
        }
        m_recordsInFile = 1;
    } else {
        if (!writeAllAt(m_headerSize + m_recordsInFile * m_recordBytes, parts, 3)) {
            writeFailed(QStringLiteral("writing data record %1").arg(m_recordsInFile + 1));
            return false;
        }
        ++m_recordsInFile;
        const QByteArray count = EDFPlusFormat::recordCountField(m_recordsInFile);
        if (!writeAt(EDFPlusFormat::recordCountOffset, count.constData(), count.size())) {
            --m_recordsInFile;
            writeFailed(QStringLiteral("updating the record count"));
            return false;
        }
    }
    m_placed = placed;
    m_annotationBytesUsed.append(quint16(tals.size()));
    return true;
}

bool EDFWriter::placePendingAnnotations(bool anyRecord)
{
    if (m_handle < 0 || m_writeFailed)
        return m_placed >= m_annotations.size();
    const qint64 startOffset = qint64(m_start.time().msec()) * 10000;
    const qint64 dataBytes = m_recordBytes - annotationSignalBytes;
    // From the last record back: an annotation lands in the latest record with room.
    const qint64 first = anyRecord ? 0 : m_recordsInFile - 1;
    qint64 record = m_recordsInFile - 1;
    while (m_placed < m_annotations.size() && record >= first && record >= 0) {
        const EDFAnnotationFile::Annotation &a = m_annotations.at(m_placed);
        const QByteArray tal
            = EDFPlusFormat::annotationTal(a.onset * 1000 + startOffset, a.duration * 1000, a.text);
        while (record >= first && record >= 0
            && m_annotationBytesUsed.at(record) + tal.size() > annotationSignalBytes)
            --record;
        if (record < first || record < 0)
            break;
        quint16 &used = m_annotationBytesUsed[record];
        const qint64 offset = m_headerSize + record * m_recordBytes + dataBytes + used;
        if (!writeAt(offset, tal.constData(), tal.size())) {
            writeFailed(QStringLiteral("writing an annotation"));
            return false;
        }
        used += quint16(tal.size());
        ++m_placed;
    }
    return m_placed >= m_annotations.size();
}

template <typename Channel> void EDFWriter::appendSamples(int count, Channel channel)
{
    if (m_handle < 0 || m_writeFailed || count <= 0)
        return;
    const int spr = m_samplesPerRecord;
    int offset = 0;
    while (offset < count) {
        const int take = std::min(count - offset, spr - m_fill);
        qint16 *buffer = m_buffer.data();
        for (int i = 0; i < m_channelCount; ++i)
            EDFPlusFormat::storeSamples(
                channel(i) + offset, take, buffer + qsizetype(i) * spr + m_fill);
        m_fill += take;
        offset += take;
        if (m_fill == spr) {
            ++m_durationSeconds;
            emit recordDurationChanged(int(m_durationSeconds));
            m_fill = 0;
            if (!writeRecord())
                return;
        }
    }
}

void EDFWriter::writeData(const QList<QList<float>> &block)
{
    if (block.size() != m_channelCount) {
        qCDebug(lcSignal) << "EDFWriter: Wrong number of channels provided -" << block.size()
                          << ", should be" << m_channelCount;
        return;
    }
    if (m_channelCount == 0)
        return;
    const qsizetype length = block.first().size();
    for (qsizetype i = 1; i < block.size(); ++i) {
        if (block.at(i).size() != length) {
            qCDebug(lcSignal) << "EDFWriter: non homogenous data on channel" << i
                              << ", it has length" << block.at(i).size() << ", should be" << length;
            return;
        }
    }
    if (length > std::numeric_limits<int>::max())
        return;
    appendSamples(int(length), [&block](int i) { return block.at(i).constData(); });
}

void EDFWriter::writeData(const QList<float> &data)
{
    if (m_channelCount <= 0)
        return;
    const qsizetype run = data.size() / m_channelCount;
    if (run > std::numeric_limits<int>::max())
        return;
    writeData(int(run), data.constData());
}

void EDFWriter::writeData(int count, const float *values)
{
    if (!values)
        return;
    appendSamples(count, [values, count](int i) { return values + qsizetype(i) * count; });
}

void EDFWriter::writeRemainderToFile()
{
    if (m_handle < 0 || m_writeFailed)
        return;
    for (int i = 0; i < m_channelCount; ++i) {
        qint16 *run = m_buffer.data() + qsizetype(i) * m_samplesPerRecord;
        std::fill(run + m_fill, run + m_samplesPerRecord, qint16(0));
    }
    writeRecord();
}

void EDFWriter::clearShift()
{
    writeRemainderToFile();
    m_fill = 0;
    m_durationSeconds = 0;
}

bool EDFWriter::close()
{
    m_open = false;
    bool completed = false;
    if (m_handle >= 0) {
        // The samples of an incomplete last record would otherwise be lost (and a recording
        // shorter than one second would leave no record, which no reader accepts).
        if (m_fill > 0) {
            ++m_durationSeconds;
            emit recordDurationChanged(int(m_durationSeconds));
            writeRemainderToFile();
            m_fill = 0;
        }
        if (m_recordsInFile == 0 && !m_writeFailed) {
            std::fill(m_buffer.begin(), m_buffer.end(), qint16(0));
            writeRecord();
        }
        const bool fit = placePendingAnnotations(true);
        const bool closed = ::close(m_handle) == 0;
        if (!closed && !m_writeFailed)
            fail(QStringLiteral("closing the file failed: ") + qt_error_string(errno));
        m_handle = -1;
        completed = closed && !m_writeFailed;
        // A file that never got its header is no EDF file at all.
        if (m_writeFailed && m_recordsInFile == 0)
            QFile::remove(m_path);
        m_annotationsLeftOut = fit ? 0 : m_annotations.size() - m_placed;
        if (!fit && completed) {
            // The records have no room left: the file is copied once with a larger annotation
            // signal.
            EDFAnnotationFile::Layout layout;
            layout.headerBytes = m_headerSize;
            layout.dataBytes = m_recordBytes - annotationSignalBytes;
            layout.annotationBytes = annotationSignalBytes;
            layout.records = m_recordsInFile;
            layout.startOffset = qint64(m_start.time().msec()) * 10000;
            QString reason;
            if (!EDFAnnotationFile::rewrite(
                    m_path, layout,
                    [this](qint64 records, int bytes) { return headerBytes(records, bytes); },
                    m_annotations, &reason)) {
                fail(QStringLiteral(
                    "the copy with room for the annotations beyond the first %1 failed: %2")
                         .arg(m_placed)
                         .arg(reason));
                completed = false;
            } else {
                m_annotationsLeftOut = 0;
            }
        }
        m_annotations.clear();
        m_placed = 0;
        releaseFile();
    }
    if (!completed && m_error.isEmpty())
        m_error = QStringLiteral("the file was not open or could not be completed");
    emit recordStopped(m_path);
    return completed;
}

void EDFWriter::discard()
{
    m_open = false;
    if (m_handle >= 0) {
        // Cut to the records written, which gives back the room reserved for the first one:
        // past the end (fallocate keeping the size) or written as zeros (a file system without
        // fallocate), which would otherwise stay as a file of zeros.
        if (::ftruncate(m_handle, off_t(wholeRecordsBytes())) != 0)
            qCWarning(lcSignal).noquote()
                << "EDFWriter:" << m_path
                << "- room reserved for its first record not given back:" << qt_error_string(errno);
        ::close(m_handle);
        m_handle = -1;
    }
    m_annotations.clear();
    m_placed = 0;
    releaseFile();
}

void EDFWriter::takeStartTime()
{
    m_segmentStart = now();
}

void EDFWriter::resetStartTime()
{
    m_segmentStart = 0;
}

void EDFWriter::pauseRecord()
{
    // A second pause would add the paused time to the running total once more.
    if (m_paused)
        return;
    m_runningTotal += now() - m_segmentStart;
    m_paused = true;
}

void EDFWriter::continueRecord()
{
    m_segmentStart = now();
    m_paused = false;
}

qint64 EDFWriter::clockNow() const
{
    return m_paused ? m_runningTotal : m_runningTotal + (now() - m_segmentStart);
}

int EDFWriter::addAnnotation(const QString &text, int onsetMs, int durationMs)
{
    // 64-bit throughout: the engine's units (100 us) overflow 32 bits after 59.6 hours.
    const qint64 onset = onsetMs < 0 ? clockNow() : qint64(onsetMs);
    const qint64 duration = std::max(durationMs, 0);
    if (m_handle >= 0)
        keepAnnotation(onset * 10, duration * 10, cutText(text.toUtf8(), annotationBytes));
    return int(std::clamp<qint64>(
        onset, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QPair<bool, qint64> EDFWriter::addAnnotationR(const QString &text)
{
    if (m_segmentStart == 0)
        return {false, 0};
    const qint64 onset = clockNow();
    m_lastAnnotationOnset = onset;
    bool accepted = false;
    if (m_handle >= 0)
        accepted = keepAnnotation(onset * 10, 1, cutText(text.toLocal8Bit(), annotationBytes));
    return {accepted, onset};
}

bool EDFWriter::keepAnnotation(qint64 onset, qint64 duration, const QByteArray &text)
{
    // The engine's own checks: an onset before the file, a duration below "none".
    if (onset < 0 || duration < -1)
        return false;
    m_annotations.append({onset, duration, text});
    // Into the file at once when the last record has room, so that a crash does not lose it.
    placePendingAnnotations(false);
    return true;
}

void EDFWriter::setPatientInfo(const PatientInfo &info)
{
    if (!m_open)
        return;
    setPatientName(info.name);
    setPatientGender(info.gender);
    setEquipmentInfo(info.equipment);
    setPatientData(info.birthYear, info.birthMonth, info.birthDay);
    setPatientCode(info.code);
    setPatientAdditional(info.additional);
}

bool EDFWriter::setStartDateTime(const QDateTime &start)
{
    if (m_handle < 0 || m_recordsInFile > 0 || !start.isValid())
        return false;
    const QDateTime local = start.toLocalTime();
    if (local.date().year() < 1985 || local.date().year() > 2084)
        return false;
    m_start = local;
    return true;
}

void EDFWriter::setPatientName(const QString &name)
{
    m_patientName = name;
}

void EDFWriter::setPatientCode(const QString &code)
{
    m_patientCode = code;
}

void EDFWriter::setPatientAdditional(const QString &additional)
{
    m_patientAdditional = additional;
}

void EDFWriter::setEquipmentInfo(const QString &equipment)
{
    if (m_handle >= 0 && m_recordsInFile == 0)
        m_equipment = equipment;
}

void EDFWriter::setPatientGender(int gender)
{
    if (m_handle >= 0 && m_recordsInFile == 0)
        m_gender = gender;
}

void EDFWriter::setPatientData(int year, int month, int day)
{
    if (m_handle >= 0 && m_recordsInFile == 0)
        m_birthDate = QDate(year, month, day);
}
