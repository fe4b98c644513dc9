#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

// The bytes of a continuous EDF+ or BDF+ file as the published formats lay them out: the header
// and the time-stamped annotation lists (TALs) of the annotation signal. Pure functions, any
// thread; the writer (EDFWriter) puts them on disk itself.
namespace EDFPlusFormat {

// Byte offset and width of the header's data-record count, which a writer keeps current.
constexpr qint64 recordCountOffset = 236;
constexpr int recordCountWidth = 8;

struct Signal
{
    QByteArray label; // ASCII, at most 16 bytes
    QByteArray prefilter; // ASCII, at most 80 bytes
    QByteArray dimension;
    double physicalMinimum = 0;
    double physicalMaximum = 0;
    int digitalMinimum = 0;
    int digitalMaximum = 0;
    int samplesPerRecord = 0;
};

struct Header
{
    bool bdf = false;
    QDateTime start; // local date and time; the whole seconds go into the header
    QByteArray patient; // the EDF+ patient field, see patientField
    QByteArray recording; // the EDF+ recording field, see recordingField
    qint64 records = -1; // -1: not known
    QList<Signal> signalList; // data signals; the one annotation signal is added
    int annotationBytes = 0; // bytes of the annotation signal in one record (2 or 3 divide it)
};

// The header bytes: 256 x (data signals + 2). Texts outside printable ASCII become "_".
QByteArray header(const Header &header);
// The record-count field's text ("-1" or the count, left-aligned, blank-padded).
QByteArray recordCountField(qint64 records);

// "code sex birthdate name additional" with "X" for each unknown subfield; gender 1 "M",
// 0 "F", anything else "X"; a birth date only when valid. Blanks inside a subfield become "_".
QByteArray patientField(const QByteArray &code, int gender, const QDate &birthDate,
    const QByteArray &name, const QByteArray &additional);
// "Startdate dd-MMM-yyyy X X equipment" ("X" for no equipment).
QByteArray recordingField(const QDate &start, const QByteArray &equipment);

// A time in 100 ns units as a TAL onset: "+12", "+12.25", "+0.0000001".
QByteArray seconds(qint64 units100ns);
// The time-keeping TAL that opens the annotation signal of every record.
QByteArray timekeepingTal(qint64 onset100ns);
// One annotation's TAL; a duration below 0 is left out. Text bytes below 32 become ".".
QByteArray annotationTal(qint64 onset100ns, qint64 duration100ns, const QByteArray &text);

} // namespace EDFPlusFormat
