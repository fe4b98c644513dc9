#include "signal/recordingjournal.h"

#include "signal/edfplusformat.h"
#include "signal/recordingmark.h"

namespace RecordingJournal {

namespace {

// A field of decimal digits within 0 ... maxMs.
bool readNumber(const QByteArray &field, qint64 *value)
{
    if (field.isEmpty() || field.size() > 10)
        return false;
    qint64 number = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    *value = number;
    return number <= maxMs;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Percent-encoded text as line() writes it: unreserved characters and "%" with two hex digits.
bool readText(const QByteArray &field, QByteArray *text)
{
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
            || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved)
            continue;
        if (c != '%' || i + 2 >= field.size() || !isHex(field.at(i + 1)) || !isHex(field.at(i + 2)))
            return false;
        i += 2;
    }
    *text = QByteArray::fromPercentEncoding(field);
    // Never more than the file keeps, and only UTF-8, as the program writes it: a reader of the
    // EDF file refuses the whole recording for one broken sequence.
    return text->isValidUtf8() && EDFPlusFormat::keptAnnotationText(*text) == *text;
}

} // namespace

QByteArray head()
{
    return QByteArrayLiteral(
        "Annotations accepted, one a line: onset ms, duration ms, text (percent-encoded)\n");
}

QByteArray line(qint64 onsetMs, qint64 durationMs, const QString &text)
{
    return QByteArray::number(onsetMs) + ' ' + QByteArray::number(durationMs) + ' '
        + EDFPlusFormat::keptAnnotationText(text.toUtf8()).toPercentEncoding() + '\n';
}

std::optional<QList<Entry>> entries(const QByteArray &body)
{
    if (!body.startsWith(head()))
        return std::nullopt;
    QByteArray lines = body.mid(head().size());
    // A last line without its end was broken off by a kill or a power cut.
    lines.truncate(lines.lastIndexOf('\n') + 1);
    QList<Entry> out;
    for (const QByteArray &text : lines.split('\n')) {
        const QList<QByteArray> fields = text.split(' ');
        Entry entry;
        if (fields.size() == 3 && readNumber(fields.at(0), &entry.onsetMs)
            && readNumber(fields.at(1), &entry.durationMs) && readText(fields.at(2), &entry.text))
            out.append(entry);
    }
    return out;
}

std::optional<QList<Entry>> read(const QString &markPath)
{
    const std::optional<QByteArray> body = RecordingMark::bodyOf(markPath);
    return body ? entries(*body) : std::nullopt;
}

} // namespace RecordingJournal
