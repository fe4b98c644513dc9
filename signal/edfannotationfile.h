#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// Gives a closed EDF+/BDF+ file room for more annotations than its data records hold.
//
// The annotation signal of every record has a fixed size, chosen when the first record is
// written, long before a recording knows how many annotations it will get. When they outnumber
// the room, the file is copied once at close into a new one whose annotation signal is as large
// as they need: same header values and data records, so the file keeps its recorded duration
// and every annotation. An annotation goes into the record of its onset when there is room, else
// into the next record with room. Only when the records would pass the published 10 MB limit
// are records of zeros added, as few as hold the rest.
//
// The copy is written beside the file (path + ".annotations") and moved over it when complete;
// on any failure the original file is left as it was and false is returned with the system's
// reason. Any thread; the caller keeps every other writer away from the file.
namespace EDFAnnotationFile {

struct Annotation
{
    qint64 onset = 0; // 100 us units from the file's start
    qint64 duration = 0; // 100 us units; -1: none
    QByteArray text; // UTF-8, already cut to what is kept
};

// The largest onset and duration (100 us units) a file takes: the EDF writer's (int ms). An
// annotation outside 0 ... maxUnits (a duration of -1 aside) is refused, never written.
constexpr qint64 maxUnits = qint64(2147483647) * 10;
bool isWithinRange(const Annotation &annotation);

// The file as its writer left it.
struct Layout
{
    qint64 headerBytes = 0;
    qint64 dataBytes = 0; // of the data signals in one record
    qint64 annotationBytes = 0; // of the annotation signal in one record
    qint64 records = 0;
    qint64 startOffset = 0; // the first record's sub-second start, 100 ns units
};

// The header of the copy for its record count and annotation signal size (bytes per record).
using HeaderMaker = std::function<QByteArray(qint64 records, int annotationBytes)>;

// Bytes of the annotation signal the copy needs, and the records of zeros it adds (0 unless the
// 10 MB limit is reached).
struct Plan
{
    int annotationBytes = 0;
    qint64 addedRecords = 0;
};
// Annotations outside the range are left out of the plan.
Plan plan(const Layout &layout, const QList<Annotation> &annotations);

// Rewrites the file with room for every annotation and writes them into it. False, and the file
// left as it was, when an annotation lies outside the range or the layout's start offset is not
// within one second.
bool rewrite(const QString &path, const Layout &layout, const HeaderMaker &header,
    const QList<Annotation> &annotations, QString *error);

// The same for a closed file of this program's writer, whose layout and header are read from the
// file itself (records of one second, the annotation signal last; records beyond the header's
// count are left out). The annotations given replace every one the file held. False with a
// reason when the file is not of that form.
bool rewrite(const QString &path, const QList<Annotation> &annotations, QString *error);

} // namespace EDFAnnotationFile
