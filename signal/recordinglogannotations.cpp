#include "signal/recordinglogannotations.h"

#include "foundation/ownfile.h"
#include "foundation/texthelper.h"
#include "signal/edfannotationfile.h"
#include "signal/edfengine.h"
#include "signal/edfplusformat.h"
#include "signal/recordingjournal.h"
#include "signal/recordinglogline.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutexLocker>

#include <edflib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace RecordingLogAnnotations {

namespace {

// The bytes of a logged annotation's text that the writer writes (see EDFWriter::addAnnotation,
// which takes the text transliterated). Readers may drop the blanks around it: texts are
// matched by their trimmed bytes.
QByteArray keptText(const QString &text)
{
    return EDFPlusFormat::keptAnnotationText(TextHelper::translit(text).toUtf8());
}

struct FileAnnotations
{
    bool read = false;
    qint64 durationMs = 0;
    QDateTime start; // local time, to the millisecond
    QList<EDFAnnotationFile::Annotation> annotations; // onsets and durations in 100 us
};

FileAnnotations readFile(const QString &path, QString *error)
{
    FileAnnotations out;
    auto header = std::make_unique<edf_hdr_struct>();
    std::memset(header.get(), 0, sizeof(edf_hdr_struct));
    const QByteArray name = EDFEngine::enginePath(path);
    QMutexLocker lock(&EDFEngine::tableMutex());
    if (edfopen_file_readonly(name.constData(), header.get(), EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        *error
            = QStringLiteral("the file cannot be read: ") + EDFEngine::errorText(header->filetype);
        return out;
    }
    out.read = true;
    out.durationMs = header->file_duration / 10000;
    out.start
        = QDateTime(QDate(header->startdate_year, header->startdate_month, header->startdate_day),
            QTime(header->starttime_hour, header->starttime_minute, header->starttime_second,
                int(header->starttime_subsecond / 10000)));
    for (long long i = 0; i < header->annotations_in_file; ++i) {
        edf_annotation_struct annotation = {};
        if (edf_get_annotation(header->handle, int(i), &annotation) != 0)
            continue;
        EDFAnnotationFile::Annotation kept;
        kept.onset = annotation.onset / 1000;
        kept.duration = annotation.duration_l < 0 ? -1 : annotation.duration_l / 1000;
        kept.text = QByteArray(annotation.annotation);
        out.annotations.append(kept);
    }
    edfclose_file(header->handle);
    return out;
}

// The annotations that the log of a recording made before the journal began holds, in the
// order logged, each with its place on the recording clock (its "AnnotationPosition" line, or
// its log time). Only the lines of the file's recording count.
QList<Lost> logged(const QByteArray &log, const FileAnnotations &file)
{
    QByteArray text = log;
    // A last line without its end was broken off by a kill or a power cut.
    text.truncate(text.lastIndexOf('\n') + 1);
    // Values as written: whether the rule of escaping applies is told per recording below.
    QList<RecordingLogLine::Item> items;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        RecordingLogLine::Item item;
        // Only lines of the log's form: a text from outside never ends a line (its line breaks
        // are escaped), and a line of an older log that a text's line break began is no item.
        if (RecordingLogLine::parse(line, &item, RecordingLogLine::Values::AsWritten))
            items.append(item);
    }
    // A recording's first lines: "Date", then "Timestamp" (its first sample). A recording of the
    // same name appends to the log of the one before, whose files it replaced: only the lines
    // from the start of the file's own recording count. That start is the one whose timestamp
    // is the file's start time; a log without one (a start time the file does not keep) counts
    // from its last start.
    qsizetype from = -1;
    qsizetype last = -1;
    for (qsizetype i = 1; i < items.size(); ++i) {
        if (items.at(i).type != "Timestamp" || items.at(i - 1).type != "Date")
            continue;
        last = i;
        bool ok = false;
        const qint64 stamp = items.at(i).value.toLongLong(&ok);
        if (ok && from < 0 && file.start.isValid()
            && QDateTime::fromMSecsSinceEpoch(stamp) == file.start)
            from = i;
    }
    if (from < 0)
        from = last;
    from = std::max<qsizetype>(from, 0);
    // The recording's lines end where the next recording's begin (its "Date" line).
    qsizetype to = items.size();
    for (qsizetype i = from + 2; i < items.size(); ++i) {
        if (items.at(i).type == "Timestamp" && items.at(i - 1).type == "Date") {
            to = i - 1;
            break;
        }
    }
    // A recording whose lines hold no "AnnotationPosition" line was written before the rule of
    // escaping (or took no annotation): its texts are taken as written ("C:\temp\new" stays).
    bool escaped = false;
    for (qsizetype i = from; i < to && !escaped; ++i)
        escaped = items.at(i).type == RecordingLogLine::positionType;
    // The log's annotations with their place on the recording clock. Times are any numbers a
    // line can hold: sums stop at the largest, differences never go below 0.
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    QList<Lost> out;
    qint64 start = -1;
    qint64 pausedSince = -1;
    qint64 paused = 0;
    for (qsizetype i = from; i < to; ++i) {
        const RecordingLogLine::Item &item = items.at(i);
        bool ok = false;
        if (item.type == "Timestamp" && (i == from || start < 0)) {
            const qint64 stamp = item.value.toLongLong(&ok);
            start = ok && stamp > 0 ? stamp : item.timeMs;
        } else if (item.type == "RECORD_PAUSE" && pausedSince < 0)
            pausedSince = item.timeMs;
        else if (item.type == "RECORD_CONTINUE" && pausedSince >= 0) {
            const qint64 pause = std::max<qint64>(item.timeMs - pausedSince, 0);
            paused = pause > largest - paused ? largest : paused + pause;
            pausedSince = -1;
        } else if (item.type == RecordingLogLine::annotationType) {
            const qint64 at = (pausedSince >= 0 ? pausedSince : item.timeMs) - paused;
            Lost lost;
            lost.onsetMs = start < 0 || at <= start ? 0 : at - start;
            lost.text = keptText(escaped ? RecordingLogLine::unescape(item.value) : item.value);
            // Where the writer put it, when the log says so (the line that follows).
            qint64 onset = 0;
            qint64 duration = 0;
            if (i + 1 < to && items.at(i + 1).type == RecordingLogLine::positionType
                && RecordingLogLine::parsePosition(items.at(i + 1).value, &onset, &duration)) {
                lost.onsetMs = onset;
                lost.durationMs = duration;
                lost.placed = true;
                ++i;
            } else {
                lost.onsetMs = std::min(lost.onsetMs, file.durationMs);
            }
            // An empty text is left out, as it always was for logs: before the escaping it may
            // be the first piece of a text that a line break split.
            if (!lost.text.isEmpty())
                out.append(lost);
        }
    }
    return out;
}

// The journal's annotations; an empty text is one as any other (readers list it).
QList<Lost> journalled(const QList<RecordingJournal::Entry> &entries)
{
    QList<Lost> out;
    out.reserve(entries.size());
    for (const RecordingJournal::Entry &entry : entries) {
        Lost lost;
        lost.onsetMs = entry.onsetMs;
        lost.durationMs = entry.durationMs;
        lost.placed = true;
        lost.text = entry.text;
        out.append(lost);
    }
    return out;
}

// Of the annotations accepted, those the file lacks. Per text, the ones beyond those the file
// holds are the latest: the writer puts them into its records in the order it took them, and a
// kill loses those still waiting for a record.
QList<Lost> notInFile(const QList<Lost> &accepted, const FileAnnotations &file)
{
    QHash<QByteArray, int> inFile;
    for (const EDFAnnotationFile::Annotation &annotation : file.annotations)
        ++inFile[annotation.text.trimmed()];
    QList<Lost> out;
    QHash<QByteArray, int> passed;
    for (const Lost &lost : accepted) {
        const QByteArray text = lost.text.trimmed();
        if (passed[text]++ >= inFile.value(text))
            out.append(lost);
    }
    return out;
}

} // namespace

QList<Lost> missing(const QString &edfPath, const QString &markPath, const QString &logPath,
    QString *error, qint64 logSize)
{
    // A recording made since the journal began is told by its journal alone, whatever clients
    // wrote into its log.
    const std::optional<QList<RecordingJournal::Entry>> journal = RecordingJournal::read(markPath);
    QByteArray log;
    if (!journal) {
        QFile file;
        QString why;
        if (!OwnFile::open(file, logPath, QIODevice::ReadOnly, &why)) {
            *error = QStringLiteral("the log cannot be read: ") + why;
            return {};
        }
        log = logSize < 0 ? file.readAll() : file.read(logSize);
    }
    const FileAnnotations file = readFile(edfPath, error);
    if (!file.read)
        return {};
    return notInFile(journal ? journalled(*journal) : logged(log, file), file);
}

int restore(const QString &edfPath, const QString &markPath, const QString &logPath, QString *error,
    qint64 logSize)
{
    error->clear();
    const QList<Lost> lost = missing(edfPath, markPath, logPath, error, logSize);
    if (!error->isEmpty())
        return -1;
    if (lost.isEmpty())
        return 0;
    const FileAnnotations file = readFile(edfPath, error);
    if (!file.read)
        return -1;
    QList<EDFAnnotationFile::Annotation> all = file.annotations;
    for (const Lost &item : lost) {
        EDFAnnotationFile::Annotation annotation;
        annotation.onset = item.onsetMs * 10;
        // As the writer wrote it (a duration of 0 too); an older log's line has none.
        annotation.duration = item.placed ? item.durationMs * 10 : -1;
        annotation.text = item.text;
        all.append(annotation);
    }
    std::stable_sort(
        all.begin(), all.end(), [](const auto &a, const auto &b) { return a.onset < b.onset; });
    if (!EDFAnnotationFile::rewrite(edfPath, all, error))
        return writeFailed;
    return int(lost.size());
}

} // namespace RecordingLogAnnotations
