#pragma once

#include <QByteArray>
#include <QString>

// One line of a recording's log (B.log): the time in ms since the epoch, a tab, the item's type,
// a tab, its value, then "\r\n". The type and the value come from outside (a client's text, a
// device name) and must never end the line early or add a field: in both, "\" is written as
// "\\", a line feed as "\n", a carriage return as "\r" and a tab as "\t". Text without those
// four characters is written as it is, so logs stay as they were for every plain value.
// parse() reverses the rule; a "\" followed by any other character is kept as it is.
//
// Logs written before the rule hold every value as it was ("C:\temp\new" is that path, not a
// tab and a line break): they are read with Values::AsWritten. The "AnnotationPosition" line
// (below) came with the rule and follows every annotation written since: a recording whose
// lines hold none has no annotation text written by the rule.
//
// An accepted annotation gets, right after its "Annotation" line, a line of type
// "AnnotationPosition" whose value is its onset and its duration in ms on the recording clock,
// as the EDF writer took them ("12500 200"). Any client can write a line of any type into the
// log (addlogitem): the start-up repair reads these lines back only for recordings made before
// their mark carried the journal of accepted annotations (RecordingJournal).
//
// Any thread; no state.
namespace RecordingLogLine {

inline constexpr QLatin1String annotationType("Annotation", 10);
inline constexpr QLatin1String positionType("AnnotationPosition", 18);

QString escape(const QString &text);
QString unescape(const QString &text);

// The line without its "\r\n".
QString format(qint64 timeMs, const QString &type, const QString &value);
// The time of a line that format() made; -1 when it has none.
qint64 timeOf(const QString &line);
// The value of an "AnnotationPosition" line.
QString position(qint64 onsetMs, qint64 durationMs);

struct Item
{
    qint64 timeMs = 0;
    QByteArray type; // as written (types are plain words)
    QString value; // unescaped, or as written (Values::AsWritten)
};

enum class Values {
    Unescaped, // the log's rule reversed
    AsWritten, // a log written before the rule, or to be told apart later (unescape())
};

// One line without its line end; false unless it has the log's form: a time of digits only, a
// tab, a type that is not empty, a tab, the value.
bool parse(const QByteArray &line, Item *item, Values values = Values::Unescaped);
// An "AnnotationPosition" value; false when it is not of that form or a number lies outside
// 0 ... 2^31 - 1 (the EDF writer's range, int ms).
bool parsePosition(const QString &value, qint64 *onsetMs, qint64 *durationMs);

} // namespace RecordingLogLine
