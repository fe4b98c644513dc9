/*
 * Builds and reads the fields of one log line. escape() and format() make a line whose type and
 * value can never end it or add a tab. parse() splits a line at its first two tabs and reverses
 * the escaping only when asked. position() and parsePosition() make and check the "onset duration"
 * value.
 */
#include "signal/recordinglogline.h"

#include <QList>

#include <limits>

namespace RecordingLogLine {

QString escape(const QString &text)
{
    // Counting first lets a plain text come back unchanged, and sizes the output exactly, since
    // each of the four characters grows by one.
    qsizetype special = 0;
    for (const QChar c : text)
        special += c == u'\\' || c == u'\n' || c == u'\r' || c == u'\t';
    if (special == 0)
        return text;
    QString out;
    out.reserve(text.size() + special);
    for (const QChar c : text) {
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else
            out += c;
    }
    return out;
}

QString unescape(const QString &text)
{
    if (!text.contains(u'\\'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        // A "\" as the last character has nothing to pair with and is kept.
        if (c != u'\\' || next.isNull()) {
            out += c;
            continue;
        }
        if (next == u'\\')
            out += u'\\';
        else if (next == u'n')
            out += u'\n';
        else if (next == u'r')
            out += u'\r';
        else if (next == u't')
            out += u'\t';
        else {
            out += c; // not of the rule: kept as written
            continue;
        }
        // The pair is consumed whole, so "\\n" gives a backslash followed by "n", never a line
        // feed.
        ++i;
    }
    return out;
}

QString format(qint64 timeMs, const QString &type, const QString &value)
{
    return QString::number(timeMs) + QLatin1Char('\t') + escape(type) + QLatin1Char('\t')
        + escape(value);
}

qint64 timeOf(const QString &line)
{
    bool ok = false;
    const qint64 time = QStringView(line).left(line.indexOf(QLatin1Char('\t'))).toLongLong(&ok);
    return ok ? time : -1;
}

QString position(qint64 onsetMs, qint64 durationMs)
{
    return QString::number(onsetMs) + QLatin1Char(' ') + QString::number(durationMs);
}

bool parse(const QByteArray &line, Item *item, Values values)
{
    const qsizetype first = line.indexOf('\t');
    const qsizetype second = first < 0 ? -1 : line.indexOf('\t', first + 1);
    // An empty time or an empty type is refused. More than 19 digits cannot fit a qint64, so such
    // a time is refused before conversion.
    if (first < 1 || second <= first + 1 || first > 19)
        return false;
    for (qsizetype i = 0; i < first; ++i) {
        if (line.at(i) < '0' || line.at(i) > '9')
            return false;
    }
    // Nineteen digits can still exceed 2^63 - 1 (for example "9999999999999999999"), and the
    // conversion then fails.
    bool ok = false;
    item->timeMs = line.left(first).toLongLong(&ok);
    if (!ok)
        return false;
    item->type = line.mid(first + 1, second - first - 1);
    item->value = QString::fromUtf8(line.mid(second + 1));
    if (values == Values::Unescaped)
        item->value = unescape(item->value);
    return true;
}

bool parsePosition(const QString &value, qint64 *onsetMs, qint64 *durationMs)
{
    // Splitting on single blanks refuses "12500  200", which yields three parts.
    const QList<QString> parts = value.split(QLatin1Char(' '));
    if (parts.size() != 2)
        return false;
    bool onsetOk = false;
    bool durationOk = false;
    *onsetMs = parts.at(0).toLongLong(&onsetOk);
    *durationMs = parts.at(1).toLongLong(&durationOk);
    constexpr qint64 largest = std::numeric_limits<int>::max();
    return onsetOk && durationOk && *onsetMs >= 0 && *durationMs >= 0 && *onsetMs <= largest
        && *durationMs <= largest;
}

} // namespace RecordingLogLine
