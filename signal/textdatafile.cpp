#include "signal/textdatafile.h"

#include "foundation/diskwrite.h"
#include "foundation/texthelper.h"
#include "signal/cortexcommon.h"
#include "signal/signallog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace {
const QString separator = QStringLiteral(";");

// A rate a recording can have: every reader sizes its buffers and times from it.
bool rateInRange(double frequency)
{
    return std::isfinite(frequency) && frequency >= TextDataFile::MinFrequency
        && frequency <= CortexCommon::MaxSamplingRate;
}

QString rateError(double frequency, const QString &path)
{
    return QStringLiteral("sampling rate %1 Hz of %2 is outside %3 ... %4 Hz")
        .arg(frequency)
        .arg(path)
        .arg(TextDataFile::MinFrequency)
        .arg(CortexCommon::MaxSamplingRate);
}
const QByteArray lineEnd = QByteArrayLiteral("\r\n");
const QString samplesKey = QStringLiteral("Samples");

QString countText(qint64 count)
{
    return QStringLiteral("%1").arg(count, 8, 10, QLatin1Char('0'));
}
} // namespace

TextDataFile::TextDataFile(const QString &path)
    : m_path(path)
{ }

TextDataFile::~TextDataFile() = default;

void TextDataFile::setPrecision(int decimals)
{
    m_precision = std::clamp(decimals, 0, 10);
}

bool TextDataFile::fail(const QString &error)
{
    m_lastError = error;
    qCWarning(lcSignal).noquote() << "Text data file:" << error;
    return false;
}

bool TextDataFile::openForWrite(
    const QList<QString> &channels, double frequency, const QMap<QString, QVariant> &extra)
{
    m_lastError.clear();
    if (!rateInRange(frequency))
        return fail(rateError(frequency, m_path));
    m_channels = channels;
    m_frequency = frequency;
    m_sampleCount = 0;
    m_end = 0;
    m_headerLine.clear();
    m_file = std::make_unique<QFile>(m_path);
    if (!m_file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qCWarning(lcSignal) << "Text data file: cannot open" << m_path << "-"
                            << m_file->errorString();
        m_file.reset();
        return false;
    }

    QList<QString> header {
        QStringLiteral("Frequency"), QString::number(frequency, 'f', 2), samplesKey, countText(0)};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        header.append(it.key());
        header.append(it.value().toString());
    }
    m_headerLine = header.join(separator).toUtf8();
    if (!writeLn(header.join(separator)) || !writeLn(channels.join(separator))) {
        m_file.reset();
        return false;
    }
    return true;
}

QByteArray TextDataFile::sampleText(float value) const
{
    // 0.0 - x rather than -x: a stored zero reads "0.00", not "-0.00".
    return QByteArray::number(0.0 - double(value), 'f', m_precision);
}

bool TextDataFile::writeMultiSamples(const QList<QList<float>> &block)
{
    if (!m_file || !m_file->isOpen())
        return false;
    qsizetype lines = 0;
    for (const QList<float> &channel : block)
        lines = std::max(lines, channel.size());
    if (lines == 0)
        return true;

    // Every line carries one cell per channel of the block. A channel shorter than the longest
    // leaves an empty cell, so the values after it stay in their own columns.
    QByteArray text;
    text.reserve(lines * block.size() * (m_precision + 8));
    for (qsizetype j = 0; j < lines; ++j) {
        for (qsizetype i = 0; i < block.size(); ++i) {
            if (i > 0)
                text.append(';');
            if (j < block.at(i).size())
                text.append(sampleText(block.at(i).at(j)));
        }
        text.append(lineEnd);
    }
    if (!append(text)) {
        qCWarning(lcSignal) << "Text data file: write failed on" << m_path << "-" << m_lastError;
        return false;
    }
    m_sampleCount += int(lines);
    return true;
}

bool TextDataFile::writeSamples(const QList<float> &samples)
{
    QList<QString> cells;
    cells.reserve(samples.size());
    for (float value : samples)
        cells.append(QString::fromLatin1(sampleText(value)));
    const bool written = writeLn(cells.join(separator));
    if (written)
        ++m_sampleCount;
    return written;
}

bool TextDataFile::writeLn(const QString &line)
{
    if (!m_file || !m_file->isOpen())
        return false;
    return append(line.toUtf8() + lineEnd);
}

bool TextDataFile::append(const QByteArray &bytes)
{
    if (DiskWrite::writeAt(m_file->handle(), m_path, m_end, bytes.constData(), bytes.size())) {
        m_end += bytes.size();
        return true;
    }
    // The system's reason, and no part of a line left behind: the file ends after the last
    // whole line, which the header's count then matches.
    const int error = errno;
    m_lastError = qt_error_string(error);
    if (::ftruncate(m_file->handle(), off_t(m_end)) != 0)
        qCWarning(lcSignal) << "Text data file: cannot cut" << m_path << "back to its last line -"
                            << qt_error_string(errno);
    errno = error;
    return false;
}

bool TextDataFile::close()
{
    if (!m_file || !m_file->isOpen())
        return false;
    bool completed = true;
    const QByteArray firstLine = m_headerLine;

    // Only the digits of the count change, and only when the new text has exactly the length of
    // the old one: the patch then covers the same bytes and leaves everything else as written.
    QList<QString> parts = QString::fromUtf8(firstLine).split(separator, Qt::KeepEmptyParts);
    const qsizetype key = parts.indexOf(samplesKey);
    if (key >= 0 && key + 1 < parts.size()) {
        parts[key + 1] = countText(m_sampleCount);
        const QByteArray patched = parts.join(separator).toUtf8();
        if (patched.size() == firstLine.size()) {
            // In place: the bytes exist already, so a full disk takes the patch too.
            if (!DiskWrite::writeAt(
                    m_file->handle(), m_path, 0, patched.constData(), patched.size())) {
                completed = false;
                m_lastError = qt_error_string(errno);
                qCWarning(lcSignal) << "Text data file: cannot write the sample count into"
                                    << m_path << "-" << m_lastError;
            }
        } else {
            qCDebug(lcSignal) << "Cannot write header - size changed" << firstLine << patched;
        }
    }
    m_file->close();
    m_file.reset();
    return completed;
}

bool TextDataFile::openForRead()
{
    m_lastError.clear();
    m_channels.clear();
    m_frequency = 0;
    m_sampleCount = 0;
    std::vector<float>().swap(m_samples);
    std::vector<qsizetype>().swap(m_lineEnds);

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1 - %2").arg(m_path, file.errorString()));
    // Mapped where the file system allows it, so that the text is not copied before parsing.
    QByteArray copy;
    QByteArrayView bytes;
    if (uchar *mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr) {
        bytes = QByteArrayView(mapped, file.size());
    } else {
        copy = file.readAll();
        bytes = copy;
    }

    // Lines end with "\r\n"; an empty remainder after the last one is not a line.
    qsizetype position = 0;
    const auto nextLine = [&bytes, &position](QByteArrayView &line) {
        if (position >= bytes.size())
            return false;
        qsizetype end = bytes.indexOf(QByteArrayView("\r\n"), position);
        const qsizetype next = end < 0 ? bytes.size() : end + 2;
        if (end < 0)
            end = bytes.size();
        line = bytes.sliced(position, end - position);
        position = next;
        return true;
    };
    QByteArrayView headerLine;
    QByteArrayView namesLine;
    if (!nextLine(headerLine) || !nextLine(namesLine) || position >= bytes.size())
        return fail(QStringLiteral("fewer than three lines in %1").arg(m_path));

    const QList<QString> header
        = QString::fromUtf8(headerLine).split(separator, Qt::KeepEmptyParts);
    qint64 declaredCount = 0;
    bool hasFrequency = false;
    for (qsizetype i = 0; i + 1 < header.size(); ++i) {
        if (header.at(i).trimmed() == QLatin1String("Frequency")) {
            bool ok = false;
            const double value = header.at(i + 1).trimmed().toDouble(&ok);
            m_frequency = ok ? value : 0;
            hasFrequency = ok;
            ++i;
        } else if (header.at(i) == samplesKey) {
            declaredCount = header.at(i + 1).trimmed().toLongLong();
            ++i;
        }
    }
    if (!hasFrequency || m_frequency == 0) {
        m_frequency = 0;
        return fail(QStringLiteral("no sampling rate in %1").arg(m_path));
    }
    if (!rateInRange(m_frequency)) {
        const QString error = rateError(m_frequency, m_path);
        m_frequency = 0;
        return fail(error);
    }
    m_channels = TextHelper::splitAndTrim(QString::fromUtf8(namesLine), separator);
    if (m_channels.isEmpty())
        return fail(QStringLiteral("no channel names in %1").arg(m_path));

    QByteArrayView line;
    while (nextLine(line))
        readSampleLine(line);

    // A count from the header never reaches past the lines the file really holds.
    const qint64 lines = lineCount();
    const qint64 count = declaredCount == 0 ? lines : std::min(declaredCount, lines);
    if (count <= 0) {
        m_channels.clear();
        return fail(QStringLiteral("no samples in %1").arg(m_path));
    }
    m_sampleCount = int(std::min<qint64>(count, std::numeric_limits<int>::max()));
    return true;
}

void TextDataFile::readSampleLine(QByteArrayView line)
{
    // Empty cells keep their column: a sample missing from a ragged block reads as 0 in its own
    // channel instead of pulling the next channel's value one column left. Cells past the last
    // channel are not kept.
    const qsizetype channels = m_channels.size();
    qsizetype start = 0;
    for (qsizetype c = 0; c < channels; ++c) {
        qsizetype stop = line.indexOf(';', start);
        if (stop < 0)
            stop = line.size();
        bool ok = false;
        const float read = line.sliced(start, stop - start).trimmed().toFloat(&ok);
        m_samples.push_back(ok ? 0.0f - read : 0.0f);
        if (stop == line.size())
            break;
        start = stop + 1;
    }
    m_lineEnds.push_back(qsizetype(m_samples.size()));
}

float TextDataFile::sample(qsizetype line, qsizetype channel) const
{
    const qsizetype start = line == 0 ? 0 : m_lineEnds[line - 1];
    return channel < m_lineEnds[line] - start ? m_samples[start + channel] : 0.0f;
}

QList<float> TextDataFile::readChannel(int channel, int first, int end) const
{
    if (channel < 0 || channel >= m_channels.size())
        return {};
    QList<float> result;
    const qsizetype from = std::max(first, 0);
    const qsizetype to = std::min<qsizetype>(end, lineCount());
    if (from >= to)
        return result;
    result.reserve(to - from);
    for (qsizetype line = from; line < to; ++line)
        result.append(sample(line, channel));
    return result;
}

QList<QList<float>> TextDataFile::readChannelWise(int first, int end) const
{
    // One pass over the lines, filling every channel: the time is that of the cells read.
    const qsizetype from = std::max(first, 0);
    const qsizetype to = std::min<qsizetype>(end, lineCount());
    QList<QList<float>> result(m_channels.size());
    if (from >= to)
        return result;
    for (QList<float> &channel : result)
        channel.resize(to - from);
    for (qsizetype line = from; line < to; ++line) {
        for (qsizetype c = 0; c < result.size(); ++c)
            result[c][line - from] = sample(line, c);
    }
    return result;
}

QList<float> TextDataFile::readChannel(const QString &channelName, int first, int end) const
{
    return readChannel(int(m_channels.indexOf(channelName)), first, end);
}
