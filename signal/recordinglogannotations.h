#pragma once

#include <QList>
#include <QString>

// Puts back into a recording's EDF+ file the annotations that only its log kept. A kill or a
// power cut loses the annotations of the last second and those waiting for the close-time
// annotation copy, but each was added to the log (an "Annotation" item) as it came.
//
// The log is read by RecordingLogLine: only lines of its form count. Its values are unescaped
// when the recording's lines hold an "AnnotationPosition" line, else taken as written (a log
// written before the escaping, whose "C:\temp\new" is that path). The file's annotations and the
// log's items are matched by text as the file keeps it (transliterated, at most 40 bytes, the
// blanks around it aside; a text of blanks counts, an empty one gives no annotation); for a
// text the log holds more often than the file, its latest items are the lost ones. A restored
// annotation gets the text as the writer writes it and the onset and duration that its
// "AnnotationPosition" line gives (as the writer took them; numbers outside the writer's range
// make no position). An annotation of an older log
// without one is placed at its log time on the recording clock: from the recording's
// "Timestamp" item (the first sample), less the pauses before it (RECORD_PAUSE to
// RECORD_CONTINUE), kept within the file's duration, without a duration.
//
// A log may hold several recordings of one name (each begins with "Date" and "Timestamp"
// lines); the lines that count are those of the start whose timestamp is the file's start time
// (else the log's last start) up to the next start.
//
// Any thread; the file is rewritten through EDFAnnotationFile.
namespace RecordingLogAnnotations {

struct Lost
{
    qint64 onsetMs = 0; // on the recording clock
    qint64 durationMs = 0; // 0: none
    bool placed = false; // onset and duration as the writer took them (else: the log time)
    QString text; // as the log holds it
};

// The annotations of the log that the file lacks; empty (and a reason in *error) when the file
// or the log cannot be read. Only the log's first logSize bytes are read (below 0: all of it; a
// caller that adds to the log passes its size from before), and of those only the lines of the
// file's recording (a recording of the same name appends to the log of the one before), and
// only whole lines: a line that a kill broke off is left out. The
// log must be a regular file of its own (never what a link leads to).
QList<Lost> missing(
    const QString &edfPath, const QString &logPath, QString *error, qint64 logSize = -1);

// What restore() returns when the file could not be rewritten (no room, a link at the name of
// its copy): a later try may succeed. -1: the file or the log cannot be read.
constexpr int writeFailed = -2;

// Writes missing() into the file. The number restored (0: nothing was missing), or -1 or
// writeFailed with a reason in *error (the file is then as it was).
int restore(const QString &edfPath, const QString &logPath, QString *error, qint64 logSize = -1);

} // namespace RecordingLogAnnotations
