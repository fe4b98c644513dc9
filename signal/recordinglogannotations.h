#pragma once

#include <QList>
#include <QString>

// Puts back into a recording's EDF+ file the annotations that only its log kept. A kill or a
// power cut loses the annotations of the last second and those waiting for the close-time
// annotation copy, but each was added to the log (an "Annotation" item) as it came.
//
// The file's annotations and the log's items are matched by text as the file keeps it
// (transliterated, at most 40 bytes); for a text the log holds more often than the file, its
// latest items are the lost ones. A restored annotation is placed at its log time on the
// recording clock: from the recording's "Timestamp" item (the first sample), less the pauses before
// it (RECORD_PAUSE to RECORD_CONTINUE), kept within the file's duration; it has no duration.
//
// Any thread; the file is rewritten through EDFAnnotationFile.
namespace RecordingLogAnnotations {

struct Lost
{
    qint64 onsetMs = 0; // on the recording clock
    QString text; // as the log holds it
};

// The annotations of the log that the file lacks; empty (and a reason in *error) when the file
// or the log cannot be read. Only the log's first logSize bytes are read (below 0: all of it; a
// caller that adds to the log passes its size from before), and of those only the lines of the
// file's recording, after the log's last start (a recording of the same name appends to the
// log of the one before), and only whole lines: a line that a kill broke off is left out. The
// log must be a regular file of its own (never what a link leads to).
QList<Lost> missing(
    const QString &edfPath, const QString &logPath, QString *error, qint64 logSize = -1);

// Writes missing() into the file. The number restored (0: nothing was missing), or -1 with a
// reason in *error (the file is then as it was).
int restore(const QString &edfPath, const QString &logPath, QString *error, qint64 logSize = -1);

} // namespace RecordingLogAnnotations
