#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <functional>

// Mends the files of this program's recordings that did not finish: a kill, a power cut or a
// hung disk left a header that no reader accepts (a record count of "-1" or one that disagrees
// with the file's size), a broken-off last record, a tail of zeros where the system lost the
// last pages, a half-made annotation copy (X.edf.annotations) or empty files of a recording
// that never got its first second (an EDF+/BDF+ file of only zeros, up to 16 MiB, counts as
// empty: the room its first record took on a file system without fallocate).
//
// Only recordings marked as being written (RecordingMark) are examined, and only once no
// process holds the mark and their files have stopped changing; every other file is left byte
// for byte as it is. What was mended is added to the recording's ".log" file (on a line of its
// own, also after a line a kill broke off); a recording without a file of its own (its mark
// alone) gets no log, and a log's name that holds anything but the recording's own file gets
// nothing: the lines returned say so. Only the recording's own regular files are written or
// removed: a link (symbolic or hard), FIFO, folder or device at one of its names is left alone,
// never followed or opened, and so is the file it leads to. Before anything else, the files of
// an earlier recording of the name that a start a crash cut off had set aside go back under
// their names, a link as the link it is (EarlierRecordingFiles).
//
// Any thread (the application runs the folder scan on a thread of its own); file access only,
// no lock held but the mark's. Files held open in this process (EDFEngine::isOpen) are left alone.
namespace EDFRepair {

// What repairFile found and did.
enum class Outcome {
    Sound, // the header's count matches the records: nothing done
    Repaired,
    NotRepairable, // no whole header or no whole record
    WriteFailed, // the file (or the note in its log) could not be written: a later try may do
};

// Mends one EDF+/BDF+ file when needed: cuts it back to its last whole data record whose
// time-keeping annotation is the one its place calls for and whose annotation signal is whole
// (a plain EDF file: to its last whole record) and makes the header count those (the count is
// written through DiskWrite; nothing is forced to disk here). A reason for anything but Sound in
// *note; a repair is also noted in the recording's ".log" (WriteFailed when it cannot be).
// Callers choose the file: the folder scan below hands it only files of unfinished recordings.
Outcome repairFile(const QString &path, QString *note = nullptr);

struct Options
{
    // How long the files of an unfinished recording must stay unchanged before they are
    // mended; a recording whose files still change is left for the next scan.
    std::chrono::milliseconds settle {1000};
    // Seams: called on the scanning thread with the folder before the scan starts, and in
    // place of the settling wait (which then does not sleep).
    std::function<void(const QString &folder)> beforeScan;
    std::function<void()> whileSettling;
    // Forces what a repair wrote, then the folder, to disk before the mark goes. Off only to
    // measure what that costs (bench).
    bool forceToDisk = true;
};

// Mends every unfinished recording in the folder and its subfolders and removes its leftovers.
// Its mark goes once every file the repair wrote, and then the folder, are forced to disk
// (DiskWrite::syncPath), so each is reported once and a power cut after the mark went finds the
// repaired files. A repair that cannot finish (a write that failed: no room, a link at the name
// of the annotation copy; a file that cannot be forced to disk) says why in the log and keeps
// the mark: the next start tries again. Annotations of the journal that no file can keep (no
// EDF file, something else at its name: a link, a FIFO, a folder; or one that cannot be read as
// a recording) are said with their number, never dropped unseen; so is a mark claimed that held
// none of its bytes (empty or zeros). A file at a mark's name with a second name (a hard link) is
// no mark of ours: it is left alone and said to be in the way. Returns a line per recording that
// needed anything ("base path: what").
QList<QString> repairFolder(const QString &folder, const Options &options = {});

} // namespace EDFRepair
