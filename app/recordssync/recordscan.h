#pragma once

#include "app/recordssync/recordfile.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

// Finds the recordings of the data folder that the synchroniser may send: a ".log" whose "GUID"
// line names a user, beside a ".kvd", a ".gamelog" and a readable ".edf" of the same name.
//
// Every file read lies inside the data folder once links are resolved (a link that points out
// of it is passed over), and the folder walk does not enter linked folders. No state; any
// thread (the synchroniser calls it on its scan thread). Reads whole files: the ".edf" is
// hashed as a stream, the log is read at once.
class RecordScan
{
public:
    RecordScan() = delete;

    // The recordings below dataFolder (any depth) whose log path is not in known, in the order
    // of the folder walk. Logs that do not qualify are skipped; a later scan tries them again.
    // An empty dataFolder gives nothing (never the current directory).
    static QList<RecordFile> scanFolder(const QString &dataFolder, const QSet<QString> &known);
    // The recording of one log, or false when it does not qualify (see the class comment).
    static bool readRecord(const QString &logPath, const QString &dataFolder, RecordFile *record);
    // The value of the first line of the log whose type is "GUID" and whose value is neither
    // empty nor "undefined"; lines are split at "\r\n", fields at tabs (time, type, value).
    static QString guidOfLog(const QByteArray &content);
    // The recording's file of another kind: the log path with its own ".log" suffix replaced
    // ("edf", "kvd", ...); only the suffix changes, never a folder name holding ".log".
    static QString siblingPath(const QString &logPath, const QString &suffix);
    // Lower-case hexadecimal MD5 of the whole file; empty when it cannot be read.
    static QString md5OfFile(const QString &path);
    // Whether path is a file inside dataFolder once links are resolved.
    static bool isUsableFile(const QString &path, const QString &dataFolder);
};
