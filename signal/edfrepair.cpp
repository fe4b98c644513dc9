#include "signal/edfrepair.h"

#include "foundation/diskwrite.h"
#include "foundation/ownfile.h"
#include "signal/earlierrecordingfiles.h"
#include "signal/edfengine.h"
#include "signal/edfplusformat.h"
#include "signal/recordingjournal.h"
#include "signal/recordinglogannotations.h"
#include "signal/recordinglogline.h"
#include "signal/recordingmark.h"
#include "signal/signallog.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtNumeric>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace EDFRepair {

namespace {

// The files a recording with base path B may have, in the order they are examined.
const QList<QString> &recordingSuffixes()
{
    static const QList<QString> suffixes {QStringLiteral(".edf"), QStringLiteral(".raw.bdf"),
        QStringLiteral(".tdf"), QStringLiteral(".kvd"), QStringLiteral(".spectrum"),
        QStringLiteral(".log"), QStringLiteral(".edf.annotations"),
        QStringLiteral(".raw.bdf.annotations")};
    return suffixes;
}

qint64 number(const QByteArray &field, bool *ok)
{
    return field.trimmed().toLongLong(ok);
}

QString logPathOf(const QString &path)
{
    for (const QString &suffix :
        {QStringLiteral(".raw.bdf"), QStringLiteral(".edf"), QStringLiteral(".bdf")}) {
        if (path.endsWith(suffix, Qt::CaseInsensitive))
            return path.left(path.size() - suffix.size()) + QStringLiteral(".log");
    }
    return path + QStringLiteral(".log");
}

// A line in the recording log's own layout (RecordingLogLine). A log that a kill or a power cut
// broke off in the middle of a line gets the note on a line of its own. Only the recording's own
// log is written, never a file that a link at its name leads to; the note is written whole or
// not at all. False (and a warning) when it could not be written.
bool noteInLog(const QString &logPath, const QString &what)
{
    QFile log;
    QString error;
    if (!OwnFile::open(log, logPath, QIODevice::ReadWrite | QIODevice::Append, &error)) {
        qCWarning(lcSignal).noquote() << "EDFRepair: not noted in" << logPath << "-" << error;
        return false;
    }
    QByteArray line = RecordingLogLine::format(
                          QDateTime::currentMSecsSinceEpoch(), QStringLiteral("Repaired"), what)
                          .toUtf8()
        + "\r\n";
    const qint64 end = log.size();
    char last = '\n';
    if (end > 0 && (!log.seek(end - 1) || !log.getChar(&last)))
        last = '\0';
    if (last != '\n')
        line.prepend("\r\n");
    if (DiskWrite::writeAt(log.handle(), logPath, end, line.constData(), line.size()))
        return true;
    error = qt_error_string(errno);
    log.resize(end);
    qCWarning(lcSignal).noquote() << "EDFRepair: not noted in" << logPath << "-" << error;
    return false;
}

// True when something not of this program stands at path (a link, a FIFO): it is never
// written, so a note that it cannot take is no reason to try again.
bool isOthers(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || (info.exists() && !OwnFile::isOwn(path));
}

// The onset of a time-keeping annotation ("+12.25\x14\x14") in 100 ns units; none when the
// bytes do not open with one.
std::optional<qint64> timekeepingOnset(const QByteArray &bytes)
{
    qsizetype i = 0;
    if (bytes.isEmpty() || (bytes.at(0) != '+' && bytes.at(0) != '-'))
        return std::nullopt;
    const bool negative = bytes.at(i++) == '-';
    qint64 whole = 0;
    const qsizetype wholeStart = i;
    // At most 11 digits (3,000 years), so that the onset in 100 ns fits 64 bits.
    while (i < bytes.size() && std::isdigit(uchar(bytes.at(i))) && i - wholeStart < 11)
        whole = whole * 10 + (bytes.at(i++) - '0');
    if (i == wholeStart)
        return std::nullopt;
    qint64 fraction = 0;
    if (i < bytes.size() && bytes.at(i) == '.') {
        ++i;
        const qsizetype fractionStart = i;
        qint64 scale = 1000000;
        while (i < bytes.size() && std::isdigit(uchar(bytes.at(i)))) {
            fraction += (bytes.at(i++) - '0') * scale;
            scale /= 10;
        }
        if (i == fractionStart)
            return std::nullopt;
    }
    if (i + 1 >= bytes.size() || bytes.at(i) != '\x14' || bytes.at(i + 1) != '\x14')
        return std::nullopt;
    const qint64 onset = whole * 10000000 + fraction;
    return negative ? -onset : onset;
}

// True when an annotation signal is whole as EDF+ lays it out: time-stamped annotation lists
// one after the other, each "+onset[\x15duration]\x14" then texts each ended by \x14, closed by
// \x00, and zeros after the last. A power cut that zeroed the end of a record breaks a list off.
bool wholeAnnotations(const QByteArray &signal)
{
    const qsizetype size = signal.size();
    qsizetype i = 0;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < size && std::isdigit(uchar(signal.at(i))))
            ++i;
        return i > from;
    };
    auto number = [&] { // digits, optionally a fraction
        if (!digits())
            return false;
        if (i < size && signal.at(i) == '.') {
            ++i;
            return digits();
        }
        return true;
    };
    while (i < size && signal.at(i) != '\0') {
        if (signal.at(i) != '+' && signal.at(i) != '-')
            return false;
        ++i;
        if (!number())
            return false;
        if (i < size && signal.at(i) == '\x15') {
            ++i;
            if (!number())
                return false;
        }
        if (i >= size || signal.at(i) != '\x14')
            return false;
        ++i;
        // Texts, each ended by \x14, until the \x00 that ends the list.
        do {
            while (i < size && signal.at(i) != '\x14' && signal.at(i) != '\0')
                ++i;
            if (i >= size || signal.at(i) != '\x14')
                return false;
            ++i;
        } while (i < size && signal.at(i) != '\0');
        if (i >= size)
            return false;
        ++i;
    }
    for (; i < size; ++i) {
        if (signal.at(i) != '\0')
            return false;
    }
    return true;
}

// What a file of zeros is read for at most: far more than a first data record (10 MB at most)
// with its header, and a bound on what the scan reads of a file that only has a recording's name.
constexpr qint64 maxZeroFileBytes = 16 * 1024 * 1024;

// True when the recording's own file at path holds bytes, all of them zeros: the room its first
// data record took on a file system without fallocate, which a crash left before that record.
bool holdsOnlyZeros(const QString &path)
{
    QFile file;
    QString error;
    if (!OwnFile::open(file, path, QIODevice::ReadOnly, &error))
        return false;
    const qint64 size = file.size();
    if (size <= 0 || size > maxZeroFileBytes)
        return false;
    for (qint64 at = 0; at < size;) {
        const QByteArray bytes = file.read(64 * 1024);
        if (bytes.isEmpty() || bytes.count('\0') != bytes.size())
            return false;
        at += bytes.size();
    }
    return true;
}

} // namespace

Outcome repairFile(const QString &path, QString *note)
{
    auto refuse = [note](const QString &why) {
        if (note)
            *note = why;
        return Outcome::NotRepairable;
    };
    if (EDFEngine::isOpen(path))
        return Outcome::Sound;
    if (!QFileInfo(path).isFile())
        return refuse(QStringLiteral("not a file"));
    // Only the recording's own file: never one that a link at its name leads to.
    QFile file;
    QString error;
    if (!OwnFile::open(file, path, QIODevice::ReadWrite, &error))
        return refuse(QStringLiteral("cannot open the file: ") + error);
    const QByteArray main = file.read(256);
    bool ok = false;
    const int signalCount = main.size() == 256 ? int(number(main.mid(252, 4), &ok)) : 0;
    if (!ok || signalCount < 1 || signalCount > 4096)
        return refuse(QStringLiteral("no whole header"));
    const qint64 headerSize = number(main.mid(184, 8), &ok);
    if (!ok || headerSize != 256 * (qint64(signalCount) + 1))
        return refuse(QStringLiteral("no whole header"));
    const int sampleBytes = uchar(main.at(0)) == 0xFF ? 3 : 2;
    const QByteArray labels = file.read(16 * qint64(signalCount));
    // The samples-per-record fields follow label, transducer, dimension, four ranges and
    // prefilter (216 bytes per signal).
    if (labels.size() != 16 * signalCount || !file.seek(256 + 216 * qint64(signalCount)))
        return refuse(QStringLiteral("no whole header"));
    const QByteArray samples = file.read(8 * qint64(signalCount));
    if (samples.size() != 8 * signalCount)
        return refuse(QStringLiteral("no whole header"));
    const bool plus = main.mid(192, 4) == "EDF+" || main.mid(192, 4) == "BDF+";
    qint64 recordBytes = 0;
    qint64 annotationOffset = -1; // of the annotation signal in a record
    qint64 annotationBytes = 0;
    for (int i = 0; i < signalCount; ++i) {
        const qint64 n = number(samples.mid(8 * i, 8), &ok);
        if (!ok || n < 1)
            return refuse(QStringLiteral("no whole header"));
        const QByteArray label = labels.mid(16 * i, 16).trimmed();
        if (plus && annotationOffset < 0
            && (label == "EDF Annotations" || label == "BDF Annotations")) {
            annotationOffset = recordBytes;
            annotationBytes = n * sampleBytes;
        }
        recordBytes += n * sampleBytes;
    }
    // A record's length within what its 8 characters can say in digits, so that the onset
    // expected of any record fits 64 bits (checked below).
    const double recordSeconds = QByteArray(main.mid(244, 8)).trimmed().toDouble(&ok);
    if (!ok || !(recordSeconds >= 0 && recordSeconds <= 99999999))
        annotationOffset = -1;
    const qint64 recordUnits = annotationOffset < 0 ? 0 : std::llround(recordSeconds * 1e7);
    const qint64 size = file.size();
    if (size < headerSize)
        return refuse(QStringLiteral("no whole header"));
    const qint64 present = (size - headerSize) / recordBytes;
    const qint64 claimed = number(main.mid(EDFPlusFormat::recordCountOffset, 8), &ok);
    const bool countKnown = ok;

    // A power cut may keep the file's size and leave its last pages zero: the records that
    // count are those up to the last one that carries the time-keeping annotation its place
    // calls for and whose annotation signal is whole (EDF+ and BDF+; a plain file has none).
    qint64 kept = present;
    if (annotationOffset >= 0 && present > 0) {
        auto annotationsOf = [&](qint64 record) {
            if (!file.seek(headerSize + record * recordBytes + annotationOffset))
                return QByteArray();
            return file.read(annotationBytes);
        };
        const std::optional<qint64> first = timekeepingOnset(annotationsOf(0));
        kept = 0;
        for (qint64 record = present - 1; first && record >= 0; --record) {
            const QByteArray signal = annotationsOf(record);
            const std::optional<qint64> onset = timekeepingOnset(signal);
            qint64 expected = 0;
            if (onset && !qMulOverflow(record, recordUnits, &expected)
                && !qAddOverflow(expected, *first, &expected) && *onset == expected
                && wholeAnnotations(signal)) {
                kept = record + 1;
                break;
            }
        }
    }
    const bool whole = (size - headerSize) % recordBytes == 0;
    if (countKnown && claimed == kept && kept == present && whole)
        return Outcome::Sound;
    if (kept == 0)
        return refuse(QStringLiteral("no whole data record"));
    const QByteArray count = EDFPlusFormat::recordCountField(kept);
    if (!file.resize(headerSize + kept * recordBytes)) {
        if (note)
            *note = QStringLiteral("cannot mend the file: ") + file.errorString();
        return Outcome::WriteFailed;
    }
    if (!DiskWrite::writeAt(file.handle(), path, EDFPlusFormat::recordCountOffset,
            count.constData(), count.size())) {
        if (note)
            *note = QStringLiteral("cannot mend the file: ") + qt_error_string(errno);
        return Outcome::WriteFailed;
    }
    QString cut;
    if (kept < present)
        cut = QStringLiteral(", the last %1 without a valid time-keeping annotation (zeros that a "
                             "power cut left)")
                  .arg(present - kept);
    if (!whole)
        cut += QStringLiteral(" and a broken-off record");
    const QString what
        = QStringLiteral("the header counted %1 data records, the file holds %2%3: it now holds "
                         "and counts %4")
              .arg(QString::fromLatin1(main.mid(EDFPlusFormat::recordCountOffset, 8).trimmed()))
              .arg(present)
              .arg(cut)
              .arg(kept);
    if (note)
        *note = what;
    qCInfo(lcSignal).noquote() << "EDFRepair:" << path << "-" << what;
    const QString logPath = logPathOf(path);
    if (!noteInLog(logPath, QFileInfo(path).fileName() + QStringLiteral(": ") + what)
        && !isOthers(logPath)) {
        if (note)
            *note += QStringLiteral(" (not noted in the log)");
        return Outcome::WriteFailed;
    }
    return Outcome::Repaired;
}

namespace {

// Size and change time of each file of a recording, to tell whether they still change.
QList<QPair<qint64, qint64>> stateOf(const QString &base)
{
    QList<QPair<qint64, qint64>> state;
    for (const QString &suffix : recordingSuffixes()) {
        const QFileInfo info(base + suffix);
        state.append(info.exists() ? qMakePair(info.size(), info.lastModified().toMSecsSinceEpoch())
                                   : qMakePair(qint64(-1), qint64(-1)));
    }
    return state;
}

// What the repair of one recording did.
struct Repair
{
    QList<QString> done; // what was found and done, for the caller's report
    QString unfinished; // why the repair could not finish (the mark then stays)
};

// True when no name of path is there at all (not even a link that leads nowhere).
bool nothingAt(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) != 0 && errno == ENOENT;
}

// True when the recording has a file of its own at any of its names, also one set aside.
bool hasOwnFile(const QString &base)
{
    for (const QString &suffix : recordingSuffixes()) {
        if (OwnFile::isOwn(base + suffix))
            return true;
    }
    for (const QString &suffix : EarlierRecordingFiles::suffixes()) {
        if (OwnFile::isOwn(base + suffix + RecordingMark::earlierSuffix))
            return true;
    }
    return false;
}

// The annotations the journal of the mark at markPath holds (0: none, or no journal).
qsizetype journalSize(const QString &markPath)
{
    return RecordingJournal::read(markPath).value_or(QList<RecordingJournal::Entry>()).size();
}

// Why the recording's file at path cannot keep anything: nothing is there, or something that is
// not the recording's own file (never followed or opened). Empty when its own file is there.
QString noOwnFileAt(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (nothingAt(path))
        return QStringLiteral("%1 does not exist").arg(name);
    const QString stranger = OwnFile::strangerAt(path);
    if (!stranger.isEmpty())
        return QStringLiteral("%1 is not the recording's own file (%2)").arg(name, stranger);
    return QString();
}

// Leftovers, empty files and the EDF files of one unfinished recording; markLostItsBytes: its
// mark was claimed empty or of zeros.
Repair repairRecording(const QString &base, bool markLostItsBytes)
{
    Repair repair;
    const QString logPath = base + QStringLiteral(".log");
    // The log as the recording left it, before any note below is added.
    const qint64 logSize = OwnFile::isOwn(logPath) ? QFileInfo(logPath).size() : -1;
    // Notes go into the recording's own log only, never through a link or into a FIFO at its
    // name; a recording without a file (a mark alone) gets none: its lines say what was done.
    const QString logInTheWay = OwnFile::strangerAt(logPath);
    const bool logTakesNotes = logInTheWay.isEmpty() && hasOwnFile(base);
    auto unfinished = [&](const QString &why) {
        if (repair.unfinished.isEmpty())
            repair.unfinished = why;
    };
    auto say = [&](const QString &what) {
        repair.done.append(what);
        if (logTakesNotes && !noteInLog(logPath, what) && !isOthers(logPath))
            unfinished(QStringLiteral("%1 could not be noted in %2")
                           .arg(what, QFileInfo(logPath).fileName()));
    };
    QString notPutBack;
    for (const QString &line : EarlierRecordingFiles::putBack(base, &notPutBack))
        say(line);
    if (!notPutBack.isEmpty())
        unfinished(notPutBack);
    if (markLostItsBytes) {
        const QFileInfo mark(RecordingMark::pathFor(base));
        say(QStringLiteral("its mark %1 held none of its bytes (%2: a power cut as it was made)")
                .arg(mark.fileName(),
                    mark.size() == 0 ? QStringLiteral("empty")
                                     : QStringLiteral("%1 bytes, all zeros").arg(mark.size())));
    }
    // A kill while the annotations were copied at the close: the copy is unfinished and the
    // file it was made from is whole (the copy replaces it in one step when complete). Only the
    // recording's own files go, never a link or what it leads to.
    for (const QString &suffix :
        {QStringLiteral(".edf.annotations"), QStringLiteral(".raw.bdf.annotations")}) {
        const QFileInfo copy(base + suffix);
        const qint64 size = copy.size();
        if (OwnFile::remove(copy.filePath()))
            say(QStringLiteral("removed the unfinished annotation copy %1 (%2 bytes)")
                    .arg(copy.fileName())
                    .arg(size));
    }
    // A kill in the first second, or an open abandoned on a hung disk: files with nothing in
    // them.
    for (const QString &suffix :
        {QStringLiteral(".edf"), QStringLiteral(".raw.bdf"), QStringLiteral(".tdf")}) {
        const QFileInfo empty(base + suffix);
        if (OwnFile::isOwn(empty.filePath()) && empty.size() == 0
            && OwnFile::remove(empty.filePath()))
            say(QStringLiteral("removed the empty file %1").arg(empty.fileName()));
    }
    // A crash before the first data record on a file system without fallocate: the room the
    // record took was written as zeros, and the file holds nothing else.
    for (const QString &suffix : {QStringLiteral(".edf"), QStringLiteral(".raw.bdf")}) {
        const QFileInfo zeros(base + suffix);
        const qint64 size = zeros.size();
        if (OwnFile::isOwn(zeros.filePath()) && holdsOnlyZeros(zeros.filePath())
            && OwnFile::remove(zeros.filePath()))
            say(QStringLiteral("removed the file %1, which held only zeros (%2 bytes: the room of "
                               "its first data record, which never came)")
                    .arg(zeros.fileName())
                    .arg(size));
    }
    for (const QString &suffix : {QStringLiteral(".edf"), QStringLiteral(".raw.bdf")}) {
        const QString path = base + suffix;
        if (!OwnFile::isOwn(path))
            continue;
        QString note;
        const QString name = QFileInfo(path).fileName();
        switch (repairFile(path, &note)) {
        case Outcome::Sound:
            break;
        case Outcome::Repaired:
            repair.done.append(name + QStringLiteral(": ") + note);
            break;
        case Outcome::WriteFailed:
            unfinished(name + QStringLiteral(": ") + note);
            say(name + QStringLiteral(" could not be repaired: ") + note
                + QStringLiteral("; the next start tries again"));
            break;
        case Outcome::NotRepairable:
            say(name + QStringLiteral(" cannot be repaired: ") + note);
            break;
        }
    }
    const QString edf = base + QStringLiteral(".edf");
    const QString markPath = RecordingMark::pathFor(base);
    // The annotations the kill or the power cut took from the file are in the journal its mark
    // carries (or, for a recording made before it, in the log).
    const bool journalled = RecordingJournal::read(markPath).has_value();
    if (OwnFile::isOwn(edf) && (logSize > 0 || journalled)) {
        const QString source
            = journalled ? QStringLiteral("the recording's journal") : QStringLiteral("the log");
        QString error;
        const int restored
            = RecordingLogAnnotations::restore(edf, markPath, logPath, &error, logSize);
        const QString notRestored = QStringLiteral("the annotations of %1 could not be restored "
                                                   "into %2: %3")
                                        .arg(source, QFileInfo(edf).fileName(), error);
        if (restored > 0)
            say(QStringLiteral("restored %1 annotation(s) from %2 into %3, each where the "
                               "recording put it")
                    .arg(restored)
                    .arg(source, QFileInfo(edf).fileName()));
        else if (restored == RecordingLogAnnotations::writeFailed) {
            unfinished(notRestored);
            say(notRestored + QStringLiteral("; the next start tries again"));
        } else if (restored < 0) {
            // The file cannot be read as a recording: it keeps none of the journal's lines,
            // which are never dropped unseen.
            const qsizetype held = journalSize(markPath);
            say(held > 0 ? notRestored
                        + QStringLiteral("; its journal held %1 annotation(s), which the file "
                                         "cannot keep")
                              .arg(held)
                         : notRestored);
        }
    }
    // A recording whose EDF file was never made (or held nothing), or whose EDF file's name
    // holds something else (a link, a FIFO, a folder: neither followed nor opened), keeps no
    // annotation of its journal: said with their number, never dropped unseen.
    const QString noEdf = noOwnFileAt(edf);
    const qsizetype unkept = noEdf.isEmpty() ? 0 : journalSize(markPath);
    if (unkept > 0)
        say(QStringLiteral("its journal held %1 annotation(s), which no file of the recording "
                           "can keep: %2")
                .arg(unkept)
                .arg(noEdf));
    if (!repair.done.isEmpty() && nothingAt(edf))
        say(QStringLiteral("the recording holds no data"));
    if (!repair.done.isEmpty() && !logInTheWay.isEmpty())
        repair.done.append(
            noOwnFileAt(logPath) + QStringLiteral(": nothing of this is written into it"));
    return repair;
}

// Forces every file of the recording, then their folder, to disk; false with the reason of the
// first that could not be. Every file, not only those this repair wrote: an earlier repair or
// the recording itself may have stopped before its own files were on the disk.
bool forceToDisk(const QString &base, QString *why)
{
    for (const QString &suffix : recordingSuffixes()) {
        const QString path = base + suffix;
        if (OwnFile::isOwn(path) && !DiskWrite::syncPath(path)) {
            *why = QStringLiteral("%1 could not be forced to disk: %2")
                       .arg(QFileInfo(path).fileName(), qt_error_string(errno));
            return false;
        }
    }
    if (!DiskWrite::syncPath(QFileInfo(base).absolutePath())) {
        *why = QStringLiteral("the folder could not be forced to disk: %1")
                   .arg(qt_error_string(errno));
        return false;
    }
    return true;
}

} // namespace

QList<QString> repairFolder(const QString &folder, const Options &options)
{
    if (options.beforeScan)
        options.beforeScan(folder);
    // Marks that no process holds: recordings that did not finish.
    QList<std::shared_ptr<RecordingMark>> marks;
    QList<QString> bases;
    QList<QString> inTheWay; // lines for files at a mark's name that are no mark of ours
    QDirIterator it(folder, {QStringLiteral("*.recording~")}, QDir::Files | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString base = RecordingMark::basePathOf(path);
        auto mark = std::make_shared<RecordingMark>();
        if (base.isEmpty())
            continue;
        if (!mark->claim(path)) {
            if (RecordingMark::hasOtherNames(path))
                inTheWay.append(base
                    + QStringLiteral(": left alone: %1 has a second name (a hard link), so it is "
                                     "no recording's mark of this program, and it is in the way "
                                     "of a recording of this name until somebody removes it")
                          .arg(QFileInfo(path).fileName()));
            continue;
        }
        marks.append(mark);
        bases.append(base);
    }
    QList<QString> lines = inTheWay;
    if (bases.isEmpty())
        return lines;
    // Files that still change (another program copying them in, a process that writes them
    // without our mark's lock) are left alone.
    QList<QList<QPair<qint64, qint64>>> before;
    for (const QString &base : std::as_const(bases))
        before.append(stateOf(base));
    if (options.whileSettling)
        options.whileSettling();
    else if (options.settle.count() > 0)
        QThread::msleep(static_cast<unsigned long>(options.settle.count()));
    for (qsizetype i = 0; i < bases.size(); ++i) {
        const QString &base = bases.at(i);
        if (stateOf(base) != before.at(i)) {
            lines.append(
                base + QStringLiteral(": its files still change; left for the next start"));
            continue;
        }
        const Repair repair = repairRecording(base, marks.at(i)->lostItsBytes());
        QList<QString> done = repair.done;
        // The mark goes only once what the repair changed is on the disk; a repair that could
        // not finish keeps it, and the next start tries again.
        QString why = repair.unfinished;
        if (why.isEmpty() && options.forceToDisk && !forceToDisk(base, &why)) {
            noteInLog(base + QStringLiteral(".log"),
                why + QStringLiteral("; the next start tries again"));
            done.append(why);
        }
        if (!done.isEmpty())
            lines.append(base + QStringLiteral(": ") + done.join(QStringLiteral("; ")));
        if (why.isEmpty())
            marks.at(i)->remove();
        else
            qCWarning(lcSignal).noquote()
                << "EDFRepair:" << base << "- not finished, the mark stays:" << why;
    }
    return lines;
}

} // namespace EDFRepair
