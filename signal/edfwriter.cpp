#include "signal/edfwriter.h"

#include "foundation/clock.h"
#include "signal/cortexcommon.h"
#include "signal/edfannotationfile.h"
#include "signal/edfengine.h"
#include "signal/edflabel.h"
#include "signal/montage.h"
#include "signal/signallog.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <edflib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The fixed ranges of every signal, EDF+ and BDF+ alike.
constexpr double physicalLimit = 32767.0;
constexpr int digitalMaximum = 32767;
constexpr int digitalMinimum = -32768;
// The published conversion, computed as the engine computes it for these ranges: one digital
// step is 65534/65535 uV and the offset is 0.5, so a physical value v is stored as
// v / step - 0.5, truncated toward zero.
constexpr double digitalStep
    = (physicalLimit - -physicalLimit) / double(digitalMaximum - digitalMinimum);
constexpr double digitalOffset = physicalLimit / digitalStep - double(digitalMaximum);
// The published formats limit a data record to 10 MB; BDF+ samples take three bytes.
constexpr qint64 maxRecordSamples = 10 * 1024 * 1024 / 3;
// The engine keeps this many bytes of an annotation text.
constexpr int annotationBytes = 40;

constexpr double inverseStep = 1.0 / digitalStep;

// The stored digital values of samples (uV): negated, NaN as 0, clipped to the physical range
// first, so that no value outside what an integer can hold is ever converted.
//
// Multiplying by the inverse step instead of dividing as the engine does (several times cheaper,
// and it runs two samples per instruction below) gives the same truncated value for every float
// sample: a float comes near an integer boundary of v / step - 0.5 only to within about
// |v| x 1e-12, far more than the last-bit difference of the two forms (|v| x 3e-16); the only
// floats exactly on a boundary are the range ends, checked here. (Checked exhaustively as well:
// all 2,382,363,650 floats of -32767 ... 32767 give the engine's value.)
static_assert(int(physicalLimit * inverseStep - digitalOffset)
    == int(physicalLimit / digitalStep - digitalOffset));
static_assert(int(-physicalLimit * inverseStep - digitalOffset)
    == int(-physicalLimit / digitalStep - digitalOffset));

inline qint16 storedValue(float sample)
{
    double value = 0.0 - double(sample);
    if (std::isnan(value))
        value = 0.0;
    value = std::clamp(value, -physicalLimit, physicalLimit);
    return qint16(int(value * inverseStep - digitalOffset));
}

void storeRun(const float *in, qint16 *out, int count)
{
    int j = 0;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(physicalLimit);
    const __m128d bottom = _mm_set1_pd(-physicalLimit);
    const __m128d inverse = _mm_set1_pd(inverseStep);
    const __m128d offset = _mm_set1_pd(digitalOffset);
    auto convert = [&](__m128d value) {
        value = _mm_sub_pd(zero, value);
        value = _mm_and_pd(value, _mm_cmpord_pd(value, value)); // NaN -> 0
        value = _mm_min_pd(_mm_max_pd(value, bottom), top);
        return _mm_cvttpd_epi32(_mm_sub_pd(_mm_mul_pd(value, inverse), offset));
    };
    for (; j + 4 <= count; j += 4) {
        const __m128 samples = _mm_loadu_ps(in + j);
        const __m128i low = convert(_mm_cvtps_pd(samples));
        const __m128i high = convert(_mm_cvtps_pd(_mm_movehl_ps(samples, samples)));
        const __m128i four = _mm_unpacklo_epi64(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + j), _mm_packs_epi32(four, four));
    }
#endif
    for (; j < count; ++j)
        out[j] = storedValue(in[j]);
}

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

    int handle = -1;
    {
        QMutexLocker lock(&EDFEngine::tableMutex());
        const QByteArray name = EDFEngine::enginePath(m_path);
        // The engine would refuse a file it holds open, but only after the truncation below
        // had already wiped the recording that is being written or read there.
        if (EDFEngine::isOpenLocked(name)) {
            fail(QStringLiteral("the file is already open"));
            return false;
        }
        const bool existed = QFileInfo::exists(m_path);
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(QStringLiteral("cannot create the file: ") + file.errorString());
            return false;
        }
        file.close();
        // A new file is left for the engine to create afresh: its opening would truncate the
        // empty file again, and on ext4 a truncated file is forced to disk when it is closed,
        // which would stall close() for the length of the whole recording.
        if (!existed)
            file.remove();
        m_segmentStart = now();
        handle = edfopen_file_writeonly(name.constData(),
            m_bdf ? EDFLIB_FILETYPE_BDFPLUS : EDFLIB_FILETYPE_EDFPLUS, m_channelCount);
    }
    if (handle < 0) {
        fail(EDFEngine::errorText(handle));
        return false;
    }
    m_handle = handle;
    m_open = true;
    initCurrentFile(m_channelCount);
    emit recordStarted(m_path);
    return true;
}

void EDFWriter::initCurrentFile(int channelCount)
{
    if (m_handle < 0)
        return;
    QByteArray prefilter;
    for (auto it = m_prefilters.cbegin(); it != m_prefilters.cend(); ++it)
        prefilter += (it.key() + u':' + QString::number(double(it.value()), 'f', 1)
            + QStringLiteral("Hz "))
                         .toLatin1();
    if (prefilter.isEmpty())
        prefilter = "0";

    for (int i = 0; i < channelCount; ++i) {
        // ASCII, so that the engine neither cuts a character in two nor maps its bytes.
        edf_set_label(m_handle, i, EDFLabel::headerLabel(m_labels.value(i)).constData());
        edf_set_prefilter(m_handle, i, prefilter.constData());
        edf_set_physical_dimension(m_handle, i, "uV");
        edf_set_physical_maximum(m_handle, i, physicalLimit);
        edf_set_digital_maximum(m_handle, i, digitalMaximum);
        edf_set_digital_minimum(m_handle, i, digitalMinimum);
        edf_set_physical_minimum(m_handle, i, -physicalLimit);
        edf_set_samplefrequency(m_handle, i, m_samplesPerRecord);
    }
}

bool EDFWriter::writeRecord()
{
    if (m_handle < 0 || m_writeFailed)
        return false;
    // The samples are converted to digital values as they arrive (the engine's own conversion,
    // see storedValue) and the record reaches the engine in one call: converting and writing
    // signal by signal inside the engine costs several times the disk's own time.
    int result = 0;
    if (m_bdf) {
        const qsizetype count = m_buffer.size();
        m_bdfRecord.resize(count * 3);
        char *out = m_bdfRecord.data();
        for (qsizetype k = 0; k < count; ++k) {
            const int value = m_buffer.at(k);
            out[3 * k] = char(value & 0xff);
            out[3 * k + 1] = char((value >> 8) & 0xff);
            out[3 * k + 2] = char((value >> 16) & 0xff);
        }
        result = edf_blockwrite_digital_3byte_samples(m_handle, m_bdfRecord.data());
    } else {
        result = edf_blockwrite_digital_short_samples(m_handle, m_buffer.data());
    }
    if (result != 0) {
        // A record broken off would misalign every later one: nothing more is written.
        m_writeFailed = true;
        fail(QStringLiteral("writing data record %1 failed: %2")
                 .arg(m_recordsInFile + 1)
                 .arg(EDFEngine::errorText(result)));
        return false;
    }
    ++m_recordsInFile;
    return true;
}

template <typename Channel> void EDFWriter::appendSamples(int count, Channel channel)
{
    if (m_handle < 0 || m_writeFailed || count <= 0)
        return;
    const int spr = m_samplesPerRecord;
    int offset = 0;
    while (offset < count) {
        const int take = std::min(count - offset, spr - m_fill);
        for (int i = 0; i < m_channelCount; ++i) {
            storeRun(channel(i) + offset, m_buffer.data() + qsizetype(i) * spr + m_fill, take);
        }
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
    int result = -1;
    if (m_handle >= 0) {
        // The samples of an incomplete last record would otherwise be lost (and a recording
        // shorter than one second would leave no record, which no reader accepts).
        if (m_fill > 0) {
            ++m_durationSeconds;
            emit recordDurationChanged(int(m_durationSeconds));
            writeRemainderToFile();
            m_fill = 0;
        }
        // A file of no records is one no reader accepts.
        if (m_recordsInFile == 0 && !m_writeFailed) {
            std::fill(m_buffer.begin(), m_buffer.end(), qint16(0));
            writeRecord();
        }
        // The file's one annotation signal holds one annotation per record. When there are
        // more, the file gets as many annotation signals as they need once it is complete,
        // so its duration stays the recorded one.
        const bool fit = m_annotations.size() <= m_recordsInFile;
        if (fit) {
            for (const EDFAnnotationFile::Annotation &annotation : std::as_const(m_annotations))
                edfwrite_annotation_utf8(
                    m_handle, annotation.onset, annotation.duration, annotation.text.constData());
        }
        {
            QMutexLocker lock(&EDFEngine::tableMutex());
            result = edfclose_file(m_handle);
            m_handle = -1;
        }
        if (!fit && result == 0 && !m_writeFailed) {
            QString reason;
            if (!EDFAnnotationFile::rewrite(m_path, m_annotations, &reason)) {
                fail(QStringLiteral("the annotations beyond the first %1 are lost: %2")
                         .arg(m_recordsInFile)
                         .arg(reason));
                result = -1;
            }
        }
        m_annotations.clear();
    }
    if (result != 0 && m_error.isEmpty())
        m_error = QStringLiteral("the file was not open or could not be completed");
    emit recordStopped(m_path);
    return result == 0;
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
    if (m_handle < 0 || !start.isValid())
        return false;
    const QDate date = start.date();
    const QTime time = start.time();
    if (edf_set_startdatetime(m_handle, date.year(), date.month(), date.day(), time.hour(),
            time.minute(), time.second())
        != 0)
        return false;
    return edf_set_subsecond_starttime(m_handle, time.msec() * 10000) == 0;
}

void EDFWriter::setPatientName(const QString &name)
{
    m_patientName = name;
    if (m_handle >= 0)
        edf_set_patientname(m_handle, name.toLocal8Bit().constData());
}

void EDFWriter::setPatientCode(const QString &code)
{
    m_patientCode = code;
    if (m_handle >= 0)
        edf_set_patientcode(m_handle, code.toLocal8Bit().constData());
}

void EDFWriter::setPatientAdditional(const QString &additional)
{
    m_patientAdditional = additional;
    if (m_handle >= 0)
        edf_set_patient_additional(m_handle, additional.toLocal8Bit().constData());
}

void EDFWriter::setEquipmentInfo(const QString &equipment)
{
    if (m_handle >= 0)
        edf_set_equipment(m_handle, equipment.toLocal8Bit().constData());
}

void EDFWriter::setPatientGender(int gender)
{
    if (m_handle >= 0)
        edf_set_gender(m_handle, gender);
}

void EDFWriter::setPatientData(int year, int month, int day)
{
    if (m_handle >= 0)
        edf_set_birthdate(m_handle, year, month, day);
}
