#include "signal/textdatafile.h"

#include "foundation/texthelper.h"
#include "signal/signallog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
const QString separator = QStringLiteral(";");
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

bool TextDataFile::openForWrite(
    const QList<QString> &channels, double frequency, const QMap<QString, QVariant> &extra)
{
    m_channels = channels;
    m_frequency = frequency;
    m_sampleCount = 0;
    m_file = std::make_unique<QFile>(m_path);
    if (!m_file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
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
    writeLn(header.join(separator));
    if (!writeLn(channels.join(separator))) {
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
    if (m_file->write(text) != text.size()) {
        qCWarning(lcSignal) << "Text data file: write failed on" << m_path << "-"
                            << m_file->errorString();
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
    const QByteArray bytes = line.toUtf8() + lineEnd;
    return m_file->write(bytes) == bytes.size();
}

void TextDataFile::close()
{
    if (!m_file || !m_file->isOpen())
        return;
    m_file->flush();
    m_file->seek(0);
    QByteArray firstLine = m_file->readLine();
    if (firstLine.endsWith('\n'))
        firstLine.chop(1);
    if (firstLine.endsWith('\r'))
        firstLine.chop(1);

    // Only the digits of the count change, and only when the new text has exactly the length of
    // the old one: the patch then covers the same bytes and leaves everything else as written.
    QList<QString> parts = QString::fromUtf8(firstLine).split(separator, Qt::KeepEmptyParts);
    const qsizetype key = parts.indexOf(samplesKey);
    if (key >= 0 && key + 1 < parts.size()) {
        parts[key + 1] = countText(m_sampleCount);
        const QByteArray patched = parts.join(separator).toUtf8();
        if (patched.size() == firstLine.size()) {
            m_file->seek(0);
            if (m_file->write(patched) != patched.size())
                qCWarning(lcSignal) << "Text data file: cannot write the sample count into"
                                    << m_path << "-" << m_file->errorString();
        } else {
            qCDebug(lcSignal) << "Cannot write header - size changed" << firstLine << patched;
        }
    }
    m_file->close();
    m_file.reset();
}

bool TextDataFile::openForRead()
{
    m_lines.clear();
    m_channels.clear();
    m_frequency = 0;
    m_sampleCount = 0;

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSignal) << "Text data file: cannot open" << m_path << "-" << file.errorString();
        return false;
    }
    QList<QString> lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() < 3) {
        qCWarning(lcSignal) << "Text data file: fewer than three lines in" << m_path;
        return false;
    }

    const QList<QString> header = lines.at(0).split(separator, Qt::KeepEmptyParts);
    qint64 declaredCount = 0;
    for (qsizetype i = 0; i + 1 < header.size(); ++i) {
        if (header.at(i).trimmed() == QLatin1String("Frequency")) {
            bool ok = false;
            const double value = header.at(i + 1).trimmed().toDouble(&ok);
            m_frequency = ok ? value : 0;
            ++i;
        } else if (header.at(i) == samplesKey) {
            declaredCount = header.at(i + 1).trimmed().toLongLong();
            ++i;
        }
    }
    if (m_frequency == 0 || std::isnan(m_frequency)) {
        qCWarning(lcSignal) << "Text data file: no sampling rate in" << m_path;
        return false;
    }

    const qint64 lineCount = lines.size() - 2;
    // A count from the header never reaches past the lines the file really holds.
    qint64 count = declaredCount == 0 ? lineCount : std::min(declaredCount, lineCount);
    if (count <= 0) {
        qCWarning(lcSignal) << "Text data file: no samples in" << m_path;
        return false;
    }
    m_channels = TextHelper::splitAndTrim(lines.at(1), separator);
    if (m_channels.isEmpty()) {
        qCWarning(lcSignal) << "Text data file: no channel names in" << m_path;
        return false;
    }
    m_sampleCount = int(std::min<qint64>(count, std::numeric_limits<int>::max()));
    m_lines = lines.mid(2);
    return true;
}

float TextDataFile::cellValue(const QString &line, qsizetype column)
{
    // Empty cells keep their column: a sample missing from a ragged block reads as 0 in its own
    // channel instead of pulling the next channel's value one column left.
    qsizetype start = 0;
    for (qsizetype c = 0; c < column; ++c) {
        start = line.indexOf(u';', start);
        if (start < 0)
            return 0;
        ++start;
    }
    qsizetype stop = line.indexOf(u';', start);
    if (stop < 0)
        stop = line.size();
    bool ok = false;
    const float read = QStringView(line).mid(start, stop - start).trimmed().toFloat(&ok);
    return ok ? 0.0f - read : 0.0f;
}

QList<float> TextDataFile::readChannel(int channel, int first, int end) const
{
    if (channel < 0 || channel >= m_channels.size())
        return {};
    QList<float> result;
    const qsizetype from = std::max(first, 0);
    const qsizetype to = std::min<qsizetype>(end, m_lines.size());
    if (from >= to)
        return result;
    result.reserve(to - from);
    for (qsizetype line = from; line < to; ++line)
        result.append(cellValue(m_lines.at(line), channel));
    return result;
}

QList<QList<float>> TextDataFile::readChannelWise(int first, int end) const
{
    QList<QList<float>> result;
    result.reserve(m_channels.size());
    for (int channel = 0; channel < m_channels.size(); ++channel)
        result.append(readChannel(channel, first, end));
    return result;
}

QList<float> TextDataFile::readChannel(const QString &channelName, int first, int end) const
{
    return readChannel(int(m_channels.indexOf(channelName)), first, end);
}
