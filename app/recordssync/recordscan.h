#pragma once

#include "app/recordssync/recordfile.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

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

    // Size and modification time of a recording's ".edf" when it was hashed: a recording that
    // was still being written then (or whose header was completed since) is hashed again.
    struct Stamp
    {
        qint64 size = -1;
        qint64 modifiedMs = -1;
        bool operator==(const Stamp &) const = default;
    };
    struct Found
    {
        RecordFile record;
        Stamp stamp;
    };

    // The recordings below dataFolder (any depth) that are not in known (by log path) with the
    // same stamp, in the order of the folder walk. Logs that do not qualify are skipped; a later
    // scan tries them again. So is a recording still being made: one marked unfinished
    // (isMarkedUnfinished) or for whose log unfinished (optional) says true. An empty dataFolder
    // gives nothing (never the current directory).
    static QList<Found> scanFolder(const QString &dataFolder, const QHash<QString, Stamp> &known,
        const std::function<bool(const QString &logPath)> &unfinished = {});
    // Whether the unfinished-recording mark (RecordingMark) lies beside the log: the recording
    // is being written, or its writing was cut off and awaits the start-up repair.
    static bool isMarkedUnfinished(const QString &logPath);
    // The recording's base path: the log path without its ".log".
    static QString basePathOf(const QString &logPath);
    // The recording of one log, or false when it does not qualify (see the class comment).
    static bool readRecord(const QString &logPath, const QString &dataFolder, RecordFile *record,
        Stamp *stamp = nullptr);
    static Stamp stampOf(const QString &path);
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
