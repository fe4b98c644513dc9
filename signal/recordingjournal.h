#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The journal of the annotations a recording accepted: one line per annotation that the API
// (or the engine itself: the gap of a pause, an item kept for the start) had accepted, with the
// onset and duration the EDF writer took and the text as the EDF file keeps it. The recording's
// writer adds each line to the body of its mark (RecordingMark) as it hands the annotation to
// the EDF writer, so the journal lives exactly as long as the mark: made with it before the
// first file, gone with it at a clean close, kept with it when the close could not complete the
// EDF file. Only the program writes it: clients write into the log (addlogitem), never here, so
// the start-up repair puts back what it holds and nothing else (RecordingLogAnnotations).
//
// Layout: the first line is head(); then one line per annotation, "onset duration text\n":
// onset and duration in ms as decimal digits within 0 ... 2^31 - 1 (the EDF writer's range),
// the text as percent-encoded UTF-8, so a line holds printable ASCII only. Lines are added whole,
// and are not forced to disk while the recording runs (as the log's). A line of another form is
// left out: one that a kill, a power cut or a full disk broke off or zeroed, a number out of
// range, a text that is not UTF-8 or is longer than the file keeps.
//
// Any thread; no state.
namespace RecordingJournal {

struct Entry
{
    qint64 onsetMs = 0; // on the recording clock
    qint64 durationMs = 0; // 0: none
    QByteArray text; // as the EDF file keeps it (EDFPlusFormat::keptAnnotationText)
};

// The largest onset and duration (ms) a line holds: the EDF writer's (int ms).
constexpr qint64 maxMs = 2147483647;

// The first line of a journal: a mark's body that begins with it carries one.
QByteArray head();
// The line of an annotation as the EDF writer took it: onset and duration in ms within
// 0 ... maxMs (a duration of none is 0, as the writer keeps it), the text as handed to the
// writer.
QByteArray line(qint64 onsetMs, qint64 durationMs, const QString &text);
// The entries of a mark's body, in the order they were accepted; nothing when the body is no
// journal (a mark made before the journal began, or one whose bytes a power cut took).
std::optional<QList<Entry>> entries(const QByteArray &body);
// The journal that the mark at markPath carries; nothing when it carries none.
std::optional<QList<Entry>> read(const QString &markPath);

} // namespace RecordingJournal
