#include "signal/edfplusformat.h"

namespace EDFPlusFormat {

namespace {

// A field of exactly width bytes: cut, blank-padded, printable ASCII only.
QByteArray field(QByteArray text, int width)
{
    text.truncate(width);
    for (char &c : text) {
        if (uchar(c) < 32 || uchar(c) > 126)
            c = '_';
    }
    return text.leftJustified(width, ' ');
}

QByteArray number(double value)
{
    // At most 8 characters: the ranges the writer uses are whole numbers.
    QByteArray text = QByteArray::number(value, 'g', 8);
    if (text.size() > 8)
        text = QByteArray::number(value, 'f', 0);
    return text;
}

QByteArray subfield(const QByteArray &text)
{
    if (text.trimmed().isEmpty())
        return "X";
    QByteArray out = text.trimmed();
    out.replace(' ', '_');
    return out;
}

QByteArray edfDate(const QDate &date)
{
    static const char *const months[]
        = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    return QByteArray::number(date.day()).rightJustified(2, '0') + '-' + months[date.month() - 1]
        + '-' + QByteArray::number(date.year());
}

} // namespace

QByteArray recordCountField(qint64 records)
{
    return field(QByteArray::number(records), recordCountWidth);
}

QByteArray header(const Header &h)
{
    const qsizetype n = h.signalList.size() + 1;
    const QDate date = h.start.date();
    const QTime time = h.start.time();
    QByteArray out;
    out.reserve(256 * (n + 1));
    if (h.bdf)
        out += char(0xFF) + QByteArray("BIOSEMI");
    else
        out += field("0", 8);
    out += field(h.patient, 80);
    out += field(h.recording, 80);
    out += date.toString(QStringLiteral("dd.MM.yy")).toLatin1();
    out += time.toString(QStringLiteral("hh.mm.ss")).toLatin1();
    out += field(QByteArray::number(256 * (n + 1)), 8);
    out += field(h.bdf ? "BDF+C" : "EDF+C", 44);
    out += recordCountField(h.records);
    out += field("1", 8);
    out += field(QByteArray::number(n), 4);

    const int annotationSamples = h.annotationBytes / (h.bdf ? 3 : 2);
    const QByteArray annotationLabel = h.bdf ? "BDF Annotations" : "EDF Annotations";
    auto each = [&](int width, auto value, const QByteArray &annotation) {
        for (const Signal &s : h.signalList)
            out += field(value(s), width);
        out += field(annotation, width);
    };
    each(
        16, [](const Signal &s) { return s.label; }, annotationLabel);
    each(
        80, [](const Signal &) { return QByteArray(); }, QByteArray());
    each(
        8, [](const Signal &s) { return s.dimension; }, QByteArray());
    each(
        8, [](const Signal &s) { return number(s.physicalMinimum); }, "-1");
    each(
        8, [](const Signal &s) { return number(s.physicalMaximum); }, "1");
    each(
        8, [](const Signal &s) { return QByteArray::number(s.digitalMinimum); },
        h.bdf ? "-8388608" : "-32768");
    each(
        8, [](const Signal &s) { return QByteArray::number(s.digitalMaximum); },
        h.bdf ? "8388607" : "32767");
    each(
        80, [](const Signal &s) { return s.prefilter; }, QByteArray());
    each(
        8, [](const Signal &s) { return QByteArray::number(s.samplesPerRecord); },
        QByteArray::number(annotationSamples));
    each(
        32, [](const Signal &) { return QByteArray(); }, QByteArray());
    return out;
}

QByteArray patientField(const QByteArray &code, int gender, const QDate &birthDate,
    const QByteArray &name, const QByteArray &additional)
{
    QByteArray out = subfield(code) + ' ';
    out += gender == 1 ? "M" : gender == 0 ? "F" : "X";
    out += ' ' + (birthDate.isValid() ? edfDate(birthDate) : QByteArray("X"));
    out += ' ' + subfield(name);
    if (!additional.trimmed().isEmpty())
        out += ' ' + additional.trimmed();
    return out;
}

QByteArray recordingField(const QDate &start, const QByteArray &equipment)
{
    return "Startdate " + edfDate(start) + " X X " + subfield(equipment);
}

QByteArray seconds(qint64 units)
{
    QByteArray out = '+' + QByteArray::number(units / 10000000);
    qint64 fraction = units % 10000000;
    if (fraction != 0) {
        QByteArray digits = QByteArray::number(fraction).rightJustified(7, '0');
        while (digits.endsWith('0'))
            digits.chop(1);
        out += '.' + digits;
    }
    return out;
}

QByteArray timekeepingTal(qint64 onset)
{
    return seconds(onset) + "\x14\x14" + '\0';
}

QByteArray annotationTal(qint64 onset, qint64 duration, const QByteArray &text)
{
    QByteArray out = seconds(onset);
    if (duration >= 0)
        out += '\x15' + seconds(duration).mid(1);
    QByteArray clean = text;
    for (char &c : clean) {
        if (uchar(c) < 32)
            c = '.';
    }
    return out + '\x14' + clean + '\x14' + '\0';
}

} // namespace EDFPlusFormat
