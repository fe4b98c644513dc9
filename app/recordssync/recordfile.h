#pragma once

#include <QString>

// One finished recording found in the data folder, as the synchroniser knows it.
struct RecordFile
{
    QString logPath; // full path of the recording's ".log" file
    QString guid; // the user GUID of the log's "GUID" line
    QString checksum; // lower-case hexadecimal MD5 of the whole ".edf" file

    bool operator==(const RecordFile &) const = default;
};
