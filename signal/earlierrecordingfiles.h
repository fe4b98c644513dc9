#pragma once

#include <QList>
#include <QString>

// The files an earlier recording of a name left, which a start of that name sets aside while it
// makes its own, its mark held (B.edf renamed to B.edf + RecordingMark::earlierSuffix): removed
// once the start is taken, renamed back when it is refused. A crash in between leaves them
// beside the mark, and the start-up repair puts them back before it does anything else for that
// recording.
//
// Any thread; file access only, no state.
namespace EarlierRecordingFiles {

// What a start sets aside, as suffixes of the base path: .edf, .raw.bdf, .tdf, .kvd and
// .spectrum (the log is added to, never set aside).
const QList<QString> &suffixes();

// Puts back every file set aside beside basePath, each renamed to its own name in one step
// (DiskWrite::rename), over the file the start made: that start never ran, and no annotation was
// answered true for it. A link set aside goes back as the link it is, never followed; anything
// else at such a name (a folder, a FIFO) is no file a start sets aside and stays. A line for
// each, for the recording's log; *failed says why one could not go back (the system's reason),
// and is left as it was when every one went back. Nothing is forced to disk here.
QList<QString> putBack(const QString &basePath, QString *failed);

} // namespace EarlierRecordingFiles
