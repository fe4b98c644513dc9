#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Gives a closed EDF+/BDF+ file room for more annotations than its data records hold.
//
// The EDF engine stores one annotation per annotation signal and data record, and the number
// of annotation signals is fixed when the first record is written, long before a recording
// knows how many annotations it will get. When they outnumber the room, the file is copied
// once at close into a new one with as many annotation signals as they need (at most the
// engine's 64): same header values, start time, patient fields and data records, so the file
// keeps its recorded duration. Only when even 64 per record are too few are records of zeros
// added, as few as hold the rest.
//
// The copy is written beside the file and moved over it when complete; on any failure the
// original file is left as it was and false is returned with a reason. Opening and closing
// files is serialised with every other EDF file of the process. Any thread.
namespace EDFAnnotationFile {

struct Annotation
{
    qint64 onset = 0; // 100 us units, as the engine takes them
    qint64 duration = 0; // 100 us units
    QByteArray text; // UTF-8, already cut to what the engine keeps
};

// Annotation signals needed for count annotations in records data records (1 ... 64), and
// the records of zeros to add when 64 are too few.
int signalsNeeded(qint64 count, qint64 records);
qint64 recordsToAdd(qint64 count, qint64 records);

// Rewrites the file with room for the annotations and writes them into it.
bool rewrite(const QString &path, const QList<Annotation> &annotations, QString *error);

} // namespace EDFAnnotationFile
