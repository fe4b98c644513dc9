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

namespace {
// A header text field of the engine: a fixed array, terminated within its size.
template <size_t N> QString field(const char (&text)[N])
{
    return QString::fromLatin1(text, qsizetype(strnlen(text, N)));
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
    std::memset(m_header.get(), 0, sizeof(edf_hdr_struct));
}

EDFReader::~EDFReader()
{
    if (m_opened)
        close();
}

bool EDFReader::open()
{
    if (!m_opened)
        m_opened = internalOpen();
    return m_opened;
}

bool EDFReader::internalOpen()
{
    const QFileInfo info(m_path);
    if (m_path.isEmpty() || !info.exists() || !info.isFile()) {
        qCWarning(lcSignal) << "EDFReader: no such file" << m_path;
        return false;
    }
    std::memset(m_header.get(), 0, sizeof(edf_hdr_struct));
    {
        QMutexLocker lock(&EDFEngine::tableMutex());
        m_openResult = edfopen_file_readonly(
            EDFEngine::enginePath(m_path).constData(), m_header.get(), EDFLIB_READ_ALL_ANNOTATIONS);
    }
    if (m_openResult != 0) {
        qCWarning(lcSignal).noquote() << "EDFReader: cannot open" << m_path << "-"
                                      << EDFEngine::errorText(m_header->filetype);
        return false;
    }

    const edf_hdr_struct &header = *m_header;
    const QDate date(header.startdate_year, header.startdate_month, header.startdate_day);
    const QTime time(header.starttime_hour, header.starttime_minute, header.starttime_second,
        int(header.starttime_subsecond / 10000));
    m_start = QDateTime(date, time, Qt::LocalTime);

    m_handle = header.handle;
    m_channelCount = quint32(std::max(header.edfsignals, 0));
    m_seconds = double(header.file_duration / EDFLIB_TIME_DIMENSION);
    m_patient = field(header.patient);
    m_birthDate = field(header.birthdate);
    m_gender = field(header.gender);
    m_equipment = field(header.equipment);

    m_prefilters.clear();
    m_annotations.clear();
    m_montage->clearChannel();
    if (m_channelCount > 0) {
        const edf_param_struct &first = header.signalparam[0];
        readPrefilters(field(first.prefilter));
        m_dimension = field(first.physdimension).trimmed();
        m_lengthSamples
            = int(std::clamp<long long>(first.smp_in_file, 0, std::numeric_limits<int>::max()));
        m_samplingRate = header.datarecord_duration > 0 ? float(first.smp_in_datarecord)
                / (float(header.datarecord_duration) / float(EDFLIB_TIME_DIMENSION))
                                                        : 0.0f;
        m_montage->setCurrentSampleFreq(m_samplingRate);
        for (quint32 i = 0; i < m_channelCount && i < EDFLIB_MAXSIGNALS; ++i) {
            auto *channel = new AmplifierChannel(i, 0, EEG);
            channel->setChannelName(field(header.signalparam[i].label));
            m_montage->push_back(channel);
        }
        takeCurrentAnnotations();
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
        const QString withoutUnit = part.left(std::max<qsizetype>(part.size() - 2, 0));
        bool ok = false;
        const float value = withoutUnit.section(u':', 1, 1).toFloat(&ok);
        m_prefilters[part.left(2)] = ok ? value : 0.0f;
    }
}

bool EDFReader::takeCurrentAnnotations()
{
    bool taken = false;
    edf_annotation_struct annotation;
    for (int n = 0; n >= 0; ++n) {
        std::memset(&annotation, 0, sizeof(annotation));
        if (edf_get_annotation(m_handle, n, &annotation) != 0)
            break;
        // The engine's texts are terminated within their arrays; made sure of it here, since
        // the records are handed on to callers that read them as C texts.
        annotation.duration[sizeof(annotation.duration) - 1] = '\0';
        annotation.annotation[sizeof(annotation.annotation) - 1] = '\0';
        m_annotations.append(annotation);
        taken = true;
    }
    return taken;
}

bool EDFReader::close()
{
    m_montage->clearChannel();
    if (!m_opened || m_handle < 0)
        return false;
    int result = -1;
    {
        QMutexLocker lock(&EDFEngine::tableMutex());
        result = edfclose_file(m_handle);
    }
    m_opened = false;
    m_handle = -1;
    return result == 0;
}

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
    const AmplifierChannel *channel = (*m_montage)[i];
    return channel ? channel->getName() : QString();
}

QList<QString> EDFReader::getChannelNames() const
{
    QList<QString> names;
    for (quint32 i = 0; i < m_channelCount; ++i)
        names.append(getChannelName(int(i)).trimmed());
    return names;
}

int EDFReader::getChannelBuffData(unsigned channel, unsigned start, unsigned count, double *values)
{
    if (!m_opened || m_handle < 0 || channel >= m_channelCount || !values)
        return -2;
    if (count == 0)
        return 0;
    if (edfseek(m_handle, int(channel), start, EDFSEEK_SET) < 0)
        return -1;
    const int wanted = int(std::min<unsigned>(count, unsigned(std::numeric_limits<int>::max())));
    const int read = edfread_physical_samples(m_handle, int(channel), wanted, values);
    if (read < 0)
        return -1;
    for (int i = 0; i < read; ++i)
        values[i] = 0.0 - values[i];
    std::fill(values + read, values + count, 0.0);
    return 0;
}

int EDFReader::getBuffData(unsigned start, unsigned count, double *values)
{
    if (!m_opened || !values)
        return -2;
    for (quint32 i = 0; i < m_channelCount; ++i) {
        const int result = getChannelBuffData(i, start, count, values + qsizetype(i) * count);
        if (result != 0)
            return result;
    }
    return 0;
}

QList<double> EDFReader::getChannelData(unsigned channel, unsigned start, unsigned count)
{
    QList<double> result(count, 0.0);
    if (getChannelBuffData(channel, start, count, result.data()) != 0)
        std::fill(result.begin(), result.end(), 0.0);
    return result;
}

QList<float> EDFReader::getChannelDataFloat(unsigned channel, unsigned start, unsigned count)
{
    return convertVectorDoubleToFloat(getChannelData(channel, start, count));
}

QMap<qint64, QString> EDFReader::getAnnotations() const
{
    QMap<qint64, QString> map;
    for (const edf_annotation_struct &annotation : m_annotations)
        map.insert(annotation.onset / 10000, QString::fromUtf8(annotation.annotation));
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
