/*
 * scanFolder walks the data folder's logs and skips those still being recorded. It also skips
 * those whose ".edf" stamp matches the one in known. readRecord then checks each remaining log:
 * its GUID, its siblings inside the folder and the MD5 of its ".edf". Each record comes back with
 * its stamp, which the caller passes as known on the next scan, so an ".edf" is hashed again only
 * when its size or modification time changed. Every helper is static and works from paths alone.
 */
#include "app/recordssync/recordscan.h"

#include "app/recordssync/recordssynclog.h"
#include "foundation/fileutilities.h"
#include "signal/recordingmark.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

QList<RecordScan::Found> RecordScan::scanFolder(const QString &dataFolder,
    const QHash<QString, Stamp> &known, const std::function<bool(const QString &)> &unfinished)
{
    if (dataFolder.isEmpty())
        return {};
    QList<Found> found;
    const QList<QString> logs
        = FileUtilities::getFilesOfType(dataFolder, QStringLiteral("log"), true, true);
    for (const QString &logPath : logs) {
        // The listing ignores letter case; the engine writes ".log" and the siblings are named
        // after it.
        if (!logPath.endsWith(QLatin1String(".log")))
            continue;
        // Before hashing: a recording being made is left for the scan after it stops.
        if (isMarkedUnfinished(logPath) || (unfinished && unfinished(logPath)))
            continue;
        const auto seen = known.constFind(logPath);
        // For example, a log known with stamp {1000, t} is skipped while its ".edf" still has 1000
        // bytes and time t. If the file has grown to 2000 bytes, the log is read and hashed again.
        if (seen != known.cend() && *seen == stampOf(siblingPath(logPath, QStringLiteral("edf"))))
            continue;
        Found entry;
        if (readRecord(logPath, dataFolder, &entry.record, &entry.stamp))
            found.append(entry);
    }
    return found;
}

bool RecordScan::readRecord(
    const QString &logPath, const QString &dataFolder, RecordFile *record, Stamp *stamp)
{
    // Checked before anything is opened, so no file outside the data folder is read.
    if (!isUsableFile(logPath, dataFolder)) {
        qCDebug(lcRecordsSync).noquote() << "Not inside the data folder:" << logPath;
        return false;
    }
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return false;
    const QString guid = guidOfLog(log.readAll());
    // A log with no usable GUID names no owner, so the recording cannot be checked against the
    // service and is left out.
    if (guid.isEmpty())
        return false;
    // A recording is complete for the service only with its KVD table and its game log.
    for (const char *suffix : {"kvd", "gamelog"}) {
        if (!isUsableFile(siblingPath(logPath, QLatin1String(suffix)), dataFolder))
            return false;
    }
    const QString edfPath = siblingPath(logPath, QStringLiteral("edf"));
    if (!isUsableFile(edfPath, dataFolder))
        return false;
    // Taken before hashing: a change during the hash shows at the next scan.
    const Stamp edfStamp = stampOf(edfPath);
    const QString checksum = md5OfFile(edfPath);
    if (checksum.isEmpty())
        return false;
    *record = {logPath, guid, checksum};
    if (stamp)
        *stamp = edfStamp;
    return true;
}

RecordScan::Stamp RecordScan::stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // A missing file gives the default stamp {-1, -1}.
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

QString RecordScan::guidOfLog(const QByteArray &content)
{
    const QStringList lines = QString::fromUtf8(content).split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // By the type field: an annotation whose text holds "\tGUID\t" must not name the owner.
        if (fields.size() < 3 || fields.at(1) != QLatin1String("GUID"))
            continue;
        const QString &value = fields.at(2);
        if (!value.isEmpty() && value != QLatin1String("undefined"))
            return value;
    }
    return {};
}

QString RecordScan::basePathOf(const QString &logPath)
{
    // For example, "data/rec.log" gives "data/rec"; a path without ".log" at its end comes back
    // unchanged.
    return logPath.endsWith(QLatin1String(".log")) ? logPath.chopped(4) : logPath;
}

bool RecordScan::isMarkedUnfinished(const QString &logPath)
{
    return QFileInfo::exists(RecordingMark::pathFor(basePathOf(logPath)));
}

QString RecordScan::siblingPath(const QString &logPath, const QString &suffix)
{
    return FileUtilities::replaceFileSuffix(logPath, suffix);
}

QString RecordScan::md5OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData reads the file as a stream rather than loading it whole; a read error gives an empty
    // checksum.
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool RecordScan::isUsableFile(const QString &path, const QString &dataFolder)
{
    // Empty strings are refused before the file system is asked, so an empty path or folder can
    // never resolve to the current directory.
    return !path.isEmpty() && !dataFolder.isEmpty() && QFileInfo(path).isFile()
        && FileUtilities::isInsideFolder(path, dataFolder);
}
