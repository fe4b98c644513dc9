#pragma once

#include <QFile>
#include <QPair>
#include <QString>

#include <edflib.h>

// The data records and annotations of an EDF+ or BDF+ file as EDFlib's strict reader counts
// them; {-1, -1} when it refuses the file.
inline QPair<qint64, qint64> strictRecordsAndAnnotations(const QString &path)
{
    edf_hdr_struct header {};
    if (edfopen_file_readonly(
            QFile::encodeName(path).constData(), &header, EDFLIB_READ_ALL_ANNOTATIONS)
        != 0)
        return {-1, -1};
    const QPair<qint64, qint64> counts {header.datarecords_in_file, header.annotations_in_file};
    edfclose_file(header.handle);
    return counts;
}
