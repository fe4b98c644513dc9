#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <algorithm>
#include <tuple>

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

// An annotation as EDFlib reads it.
struct Kept
{
    qint64 onset = 0; // 100 ns
    QByteArray duration;
    QByteArray text;
    bool operator<(const Kept &other) const
    {
        return std::tie(onset, text, duration) < std::tie(other.onset, other.text, other.duration);
    }
    bool operator==(const Kept &other) const
    {
        return onset == other.onset && duration == other.duration && text == other.text;
    }
};

// The annotations of a file as EDFlib's strict reader gives them, in onset order; empty when it
// refuses the file.
inline QList<Kept> strictAnnotations(const QString &path)
{
    QList<Kept> out;
    edf_hdr_struct header {};
    if (edfopen_file_readonly(
            QFile::encodeName(path).constData(), &header, EDFLIB_READ_ALL_ANNOTATIONS)
        != 0)
        return out;
    for (long long i = 0; i < header.annotations_in_file; ++i) {
        edf_annotation_struct annotation = {};
        if (edf_get_annotation(header.handle, int(i), &annotation) == 0)
            out.append({annotation.onset, QByteArray(annotation.duration),
                QByteArray(annotation.annotation)});
    }
    edfclose_file(header.handle);
    std::sort(out.begin(), out.end());
    return out;
}
