#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Puts back into a recording's EDF+ file the annotations a kill or a power cut took from it:
// those of the last second and those waiting for the close-time annotation copy.
//
// What the recording accepted is read from the journal that its mark carries (RecordingJournal):
// only the program writes it, with the onset and duration the EDF writer took and the text as
// the file keeps it, so nothing a client wrote into the log (addlogitem: any type, any text)
// changes what is put back. A recording made before the journal began has none; its log is
// read as it was written, by RecordingLogLine and whole lines of its form only: each
// "Annotation" item, at the onset and with the duration of the "AnnotationPosition" line that
// follows it (numbers within the writer's range only), else (an older log, written before the
// escaping, its texts as written) at its log time on the recording clock: from the recording's
// "Timestamp" item (the first sample), less the pauses before it (RECORD_PAUSE to
// RECORD_CONTINUE), kept within the file's duration, without a duration. Such a log may hold
// several recordings of one name (each begins with "Date" and "Timestamp" lines); the lines
// that count are those of the start whose timestamp is the file's start time (else the log's
// last start) up to the next start.
//
// The file's annotations and those accepted are matched by text as the file keeps it
// (transliterated, at most 40 bytes, the blanks around it aside; a text of blanks counts, and
// so does an empty one of the journal, though not of a log); for a text accepted more often than
// the file holds it, the latest are the lost ones.
// A restored annotation gets the text, onset and duration the writer took.
//
// Any thread; the file is rewritten through EDFAnnotationFile.
namespace RecordingLogAnnotations {

struct Lost
{
    qint64 onsetMs = 0; // on the recording clock, within the writer's range (int ms)
    qint64 durationMs = 0; // 0: none
    bool placed = false; // onset and duration as the writer took them (else: the log time)
    QByteArray text; // as the file keeps it
};

// The annotations the file lacks: of the journal the mark at markPath carries, or when it
// carries none, of the log. Empty (and a reason in *error) when the file or the log cannot be
// read. Of the log only the first logSize bytes are read (below 0: all of it; a caller that adds
// to the log passes its size from before), and of those only the lines of the file's recording
// (a recording of the same name appends to the log of the one before), and only whole lines: a
// line that a kill broke off is left out. The mark and the log must be regular files of their
// own (never what a link leads to).
QList<Lost> missing(const QString &edfPath, const QString &markPath, const QString &logPath,
    QString *error, qint64 logSize = -1);

// What restore() returns when the file could not be rewritten (no room, a link at the name of
// its copy): a later try may succeed. -1: the file or the log cannot be read.
constexpr int writeFailed = -2;

// Writes missing() into the file. The number restored (0: nothing was missing), or -1 or
// writeFailed with a reason in *error (the file is then as it was).
int restore(const QString &edfPath, const QString &markPath, const QString &logPath, QString *error,
    qint64 logSize = -1);

} // namespace RecordingLogAnnotations
