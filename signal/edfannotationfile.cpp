#include "signal/edfannotationfile.h"

#include "foundation/diskwrite.h"
#include "foundation/ownfile.h"
#include "signal/edfplusformat.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace EDFAnnotationFile {

namespace {

// The published formats' largest data record.
constexpr qint64 maxRecordBytes = 10 * 1024 * 1024;
constexpr qint64 unitsPerSecond = 10000000; // 100 ns units
// Bytes of the annotation signal stay divisible by 2 and by 3 (EDF+ and BDF+ samples).
constexpr qint64 sampleMultiple = 6;

qint64 roundUp(qint64 value, qint64 multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

struct Tals
{
    QList<QByteArray> bytes; // one TAL per annotation, in the order given
    QList<qint64> onsetRecord; // the record that holds each onset
    qint64 total = 0;
    qint64 longest = 0;
};

Tals talsOf(const Layout &layout, const QList<Annotation> &annotations)
{
    Tals tals;
    tals.bytes.reserve(annotations.size());
    tals.onsetRecord.reserve(annotations.size());
    for (const Annotation &a : annotations) {
        if (!isWithinRange(a))
            continue; // rewrite() refuses them before
        // Annotations count in 100 us, TALs in 100 ns.
        QByteArray tal = EDFPlusFormat::annotationTal(
            a.onset * 1000 + layout.startOffset, a.duration * 1000, a.text);
        tals.total += tal.size();
        tals.longest = std::max<qint64>(tals.longest, tal.size());
        tals.bytes.append(std::move(tal));
        tals.onsetRecord.append(std::max<qint64>(a.onset * 1000 / unitsPerSecond, 0));
    }
    return tals;
}

// The longest time-keeping TAL of a file of at most records records.
qint64 timekeepingBytes(const Layout &layout, qint64 records)
{
    return EDFPlusFormat::timekeepingTal(records * unitsPerSecond + layout.startOffset).size();
}

// The record of each TAL when every record takes room bytes of them, or empty when they do not
// fit. First each in the record of its onset or the next with room, in the order given (readers
// find an annotation near its time); failing that, simply one record after the other, which
// always fits when room is at least the average per record plus the longest TAL.
QList<qint64> placeTals(const Tals &tals, qint64 records, qint64 room)
{
    for (const bool byOnset : {true, false}) {
        QList<qint64> place;
        place.reserve(tals.bytes.size());
        QList<qint64> used(records, 0);
        qint64 record = 0;
        bool fits = true;
        for (qsizetype i = 0; i < tals.bytes.size() && fits; ++i) {
            const qint64 size = tals.bytes.at(i).size();
            qint64 r = byOnset ? std::min(std::max(record, tals.onsetRecord.at(i)), records - 1)
                               : record;
            while (r < records && used.at(r) + size > room)
                ++r;
            fits = r < records;
            if (fits) {
                used[r] += size;
                place.append(r);
                record = r;
            }
        }
        if (fits)
            return place;
    }
    return {};
}

Plan planFor(const Layout &layout, const Tals &tals)
{
    Plan result;
    const qint64 records = std::max<qint64>(layout.records, 1);
    result.addedRecords = records - layout.records;
    // A bound on the time-keeping TAL of any record the copy may get.
    const qint64 timekeeping = timekeepingBytes(layout, records + tals.total);
    qint64 bytes = timekeeping + (tals.total + records - 1) / records + tals.longest;
    bytes = std::max(roundUp(bytes, sampleMultiple), layout.annotationBytes);
    const qint64 largest = (maxRecordBytes - layout.dataBytes) / sampleMultiple * sampleMultiple;
    if (bytes > largest) {
        // Only records of zeros hold the rest.
        bytes = largest;
        const qint64 room = std::max<qint64>(largest - timekeeping - tals.longest, 1);
        const qint64 needed = (tals.total + room - 1) / room;
        result.addedRecords += std::max<qint64>(needed - records, 0);
    }
    result.annotationBytes = int(bytes);
    return result;
}

bool readAllAt(int fd, qint64 offset, char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t done = ::pread(fd, data, size_t(size), off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO; // the file is shorter than its records
            return false;
        }
        offset += done;
        data += done;
        size -= done;
    }
    return true;
}

// A start offset as time-keeping TALs carry it (below one second).
bool isStartOffset(qint64 offset)
{
    return offset >= 0 && offset < unitsPerSecond;
}

// The onset of a TAL ("+12.5\x14...") in 100 ns units, or -1 (also when it does not fit 64 bits).
qint64 talOnset(const QByteArray &tal)
{
    const qsizetype end = tal.indexOf('\x14');
    if (end < 2 || (tal.at(0) != '+' && tal.at(0) != '-'))
        return -1;
    const QByteArray text = tal.mid(1, end - 1);
    const qsizetype dot = text.indexOf('.');
    bool ok = false;
    const qint64 whole = text.left(dot < 0 ? text.size() : dot).toLongLong(&ok);
    if (!ok || whole < 0 || whole > std::numeric_limits<qint64>::max() / unitsPerSecond - 1)
        return -1;
    qint64 fraction = 0;
    if (dot >= 0) {
        const QByteArray digits = text.mid(dot + 1).left(7).leftJustified(7, '0');
        fraction = digits.toLongLong(&ok);
        if (!ok || fraction < 0)
            return -1;
    }
    return (tal.at(0) == '-' ? -1 : 1) * (whole * unitsPerSecond + fraction);
}

} // namespace

bool isWithinRange(const Annotation &annotation)
{
    return annotation.onset >= 0 && annotation.onset <= maxUnits && annotation.duration >= -1
        && annotation.duration <= maxUnits;
}

Plan plan(const Layout &layout, const QList<Annotation> &annotations)
{
    return planFor(layout, talsOf(layout, annotations));
}

bool rewrite(const QString &path, const Layout &layout, const HeaderMaker &header,
    const QList<Annotation> &annotations, QString *error)
{
    // Onsets in 100 ns from here on: nothing out of range may reach the sums.
    if (!isStartOffset(layout.startOffset)) {
        *error = QStringLiteral("the file's start offset is not within one second");
        return false;
    }
    for (const Annotation &a : annotations) {
        if (!isWithinRange(a)) {
            *error = QStringLiteral("an annotation's onset or duration lies outside what the "
                                    "file takes (%1, %2 x 100 us)")
                         .arg(a.onset)
                         .arg(a.duration);
            return false;
        }
    }
    const Tals tals = talsOf(layout, annotations);
    const Plan planned = planFor(layout, tals);
    const qint64 records = layout.records + planned.addedRecords;
    const qint64 timekeeping = timekeepingBytes(layout, records);
    const QList<qint64> place
        = placeTals(tals, records, qint64(planned.annotationBytes) - timekeeping);
    if (place.size() != tals.bytes.size()) {
        *error = QStringLiteral("the annotations do not fit into %1 records").arg(records);
        return false;
    }

    const QByteArray name = QFile::encodeName(path);
    const QString copyPath = path + QStringLiteral(".annotations");
    // The file itself, never what a link at its name leads to (the copy takes the name's place).
    const int from = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (from < 0) {
        *error = QStringLiteral("cannot reopen the file: ") + qt_error_string(errno);
        return false;
    }
    struct stat status = {};
    if (::fstat(from, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = QStringLiteral("cannot reopen the file: not a regular file");
        ::close(from);
        return false;
    }
    // A copy a kill left behind is cut and written again; anything else at its name (a link to
    // a file elsewhere) is left alone.
    QString why;
    const int to = OwnFile::open(copyPath, O_WRONLY | O_CREAT, &why);
    if (to < 0 || ::ftruncate(to, 0) != 0) {
        *error
            = QStringLiteral("cannot create the copy: ") + (to < 0 ? why : qt_error_string(errno));
        if (to >= 0)
            ::close(to);
        ::close(from);
        return false;
    }

    QByteArray head = header(records, planned.annotationBytes);
    QByteArray data(layout.dataBytes, '\0');
    QByteArray signal(planned.annotationBytes, '\0');
    const qint64 recordBytes = layout.dataBytes + planned.annotationBytes;
    qsizetype next = 0; // TALs are placed in record order
    QList<qsizetype> order(tals.bytes.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
        [&place](qsizetype a, qsizetype b) { return place.at(a) < place.at(b); });
    bool ok = true;
    QString what;
    auto failed = [&](const QString &doing) {
        what = doing + QStringLiteral(": ") + qt_error_string(errno);
        ok = false;
    };
    iovec first = {head.data(), size_t(head.size())};
    if (!DiskWrite::writeAllAt(to, copyPath, 0, &first, 1))
        failed(QStringLiteral("writing the copy's header"));
    for (qint64 r = 0; r < records && ok; ++r) {
        if (r < layout.records) {
            if (!readAllAt(from,
                    layout.headerBytes + r * (layout.dataBytes + layout.annotationBytes),
                    data.data(), data.size())) {
                failed(QStringLiteral("reading data record %1").arg(r + 1));
                break;
            }
        } else {
            data.fill('\0');
        }
        signal.fill('\0');
        QByteArray recordTals
            = EDFPlusFormat::timekeepingTal(r * unitsPerSecond + layout.startOffset);
        for (; next < order.size() && place.at(order.at(next)) == r; ++next)
            recordTals += tals.bytes.at(order.at(next));
        std::copy(recordTals.cbegin(), recordTals.cend(), signal.data());
        iovec parts[2]
            = {{data.data(), size_t(data.size())}, {signal.data(), size_t(signal.size())}};
        if (!DiskWrite::writeAllAt(to, copyPath, head.size() + r * recordBytes, parts, 2))
            failed(QStringLiteral("writing the copy's record %1").arg(r + 1));
    }
    if (ok && !DiskWrite::sync(to, copyPath))
        failed(QStringLiteral("completing the copy"));
    if (::close(to) != 0 && ok)
        failed(QStringLiteral("closing the copy"));
    ::close(from);
    // rename() replaces the file in one step: a reader sees the old file or the new one.
    if (ok && !DiskWrite::rename(copyPath, path))
        failed(QStringLiteral("replacing the file with its copy"));
    if (!ok) {
        OwnFile::remove(copyPath);
        *error = what;
    }
    return ok;
}

bool rewrite(const QString &path, const QList<Annotation> &annotations, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open the file: ") + file.errorString();
        return false;
    }
    const auto notOurs = [error](const QString &why) {
        *error = QStringLiteral("not a recording of this program: ") + why;
        return false;
    };
    QByteArray head = file.read(256);
    if (head.size() < 256)
        return notOurs(QStringLiteral("the header is cut short"));
    const bool bdf = uchar(head.at(0)) == 0xFF;
    const qint64 sampleBytes = bdf ? 3 : 2;
    bool sizeOk = false;
    bool signalsOk = false;
    const qint64 headerBytes = head.mid(184, 8).trimmed().toLongLong(&sizeOk);
    const int signalCount = head.mid(252, 4).trimmed().toInt(&signalsOk);
    if (!sizeOk || !signalsOk || signalCount < 1 || headerBytes != 256LL * (signalCount + 1))
        return notOurs(QStringLiteral("the header's size and signal count disagree"));
    if (head.mid(244, 8).trimmed().toDouble() != 1.0)
        return notOurs(QStringLiteral("its records are not one second long"));
    head += file.read(headerBytes - 256);
    if (head.size() != headerBytes)
        return notOurs(QStringLiteral("the header is cut short"));
    const qint64 last = signalCount - 1;
    if (head.mid(256 + last * 16, 16).trimmed() != (bdf ? "BDF Annotations" : "EDF Annotations"))
        return notOurs(QStringLiteral("its last signal holds no annotations"));
    // The samples per record of every signal follow 216 bytes of other fields per signal.
    const qint64 samplesAt = 256 + qint64(signalCount) * 216;
    Layout layout;
    layout.headerBytes = headerBytes;
    for (qint64 i = 0; i < signalCount; ++i) {
        bool ok = false;
        const qint64 samples = head.mid(samplesAt + i * 8, 8).trimmed().toLongLong(&ok);
        if (!ok || samples < 1)
            return notOurs(QStringLiteral("signal %1 has no samples").arg(i + 1));
        (i == last ? layout.annotationBytes : layout.dataBytes) += samples * sampleBytes;
    }
    const qint64 recordBytes = layout.dataBytes + layout.annotationBytes;
    bool countOk = false;
    const qint64 counted = head.mid(236, 8).trimmed().toLongLong(&countOk);
    const qint64 onDisk = (file.size() - headerBytes) / recordBytes;
    layout.records = countOk && counted >= 0 ? std::min(counted, onDisk) : onDisk;
    if (layout.records > 0) {
        file.seek(headerBytes + layout.dataBytes);
        const qint64 start = talOnset(file.read(layout.annotationBytes));
        if (!isStartOffset(start))
            return notOurs(QStringLiteral("its first record keeps no time"));
        layout.startOffset = start;
    }
    file.close();
    const auto header = [head, samplesAt, last, sampleBytes](qint64 records, int bytes) {
        QByteArray out = head;
        out.replace(236, 8, EDFPlusFormat::recordCountField(records));
        out.replace(samplesAt + last * 8, 8,
            QByteArray::number(bytes / sampleBytes).leftJustified(8, ' ', true));
        return out;
    };
    return rewrite(path, layout, header, annotations, error);
}

} // namespace EDFAnnotationFile
