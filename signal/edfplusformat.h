#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

// The bytes of a continuous EDF+ or BDF+ file as the published formats lay them out: the header,
// the time-stamped annotation lists (TALs) of the annotation signal and the digital values of the
// samples. Pure functions, any thread; the writer (EDFWriter) puts them on disk itself.
namespace EDFPlusFormat {

// The ranges of every signal this system writes, EDF+ and BDF+ alike (BDF+ samples take three
// bytes but carry these 16-bit values).
constexpr double physicalLimit = 32767.0; // uV; the physical range is -32767 ... 32767
constexpr int digitalMaximum = 32767;
constexpr int digitalMinimum = -32768;

// Which instructions storeSamples runs: the widest the processor has (chosen once, at the first
// call), the SSE2 form every x86-64 processor has, or one vector form by name (tests compare
// them; a form the processor lacks runs the baseline instead). All give the same values.
enum class SampleKernel { Fastest, Baseline, Avx, Avx512 };
// Whether the processor runs the form (Fastest and Baseline always).
bool hasSampleKernel(SampleKernel kernel);

// The digital values stored for count samples (uV): each sample negated (files keep the sign
// inverted, the reader inverts it back), NaN as 0, clipped to the physical range, then converted
// as the published formats do for the ranges above: one digital step is 65534/65535 uV and the
// offset 0.5, so v is stored as v / step - 0.5 truncated toward zero. samples and digital may
// have any alignment; they must not overlap.
void storeSamples(const float *samples, qsizetype count, qint16 *digital,
    SampleKernel kernel = SampleKernel::Fastest);
// The samples part of a BDF+ record: each 16-bit digital value as three bytes, little-endian,
// sign-extended. out holds 3 x count bytes.
void packBdfSamples(const qint16 *digital, qsizetype count, char *out);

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
// The bytes of an annotation's text that this program's files keep: its UTF-8 cut to at most
// annotationTextBytes at a character boundary (as EDFWriter cuts it), bytes below 32 as "." (as
// annotationTal writes them).
constexpr int annotationTextBytes = 40;
QByteArray keptAnnotationText(QByteArray utf8);

} // namespace EDFPlusFormat
