/*
 * Opens an EDF-family file in two stages. First the EDFlib engine checks the header under the
 * engine's table mutex and fills m_header. Then EDFRecordFile reopens the same path to read the
 * data records directly, the engine handle is closed, and the path is registered as held for
 * reading. internalOpen copies the header fields, builds one montage channel per signal and stores
 * a per-channel unit factor. Every sample getter funnels into read(), which turns requests into
 * one record range and decodes each record once for all of them through channelFactor. The
 * annotation getters wrap forEachAnnotation and need an open reader.
 */
#include "signal/edfreader.h"

#include "foundation/numerichelpers.h"
#include "foundation/texthelper.h"
#include "signal/amplifierchannel.h"
#include "signal/edfengine.h"
#include "signal/montage.h"
#include "signal/signallog.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace {
// A header text field of the engine: a fixed array, terminated within its size.
template <size_t N> QString field(const char (&text)[N])
{
    // strnlen stops at N when the field has no terminator, so a field that fills its whole array
    // is still read only within it.
    return QString::fromLatin1(text, qsizetype(strnlen(text, N)));
}

// Microvolts per unit of a physical dimension, or nothing for a unit that is no voltage. The
// header is ASCII, but "µ" is met as Latin-1 and as UTF-8 read as Latin-1.
std::optional<double> voltageFactor(const QString &unit)
{
    // Keys are matched exactly, so callers trim the dimension first; "uV" is the target with
    // factor 1, and volts scale by a million.
    static const QMap<QString, double> factors {{QStringLiteral("V"), 1e6},
        {QStringLiteral("mV"), 1e3}, {QStringLiteral("uV"), 1.0}, {QStringLiteral("\u00b5V"), 1.0},
        {QStringLiteral("\u00c2\u00b5V"), 1.0}, {QStringLiteral("nV"), 1e-3}};
    const auto it = factors.constFind(unit);
    if (it == factors.cend())
        return std::nullopt;
    return *it;
}

bool isVoltage(const QString &unit)
{
    return voltageFactor(unit).has_value();
}

double unitFactor(const QString &unit)
{
    // A unit that is no voltage gets factor 1, so its values come back as stored apart from the
    // sign channelFactor restores.
    return voltageFactor(unit).value_or(1.0);
}
} // namespace

EDFReader::EDFReader()
    : EDFReader(QString())
{ }

EDFReader::EDFReader(const QString &path, QObject *parent)
    : QObject(parent)
    , m_montage(QSharedPointer<Montage>::create())
    , m_header(std::make_unique<edf_hdr_struct>())
    , m_path(path)
{
    // Zeroed so the header struct holds defined bytes before the first open.
    std::memset(m_header.get(), 0, sizeof(edf_hdr_struct));
}

EDFReader::~EDFReader()
{
    // Only an open reader has a records file and a held engine path to release.
    if (m_opened)
        close();
}

bool EDFReader::open()
{
    // A second open() on an open reader does nothing and reports true, so setPath() takes effect
    // only after close().
    if (!m_opened)
        m_opened = internalOpen();
    return m_opened;
}

bool EDFReader::internalOpen()
{
    const QFileInfo info(m_path);
    m_openError.clear();
    // isFile() also rejects a directory of that name.
    if (m_path.isEmpty() || !info.exists() || !info.isFile()) {
        qCWarning(lcSignal) << "EDFReader: no such file" << m_path;
        m_openError = QStringLiteral("no such file");
        return false;
    }
    // Cleared so that no field of an earlier open survives a failed one.
    std::memset(m_header.get(), 0, sizeof(edf_hdr_struct));
    {
        QMutexLocker lock(&EDFEngine::tableMutex());
        // Annotations are read on demand from the records (see forEachAnnotation): the engine
        // would keep every one of them in memory, hundreds of bytes each.
        m_openResult = edfopen_file_readonly(EDFEngine::enginePath(m_path).constData(),
            m_header.get(), EDFLIB_DO_NOT_READ_ANNOTATIONS);
    }
    if (m_openResult != 0) {
        // After a failed open the engine's error code is read from filetype.
        m_openError = EDFEngine::errorText(m_header->filetype);
        qCWarning(lcSignal).noquote() << "EDFReader: cannot open" << m_path << "-" << m_openError;
        return false;
    }

    const edf_hdr_struct &header = *m_header;
    // The engine has checked the header; the records are read without it, so its table slot
    // is given back at once and any number of readers (players of several engines) can hold
    // one file open.
    const bool recordsReadable = m_records.open(m_path, header);
    {
        QMutexLocker lock(&EDFEngine::tableMutex());
        // The engine handle is closed whether or not the record reader succeeded. The path is held
        // only on success, and that held path is exactly what close() releases.
        edfclose_file(header.handle);
        if (recordsReadable) {
            m_heldPath = EDFEngine::enginePath(m_path);
            EDFEngine::holdForReadingLocked(m_heldPath);
        }
    }
    if (!recordsReadable) {
        m_openError = m_records.error();
        qCWarning(lcSignal).noquote() << "EDFReader: cannot open" << m_path << "-" << m_openError;
        // -1 tells a mismatch between records and header apart from the engine's own codes.
        m_openResult = -1;
        return false;
    }
    const QDate date(header.startdate_year, header.startdate_month, header.startdate_day);
    const QTime time(header.starttime_hour, header.starttime_minute, header.starttime_second,
        int(header.starttime_subsecond / 10000));
    m_start = QDateTime(date, time, Qt::LocalTime);

    // A negative signal count from the engine becomes 0, which skips the whole channel block
    // below.
    m_channelCount = quint32(std::max(header.edfsignals, 0));
    // Both operands are integers, so the division truncates to whole seconds: 3,005,000,000 units
    // (300.5 s) give 300.
    m_seconds = double(header.file_duration / EDFLIB_TIME_DIMENSION);
    m_patient = field(header.patient);
    m_birthDate = field(header.birthdate);
    m_gender = field(header.gender);
    m_equipment = field(header.equipment);

    // Cleared so that reopening does not add to the lists of an earlier open.
    m_prefilters.clear();
    m_unitFactors.clear();
    m_montage->clearChannel();
    if (m_channelCount > 0) {
        const edf_param_struct &first = header.signalparam[0];
        readPrefilters(field(first.prefilter));
        m_dimension = field(first.physdimension).trimmed();
        // smp_in_file is clamped into int range, so a huge count cannot wrap negative.
        m_lengthSamples
            = int(std::clamp<long long>(first.smp_in_file, 0, std::numeric_limits<int>::max()));
        // Rate is samples per record over record seconds: 500 samples in records of 20,000,000
        // units (2 s) give 250 Hz. A zero or negative record duration gives 0 instead of a
        // division.
        m_samplingRate = header.datarecord_duration > 0 ? float(first.smp_in_datarecord)
                / (float(header.datarecord_duration) / float(EDFLIB_TIME_DIMENSION))
                                                        : 0.0f;
        m_montage->setCurrentSampleFreq(m_samplingRate);
        // The loop is also bounded by EDFLIB_MAXSIGNALS, so m_unitFactors can be shorter than
        // m_channelCount; channelFactor falls back to 1 for such channels.
        for (quint32 i = 0; i < m_channelCount && i < EDFLIB_MAXSIGNALS; ++i) {
            auto *channel = new AmplifierChannel(i, 0, EEG);
            channel->setChannelName(field(header.signalparam[i].label));
            m_montage->push_back(channel);
            // Index i of m_unitFactors matches channel i of the montage and request.channel in
            // read().
            m_unitFactors.append(unitFactor(field(header.signalparam[i].physdimension).trimmed()));
        }
    }
    return true;
}

void EDFReader::readPrefilters(const QString &text)
{
    // "BS:50.0Hz BS2:60.0Hz HP:1.0Hz LP:30.0Hz ": the key is the first two characters, the value
    // lies between the first and the second ":" once the unit is dropped. "0" (no prefilters)
    // and other parts without a ":" give no entry.
    for (const QString &part : text.split(u' ', Qt::KeepEmptyParts)) {
        if (part.isEmpty() || !part.contains(u':'))
            continue;
        // The last two characters (the unit) are dropped: "LP:30.0Hz" becomes "LP:30.0", whose
        // second section "30.0" gives 30.
        const QString withoutUnit = part.left(std::max<qsizetype>(part.size() - 2, 0));
        bool ok = false;
        const float value = withoutUnit.section(u':', 1, 1).toFloat(&ok);
        // A value that does not parse, as in "HP:DC", is stored as 0 under its key rather than
        // dropped.
        m_prefilters[part.left(2)] = ok ? value : 0.0f;
    }
}

bool EDFReader::close()
{
    // The montage is emptied even when the reader was not open and false is returned.
    m_montage->clearChannel();
    if (!m_opened)
        return false;
    m_records.close();
    {
        QMutexLocker lock(&EDFEngine::tableMutex());
        // Released under the same mutex as the hold in internalOpen.
        EDFEngine::releaseFromReadingLocked(m_heldPath);
    }
    m_heldPath.clear();
    m_opened = false;
    return true;
}

// A file that exists but fails to open comes back valid with all other fields empty. A temporary
// reader is opened and closed for each call.
EDFInfo EDFReader::fileInfo(const QString &path)
{
    EDFInfo info;
    info.path = path;
    info.valid = QFileInfo::exists(path);
    if (!info.valid)
        return info;
    EDFReader reader(path);
    if (!reader.open())
        return info;
    info.samplingRate = reader.samplingRate();
    info.duration = float(reader.getSeconds());
    info.start = reader.startDate();
    info.channelCount = reader.channelAmount();
    info.dimension = reader.dimension();
    reader.close();
    return info;
}

QString EDFReader::getChannelName(int i) const
{
    // An empty name is returned when the montage gives no channel for i.
    const AmplifierChannel *channel = (*m_montage)[i];
    return channel ? channel->getName() : QString();
}

QList<QString> EDFReader::getChannelNames() const
{
    QList<QString> names;
    // Iterates m_channelCount rather than the montage, so channels the montage lacks give empty
    // names.
    for (quint32 i = 0; i < m_channelCount; ++i)
        names.append(getChannelName(int(i)).trimmed());
    return names;
}

// For a mV channel the factor is -1000, so a stored -0.05 mV comes back as 50 µV.
double EDFReader::channelFactor(int channel) const
{
    // The writer stores every sample negated; the sign is restored here with the unit.
    return -m_unitFactors.value(channel, 1.0);
}

double EDFReader::channelSamplingRate(int channel) const
{
    // Indexes EDFRecordFile's signals, which leave out annotation signals, so channel numbers
    // match the engine's.
    if (!m_opened || channel < 0 || channel >= m_records.channelCount()
        || m_header->datarecord_duration <= 0)
        return 0;
    return m_records.signal(channel).samplesPerRecord
        / (double(m_header->datarecord_duration) / double(EDFLIB_TIME_DIMENSION));
}

qint64 EDFReader::channelLengthSamples(int channel) const
{
    if (!m_opened || channel < 0 || channel >= m_records.channelCount())
        return 0;
    return m_records.signal(channel).samplesPerRecord * m_records.recordCount();
}

QString EDFReader::channelDimension(int channel) const
{
    if (!m_opened || channel < 0 || channel >= int(m_channelCount))
        return {};
    return field(m_header->signalparam[channel].physdimension).trimmed();
}

QString EDFReader::channelUnit(int channel) const
{
    const QString written = channelDimension(channel);
    // Voltage channels report "uV" because read() converts them through channelFactor; other units
    // pass through as written.
    return isVoltage(written) ? QStringLiteral("uV") : written;
}

int EDFReader::read(const QList<Request> &requests)
{
    if (!m_opened || !m_records.isOpen())
        return -2;
    // The records every request needs, then one pass over their union.
    qint64 first = std::numeric_limits<qint64>::max();
    qint64 last = -1;
    // An invalid request returns -2 at once. Requests earlier in the list have already had their
    // tails zeroed by then.
    for (const Request &request : requests) {
        if (request.channel < 0 || request.channel >= m_records.channelCount()
            || (!request.out && !request.outDouble) || request.start < 0 || request.count < 0)
            return -2;
        const qint64 spr = m_records.signal(request.channel).samplesPerRecord;
        const qint64 length = spr * m_records.recordCount();
        // end is clipped to the signal's length. A start past the end gives valid 0, and the whole
        // output is zeroed.
        const qint64 end = std::min(request.start + request.count, length);
        // Positions past the end of the signal are 0.
        const qint64 valid = std::max<qint64>(end - request.start, 0);
        // Only the tail [valid, count) is zeroed here; the head is filled by decode below.
        if (request.out)
            std::fill(request.out + valid, request.out + request.count, 0.0f);
        else
            std::fill(request.outDouble + valid, request.outDouble + request.count, 0.0);
        if (valid == 0)
            continue;
        // Record indices of the samples needed: with 250 samples per record, start 600 and count
        // 300, records 2 to 3.
        first = std::min(first, request.start / spr);
        last = std::max(last, (end - 1) / spr);
    }
    // No request needs any sample, so the outputs are already fully zeroed.
    if (last < 0)
        return 0;
    // One pass from the lowest to the highest record needed. Records no request touches are still
    // visited, and each record is read once for every request.
    const bool ok = m_records.forEachRecord(first, last, [&](qint64 record, const char *bytes) {
        for (const Request &request : requests) {
            const qint64 spr = m_records.signal(request.channel).samplesPerRecord;
            const qint64 recordStart = record * spr;
            // The request is clipped to this record. In the example above, record 2 spans 500-749,
            // so from 600 to 750 writes samples 100-249 of the record into out[0..150).
            const qint64 from = std::max(request.start, recordStart);
            const qint64 to = std::min(request.start + request.count, recordStart + spr);
            if (from >= to)
                continue;
            const double factor = channelFactor(request.channel);
            // Offsets within this record's samples of the channel; they fit in int because
            // samplesPerRecord comes from an int.
            const int a = int(from - recordStart);
            const int b = int(to - recordStart);
            if (request.out)
                m_records.decode(
                    bytes, request.channel, a, b, factor, request.out + (from - request.start));
            else
                m_records.decode(bytes, request.channel, a, b, factor,
                    request.outDouble + (from - request.start));
        }
    });
    // After a failure the outputs may be partly decoded.
    if (!ok) {
        qCWarning(lcSignal).noquote() << "EDFReader:" << m_path << "-" << m_records.error();
        return -1;
    }
    return 0;
}

int EDFReader::getChannelBuffData(unsigned channel, unsigned start, unsigned count, double *values)
{
    if (!m_opened || channel >= m_channelCount || !values)
        return -2;
    Request request;
    request.channel = int(channel);
    request.start = start;
    request.count = count;
    request.outDouble = values;
    const int result = read({request});
    // On -1 the whole buffer is zeroed so no partial read is returned. A -2 from the checks above
    // leaves values untouched.
    if (result == -1)
        std::fill(values, values + count, 0.0);
    return result;
}

int EDFReader::getBuffData(unsigned start, unsigned count, double *values)
{
    if (!m_opened || !values)
        return -2;
    QList<Request> requests;
    for (quint32 i = 0; i < m_channelCount; ++i) {
        Request request;
        request.channel = int(i);
        request.start = start;
        request.count = count;
        // Channel-major layout: with count 500, channel 2 starts at values + 1000. values must
        // hold m_channelCount * count doubles.
        request.outDouble = values + qsizetype(i) * count;
        requests.append(request);
    }
    return read(requests);
}

QList<double> EDFReader::getChannelData(unsigned channel, unsigned start, unsigned count)
{
    QList<double> result(count, 0.0);
    // Any non-zero result zeroes the list, including a -2 that left the buffer untouched.
    if (getChannelBuffData(channel, start, count, result.data()) != 0)
        std::fill(result.begin(), result.end(), 0.0);
    return result;
}

QList<float> EDFReader::getChannelDataFloat(unsigned channel, unsigned start, unsigned count)
{
    QList<float> result(count, 0.0f);
    // An unopened reader is left to read(), whose -2 triggers the zero fill below.
    if (channel >= m_channelCount)
        return result;
    Request request;
    request.channel = int(channel);
    request.start = start;
    request.count = count;
    request.out = result.data();
    if (read({request}) != 0)
        std::fill(result.begin(), result.end(), 0.0f);
    return result;
}

bool EDFReader::forEachAnnotation(
    const std::function<void(const EDFRecordFile::Annotation &)> &visit)
{
    if (!m_opened || !m_records.isOpen())
        return false;
    return m_records.forEachAnnotation(visit);
}

void EDFReader::getAnnotationList(QList<edf_annotation_struct> &list)
{
    list.clear();
    forEachAnnotation([&list](const EDFRecordFile::Annotation &annotation) {
        edf_annotation_struct record;
        std::memset(&record, 0, sizeof(record));
        record.onset = annotation.onset;
        // durationUnits is -10,000,000 when the duration text did not parse.
        record.duration_l = annotation.durationUnits;
        // At most size - 1 bytes are copied into the zeroed array, so the text stays terminated;
        // longer texts are cut.
        std::memcpy(record.duration, annotation.duration.constData(),
            std::min<size_t>(size_t(annotation.duration.size()), sizeof(record.duration) - 1));
        std::memcpy(record.annotation, annotation.text.constData(),
            std::min<size_t>(size_t(annotation.text.size()), sizeof(record.annotation) - 1));
        list.append(record);
    });
}

QMap<qint64, QString> EDFReader::getAnnotations()
{
    QMap<qint64, QString> map;
    forEachAnnotation([&map](const EDFRecordFile::Annotation &annotation) {
        // Onset 122,500,000 units (12.25 s) becomes key 12,250. insert() replaces an earlier text
        // with the same key.
        map.insert(annotation.onset / 10000, QString::fromUtf8(annotation.text));
    });
    return map;
}

bool EDFReader::getPatientInfo(PatientInfo &info) const
{
    if (!m_opened)
        return false;
    info.name = m_patient;
    info.equipment = m_equipment;
    info.gender = m_gender.startsWith(u'M') ? 1 : 0;
    return true;
}

QString EDFReader::timeToText(double seconds, bool withMilliseconds)
{
    return TextHelper::TimeToText(seconds, withMilliseconds);
}

QString EDFReader::infoShort() const
{
    // Unset or negative duration and rate print as 0.
    return timeToText(m_seconds > 0 ? m_seconds : 0, false) + QStringLiteral(", ")
        + QString::number(m_channelCount) + QStringLiteral("ch, ")
        + QString::number(m_samplingRate > 0 ? double(m_samplingRate) : 0.0, 'f', 2) + tr("Hz");
}

QString EDFReader::infoFull() const
{
    QMap<QString, QString> values;
    values.insert(tr("Duration"), timeToText(m_seconds, false));
    values.insert(tr("Channels"), QString::number(m_channelCount));
    values.insert(tr("Sampling rate"), QString::number(double(m_samplingRate), 'f', 2) + tr("Hz"));
    values.insert(tr("Subject"), m_patient);
    values.insert(tr("Start time"), m_start.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
    return TextHelper::printLikeTable(values, QStringLiteral(":"));
}
