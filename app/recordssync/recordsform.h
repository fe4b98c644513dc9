#pragma once

#include "app/recordssync/recordfile.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// The two form bodies of the recording endpoint, as fields for HttpHelper::formBody (which
// percent-encodes every character but A-Z a-z 0-9 - . _ ~, so a Base64 "+" arrives as "+" and
// not as a blank).
class RecordsForm
{
public:
    RecordsForm() = delete;

    // The check: "guids", each GUID once in order of first appearance, joined by "|"; and
    // "check_sums", per recording the index of its GUID in guids (decimal), "/" and its checksum,
    // joined by "|".
    static QMap<QString, QVariant> checkFields(const QList<RecordFile> &files);
    // The files of one recording, in the order they are sent: the log, then ".kvd", ".edf",
    // ".gamelog" and ".spectrum" of the same name.
    static QStringList uploadPaths(const QString &logPath);
    // The upload: "guid"; "time", the log's name without its last suffix (the recording's start
    // time); and per file of uploadPaths that lies inside dataFolder and can be read, "file" + its
    // lower-case suffix ("filelog", "fileedf", ...) = the Base64 of its content. Files that cannot
    // be read are left out. Reads whole files: call it off the GUI thread.
    static QMap<QString, QVariant> uploadFields(
        const RecordFile &record, const QString &dataFolder);
};
