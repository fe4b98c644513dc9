/*
 * Writes and reads a binary spectrum recording made of a header and fixed-size records. The header
 * holds a magic tag, then big-endian 32-bit counts of records, channels and values per channel,
 * then a length-prefixed UTF-8 text of key, tab and value lines; each record is an 8-byte time
 * followed by 16-bit nanovolt values per channel. Writing runs setWriteSettings and an optional
 * setComment, then startRecord, one addData per record, and stopRecord, which patches the record
 * count. Reading happens once, in the constructor, and readBytes parses into flat vectors that the
 * accessors index.
 */
#include "signal/spectrumfile.h"

#include "foundation/diskwrite.h"

#include "foundation/wkclock.h"
#include "signal/signallog.h"

#include <QDataStream>
#include <QtEndian>

#include <cmath>

namespace {
// Every file starts with these four bytes, and readBytes rejects any input that does not.
const QByteArray magic = QByteArrayLiteral("QLVT");
// Offsets of header fields that are patched or read in place; the text begins at 20, after its
// 32-bit length at 16.
constexpr qint64 recordCountOffset = 4;
constexpr qint64 valuesPerChannelOffset = 12;
constexpr qint64 headerTextOffset = 20;

// Six significant digits, e.g. 3.14159265 is written as 3.14159.
QString number6(float value)
{
    return QString::number(double(value), 'g', 6);
}
} // namespace

SpectrumFile::SpectrumFile(const QString &path, bool readMode, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    // A writer touches the disk only in startRecord.
    if (readMode)
        readFile();
}

SpectrumFile::~SpectrumFile() = default;

void SpectrumFile::setWriteSettings(const QList<QString> &channels, float samplingRate,
    float frequencyStep, float windowSize, float calculationStep, float taperPercent)
{
    m_channels = channels;
    m_channelCount = int(channels.size());
    m_samplingRate = samplingRate;
    m_frequencyStep = frequencyStep;
    m_windowSize = windowSize;
    m_calculationStep = calculationStep;
    m_taperPercent = taperPercent;
}

void SpectrumFile::setComment(const QString &comment)
{
    m_comment = comment;
}

bool SpectrumFile::startRecord()
{
    // A second start while recording is refused, so the open file is never replaced.
    if (m_file)
        return false;
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcSignal) << "Spectrum file: cannot create" << m_path << "-"
                            << file->errorString();
        return false;
    }
    m_file = std::move(file);
    // The header says 0 values per channel until the first addData that carries data.
    m_valuesPerChannel = 0;
    if (!writeHeaders()) {
        qCWarning(lcSignal) << "Spectrum file: cannot write the header of" << m_path << "-"
                            << m_file->errorString();
        // The created file is closed and stays on disk as it is.
        m_file.reset();
        return false;
    }
    return true;
}

bool SpectrumFile::writeHeaders()
{
    if (!m_file)
        return false;
    QString text;
    text += QStringLiteral("Channels:\t") + m_channels.join(u',') + u'\n';
    text += QStringLiteral("ChannelCount:\t") + QString::number(m_channels.size()) + u'\n';
    text += QStringLiteral("Sampling[Hz]:\t") + number6(m_samplingRate) + u'\n';
    text += QStringLiteral("SpectrumValues:\tnV\n");
    text += QStringLiteral("SpectrumFrequencyStep[Hz]:\t") + number6(m_frequencyStep) + u'\n';
    text += QStringLiteral("SpectrumWindowSize[s]:\t") + number6(m_windowSize) + u'\n';
    text += QStringLiteral("SpectrumCalcStep[s]:\t") + number6(m_calculationStep) + u'\n';
    text += QStringLiteral("Hamming[%]:\t") + number6(m_taperPercent) + u'\n';
    text += QStringLiteral("Timestamp:\t") + QString::number(WkClock::now().toMSecsSinceEpoch())
        + u'\n';
    if (!m_comment.isEmpty())
        text += QStringLiteral("Comment:\t") + m_comment + u'\n';

    // The file gets -1 until stopRecord writes the real count, and readBytes treats -1 as "every
    // full record", so an unfinished recording can still be read; counting for addData then
    // restarts at 0.
    m_recordCount = -1;
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.writeRawData(magic.constData(), int(magic.size()));
    stream << qint32(m_recordCount) << qint32(m_channels.size()) << qint32(m_valuesPerChannel)
           << text.toUtf8();
    const bool written = m_file->write(bytes) == bytes.size() && m_file->flush();
    m_recordCount = 0;
    return written;
}

quint16 SpectrumFile::toNanovolts(float microvolts)
{
    // The product is checked in double before it is narrowed: amplitudes of 65.536 uV and more
    // would otherwise keep only their low 16 bits (a large peak stored as a tiny one), and a
    // negative or NaN value has no 16-bit unsigned meaning at all.
    const double nanovolts = std::trunc(double(microvolts) * 1000.0);
    // Negative values and NaN fail this comparison and store 0, as does anything under 0.001 uV.
    if (!(nanovolts > 0))
        return 0;
    // Saturates: 70 uV gives 70000 nV, stored as 65535.
    if (nanovolts >= 65535.0)
        return 65535;
    // For example 12.3456 uV gives 12345 nV, with the fraction dropped.
    return quint16(nanovolts);
}

bool SpectrumFile::addData(const QList<QList<float>> &spectra, qint64 time)
{
    if (!m_file)
        return false;
    // -1 asks for the current wall-clock time.
    if (time == -1)
        time = WkClock::now().toMSecsSinceEpoch();

    // Runs until one call brings a non-empty spectrum; while every spectrum is empty, records hold
    // only their time.
    if (m_valuesPerChannel == 0) {
        for (const QList<float> &spectrum : spectra) {
            if (!spectrum.isEmpty()) {
                m_valuesPerChannel = int(spectrum.size());
                break;
            }
        }
        if (m_valuesPerChannel > 0) {
            QByteArray count(4, Qt::Uninitialized);
            qToBigEndian(qint32(m_valuesPerChannel), count.data());
            if (!m_file->seek(valuesPerChannelOffset) || m_file->write(count) != 4)
                return false;
        }
        // The patch moved the write position into the header, so the position returns to the end
        // before the record is appended.
        if (!m_file->seek(m_file->size()))
            return false;
    }

    // Records all have one size: channel count x values per channel, whatever the caller
    // hands in, so that a reader can find every record from the counts of the header.
    const qsizetype channelCount = m_channels.size();
    // For example 2 channels of 129 values give 8 + 2 * 2 * 129 = 524 bytes.
    QByteArray record(8 + 2 * channelCount * m_valuesPerChannel, Qt::Uninitialized);
    char *out = record.data();
    qToBigEndian(time, out);
    out += 8;
    for (qsizetype c = 0; c < channelCount; ++c) {
        const QList<float> empty;
        // Missing channels and values beyond a short spectrum are written as 0; values beyond the
        // fixed count are dropped.
        const QList<float> &spectrum = c < spectra.size() ? spectra.at(c) : empty;
        for (int v = 0; v < m_valuesPerChannel; ++v) {
            const quint16 value = v < spectrum.size() ? toNanovolts(spectrum.at(v)) : 0;
            qToBigEndian(value, out);
            out += 2;
        }
    }
    // Each record reaches the disk at once: a recording that ends abruptly keeps every record.
    if (m_file->write(record) != record.size() || !m_file->flush()) {
        qCWarning(lcSignal) << "Spectrum file: write failed on" << m_path << "-"
                            << m_file->errorString();
        return false;
    }
    ++m_recordCount;
    return true;
}

bool SpectrumFile::stopRecord()
{
    if (!m_file)
        return false;
    QByteArray count(4, Qt::Uninitialized);
    qToBigEndian(qint32(m_recordCount), count.data());
    // What the file buffers goes first, then the count in place, straight to the system.
    const bool flushed = m_file->flush();
    // The count is written only after a successful flush, at its offset through the raw handle, so
    // QFile's buffer cannot overwrite it later.
    const bool written = flushed
        && DiskWrite::writeAt(m_file->handle(), m_path, recordCountOffset, count.constData(), 4);
    // The reason is taken before close: errno for a failed positioned write, QFile's error for a
    // failed flush.
    const QString why = flushed ? qt_error_string(errno) : m_file->errorString();
    m_file->close();
    m_file.reset();
    if (!written)
        qCWarning(lcSignal) << "Spectrum file: cannot write the record count of" << m_path << "-"
                            << why;
    return written;
}

void SpectrumFile::readFile()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_readError = QStringLiteral("cannot open: ") + file.errorString();
        return;
    }
    // Mapped where the file system allows it, so that the bytes are not copied before parsing.
    if (uchar *mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr) {
        readBytes(QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), file.size()));
        return;
    }
    readBytes(file.readAll());
}

bool SpectrumFile::readBytes(const QByteArray &bytes)
{
    // All earlier state is cleared first, so after a failed parse the object is empty apart from
    // m_readError.
    m_readValid = false;
    m_readError.clear();
    m_headerText.clear();
    m_headerValues.clear();
    m_channels.clear();
    std::vector<qint64>().swap(m_recordTimes);
    std::vector<quint16>().swap(m_values);
    m_recordCount = 0;
    m_valuesPerChannel = 0;
    m_channelCount = 0;

    const qint64 size = bytes.size();
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    // Fewer than 20 bytes cannot hold the fixed fields.
    if (size < headerTextOffset || !bytes.startsWith(magic)) {
        m_readError = QStringLiteral("not a spectrum file");
        return false;
    }
    const qint32 declaredRecords = qFromBigEndian<qint32>(data + 4);
    const qint32 channelCount = qFromBigEndian<qint32>(data + 8);
    const qint32 valuesPerChannel = qFromBigEndian<qint32>(data + 12);
    const quint32 headerLength = qFromBigEndian<quint32>(data + 16);
    // -1 is the unfinished-recording marker written by writeHeaders.
    if (declaredRecords < -1 || channelCount < 0 || valuesPerChannel < 0) {
        m_readError = QStringLiteral("negative counts");
        return false;
    }
    // The unsigned length is compared in 64 bits, so a huge value cannot wrap past the check.
    if (qint64(headerLength) > size - headerTextOffset) {
        m_readError = QStringLiteral("header text longer than the file");
        return false;
    }
    m_headerText = QString::fromUtf8(bytes.mid(headerTextOffset, headerLength));
    // Each line splits at its first tab and loses a trailing colon, e.g. "Sampling[Hz]:\t250"
    // gives the key "Sampling[Hz]" and the value "250"; a line without a tab gets an empty value.
    for (const QString &line : m_headerText.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(u'\t');
        QString key = tab < 0 ? line : line.left(tab);
        if (key.endsWith(u':'))
            key.chop(1);
        m_headerValues.insert(key, tab < 0 ? QString() : line.mid(tab + 1));
    }
    const QString names = m_headerValues.value(QStringLiteral("Channels"));
    if (!names.isEmpty())
        m_channels = names.split(u',');
    m_channelCount = channelCount;
    m_valuesPerChannel = valuesPerChannel;

    // Every length below is checked against the bytes that are really there: a record count or
    // a channel count from the file never makes the reader allocate or read beyond the file.
    const qint64 available = size - headerTextOffset - qint64(headerLength);
    const qint64 valuesPerRecord = qint64(channelCount) * qint64(valuesPerChannel);
    qint64 fitting = 0;
    // The guard keeps a record size that cannot fit from reaching the division. For example 1048
    // bytes with 2 x 129 values give 1048 / 524 = 2 records; fewer than 8 bytes make the bound
    // negative, so fitting stays 0.
    if (valuesPerRecord <= (available - 8) / 2)
        fitting = available / (8 + 2 * valuesPerRecord);
    // A count above what fits records an error message, but the parse still succeeds with the
    // records present.
    qint64 count = declaredRecords == -1 ? fitting : std::min<qint64>(declaredRecords, fitting);
    if (declaredRecords > fitting)
        m_readError = QStringLiteral("truncated: %1 of %2 records present")
                          .arg(fitting)
                          .arg(declaredRecords);

    const uchar *in = data + headerTextOffset + headerLength;
    const qint64 valuesToKeep = valuesPerChannel > 0 ? valuesPerRecord : 0;
    m_recordTimes.reserve(std::size_t(count));
    m_values.reserve(std::size_t(count * valuesToKeep));
    for (qint64 r = 0; r < count; ++r) {
        m_recordTimes.push_back(qFromBigEndian<qint64>(in));
        in += 8;
        // Without values a record is only its time, whatever channel count the file claims.
        for (qint64 v = 0; v < valuesToKeep; ++v) {
            m_values.push_back(qFromBigEndian<quint16>(in));
            in += 2;
        }
        in += 2 * (valuesPerRecord - valuesToKeep);
    }
    m_recordCount = int(count);
    m_readValid = true;
    return true;
}

qint64 SpectrumFile::recordTime(int record) const
{
    return record >= 0 && std::size_t(record) < m_recordTimes.size() ? m_recordTimes[record] : 0;
}

QList<float> SpectrumFile::spectrum(int record, int channel) const
{
    QList<float> values;
    if (record < 0 || std::size_t(record) >= m_recordTimes.size() || channel < 0
        || channel >= m_channelCount || !hasValues())
        return values;
    // Values are laid out by record, then channel, then value; record 1, channel 0 of 2 channels
    // with 129 values starts at (1 * 2 + 0) * 129 = 258.
    const std::size_t first
        = (std::size_t(record) * std::size_t(m_channelCount) + std::size_t(channel))
        * std::size_t(m_valuesPerChannel);
    values.resize(m_valuesPerChannel);
    for (int v = 0; v < m_valuesPerChannel; ++v)
        values[v] = float(m_values[first + std::size_t(v)]) / 1000.0f;
    return values;
}

SpectrumFileRecord SpectrumFile::record(int index) const
{
    SpectrumFileRecord record;
    record.time = recordTime(index);
    // The time is filled in before this check, so a record without values still carries its time;
    // an index out of range gives time 0.
    if (!hasValues() || index < 0 || std::size_t(index) >= m_recordTimes.size())
        return record;
    record.spectra.reserve(m_channelCount);
    for (int c = 0; c < m_channelCount; ++c)
        record.spectra.append(spectrum(index, c));
    return record;
}

QList<SpectrumFileRecord> SpectrumFile::records() const
{
    QList<SpectrumFileRecord> records;
    records.reserve(qsizetype(m_recordTimes.size()));
    // One record per stored time, each holding every channel's spectrum in turn.
    for (std::size_t r = 0; r < m_recordTimes.size(); ++r)
        records.append(record(int(r)));
    return records;
}
