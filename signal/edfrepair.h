#pragma once

#include <QList>
#include <QString>

// Mends EDF(+)/BDF(+) files that a crash, a power loss or a full disk left behind: the data
// records are all there, but the header's record count is "-1" or disagrees with the file's
// size, or the last record was broken off. Every reader refuses such a file.
//
// A file is mended by cutting a broken-off last record and writing the number of whole
// records into the header; nothing else is touched. A line saying what was mended is added to
// the recording's ".log" file (the file's name without ".edf" or ".raw.bdf", plus ".log").
// Files held open in this process (EDFEngine::isOpen) are left alone.
// Any thread; file access only, no lock held.
namespace EDFRepair {

// What repairFile found and did.
enum class Outcome {
    Sound, // the header's count matches the records: nothing done
    Repaired,
    NotRepairable, // no whole header or no whole record, or the file could not be written
};

// Checks one file and mends it when needed; a reason for anything but Sound in *note.
Outcome repairFile(const QString &path, QString *note = nullptr);

// repairFile for every ".edf" and ".bdf" file in the folder and its subfolders. Returns a
// line per file repaired or not repairable ("path: note").
QList<QString> repairFolder(const QString &folder);

} // namespace EDFRepair
