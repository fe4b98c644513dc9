/*
 * Answers API requests about the recording files of the data folder, whose path every command gets
 * from the context through dataFolderOf. GetUserRecords pairs each non-empty EDF file with its log
 * by base name and reports the user fields parsed from that log. Records reads an "action" and
 * lists, reads, deletes or writes the files of one recording named by base path plus an ending
 * from recordExtensions. ExistingFiles walks the web folder's "http/files" tree. Paths that come
 * from a request pass through DataFolderFile::resolve before any file is opened, removed or
 * written.
 */
#include "api/recordfilecommands.h"

#include "api/apicontext.h"
#include "api/apilog.h"
#include "api/bulkjson.h"
#include "api/datafolderfile.h"
#include "foundation/fileutilities.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMap>
#include <QSaveFile>

#include <memory>

namespace {

// Files shorter than this are left out of the listing: a 10-byte file is skipped, an 11-byte one
// is listed.
constexpr qint64 kMinExistingFileBytes = 11;

// A null context gives an empty folder, which each command treats as having no data folder: the
// two listings come back empty and Records fails.
QString dataFolderOf(ApiContext *context)
{
    return context ? context->dataFolder() : QString();
}

// The value of a log line "time<TAB>key<TAB>value" for key (letter case ignored); null when the
// line does not carry the key between two tabs.
QString logValue(const QString &line, const QString &key)
{
    // The key is sought in every field but the first and the last, and the value returned is
    // always the third field: "10:00\tUser\tu1" splits into three fields, field 1 matches and "u1"
    // is returned; a line of fewer than three fields yields null.
    const QList<QString> fields = line.split(QLatin1Char('\t'));
    for (qsizetype i = 1; i + 1 < fields.size(); ++i)
        if (fields.at(i).compare(key, Qt::CaseInsensitive) == 0)
            return fields.size() > 2 ? fields.at(2) : QStringLiteral("");
    return QString();
}

// Each line fills at most one required key, the first still missing that it carries; a found key
// leaves the list, so a later line cannot overwrite it. Device is taken apart from these, from the
// first line carrying it. An empty log yields an empty record and complete false.
QJsonObject userRecord(const QByteArray &log, bool &complete)
{
    static const QList<QString> required {QStringLiteral("GUID"), QStringLiteral("User"),
        QStringLiteral("Date"), QStringLiteral("Timestamp")};
    QList<QString> missing = required;
    QJsonObject record;
    bool hasDevice = false;
    // The line is taken by value so that dropping a trailing carriage return leaves the log itself
    // untouched and CRLF logs parse like LF ones.
    for (QByteArray raw : log.split('\n')) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        // The break right after removeOne is required: the list being iterated has just changed,
        // so the loop must not go on over it.
        for (const QString &key : std::as_const(missing)) {
            const QString value = logValue(line, key);
            if (!value.isNull()) {
                record.insert(key, value);
                missing.removeOne(key);
                break;
            }
        }
        if (!hasDevice) {
            const QString device = logValue(line, QStringLiteral("Device"));
            if (!device.isNull()) {
                record.insert(QStringLiteral("Device"), device);
                hasDevice = true;
            }
        }
    }
    complete = missing.isEmpty();
    return record;
}

// The log of the recording whose EDF file has this name: the file of the same base name ending
// in ".log" (any letter case; ".log" itself preferred), taken only when it lies inside the data
// folder once links are resolved. Empty when there is none.
QString logOfRecording(const QString &edfName, const QFileInfoList &logs, const QString &folder)
{
    // The name filter guarantees a four-character ".edf" ending in some letter case, so chopping
    // four characters leaves the base; with equal length and that prefix, a match is base plus a
    // four-character ".log" ending. For "X.EDF", both "X.LOG" and "X.log" match, and "X.log" wins
    // whatever the order, since only an exact ".log" replaces a found one.
    const QString base = edfName.chopped(4);
    QString found;
    for (const QFileInfo &log : logs) {
        const QString name = log.fileName();
        if (name.size() != edfName.size() || !name.startsWith(base)
            || !name.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
            continue;
        // The log list keeps symbolic links, unlike the EDF list, so each candidate is checked to
        // resolve inside the folder.
        if (!FileUtilities::isInsideFolder(log.absoluteFilePath(), folder))
            continue;
        if (found.isEmpty() || name.endsWith(QLatin1String(".log")))
            found = log.absoluteFilePath();
    }
    return found;
}

} // namespace

QString GetUserRecords::getDescription()
{
    return tr("Returns user's records");
}

QMap<QString, QString> GetUserRecords::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("files"), tr("Array of records files")}});
}

// Always succeeds; a recording whose log cannot be found, opened or lacks one of the four required
// keys is left out silently.
bool GetUserRecords::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    QJsonArray files;
    const QString folder = dataFolderOf(context());
    if (!folder.isEmpty()) {
        // Name filters ignore letter case: "X.EDF" is a recording too, paired with "X.log" by its
        // base name (replacing ".edf" in its path would have left "X.EDF" to be read as its log).
        const QDir dir(folder);
        const QFileInfoList edfs = dir.entryInfoList(
            {QStringLiteral("*.edf")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
        const QFileInfoList logs
            = dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
        for (const QFileInfo &edf : edfs) {
            // An empty file holds no recording (one that never got its first second).
            if (edf.size() == 0)
                continue;
            const QString logPath = logOfRecording(edf.fileName(), logs, folder);
            if (logPath.isEmpty())
                continue;
            QFile log(logPath);
            if (!log.open(QIODevice::ReadOnly))
                continue;
            bool complete = false;
            const QJsonObject record = userRecord(log.readAll(), complete);
            if (complete)
                files.append(record);
        }
    }
    result.insert(QStringLiteral("files"), files);
    return true;
}

const QList<QString> &Records::recordExtensions()
{
    static const QList<QString> extensions {QStringLiteral("edf"), QStringLiteral("kvd"),
        QStringLiteral("gamelog"), QStringLiteral("log"), QStringLiteral("kvx")};
    return extensions;
}

QString Records::getDescription()
{
    return tr("Returns records");
}

QMap<QString, QString> Records::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("action"),
                           tr("[Optional] Can be 'files' (default), 'get', 'remove'/'delete', "
                              "'set'")},
        {QStringLiteral("path"), tr("[Optional] Used if action is 'get', 'set' or 'delete'")},
        {QStringLiteral("extensions"), tr("[Optional] Filters output of files if 'action=get'")}});
}

QMap<QString, QString> Records::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("files"),
        tr("List of records files ('action=files') or array of files in base64 encoding")}});
}

// The selection joins the semicolon-separated "extensions" with the single "extension", lowercased
// and without repeats; an empty selection means every ending. For extensions "EDF;log;edf" and
// extension "kvd", it is [edf, log, kvd]. Every action but "files" needs "path".
bool Records::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    QString action = args.value(QStringLiteral("action"), QStringLiteral("files")).toLower();
    if (action == QLatin1String("remove"))
        action = QStringLiteral("delete");
    const QString folder = dataFolderOf(context());
    if (folder.isEmpty())
        return false;
    if (action == QLatin1String("files"))
        return listFiles(folder, result);
    const auto path = args.constFind(QStringLiteral("path"));
    if (path == args.cend())
        return false;
    result.insert(QStringLiteral("path"), path.value());
    QList<QString> selection;
    for (const QString &item : args.value(QStringLiteral("extensions")).toLower().split(';'))
        if (!item.isEmpty() && !selection.contains(item))
            selection.append(item);
    const QString extension = args.value(QStringLiteral("extension")).toLower();
    if (!extension.isEmpty() && !selection.contains(extension))
        selection.append(extension);
    if (action == QLatin1String("get"))
        return getFiles(folder, path.value(), selection, result);
    if (action == QLatin1String("delete"))
        return deleteFiles(folder, path.value(), selection, result);
    if (action == QLatin1String("set"))
        return setFile(folder, path.value(), args, result);
    return false;
}

// Files are grouped by complete base name, so "a.b.edf" falls under "a.b"; endings keep their
// letter case. For "a.edf" and "a.LOG" the result holds {"path": "a", "files": ["edf", "LOG"]}.
bool Records::listFiles(const QString &folder, QJsonObject &result)
{
    QMap<QString, QJsonArray> groups; // ordered by group name
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString suffix = entry.suffix();
        // An empty file holds nothing of a recording (one that never got its first second).
        if (entry.size() > 0 && recordExtensions().contains(suffix.toLower()))
            groups[entry.completeBaseName()].append(suffix);
    }
    QJsonArray files;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        files.append(QJsonObject {
            {QStringLiteral("path"), it.key()}, {QStringLiteral("files"), it.value()}});
    result.insert(QStringLiteral("files"), files);
    return true;
}

// Endings are tried in recordExtensions order; selected items outside that list are never served.
// A file that resolve rejects or that cannot be opened is skipped, and the call fails only when
// none was opened.
bool Records::getFiles(const QString &folder, const QString &path, const QList<QString> &selection,
    QJsonObject &result)
{
    QJsonObject files;
    for (const QString &extension : recordExtensions()) {
        if (!selection.isEmpty() && !selection.contains(extension))
            continue;
        const QString file = DataFolderFile::resolve(folder, path + QLatin1Char('.') + extension);
        auto reader = std::make_unique<QFile>(file);
        if (file.isEmpty() || !reader->open(QIODevice::ReadOnly))
            continue;
        // Opened here, so a file that cannot be read is left out as before; read while the
        // reply is written.
        files.insert(extension, BulkJson::fileBase64(std::move(reader)));
    }
    if (files.isEmpty())
        return false;
    result.insert(QStringLiteral("files"), files);
    return true;
}

// Every selected ending gets a true or false entry, a folder or a missing file counting as false;
// the call succeeds when at least one file was removed.
bool Records::deleteFiles(const QString &folder, const QString &path,
    const QList<QString> &selection, QJsonObject &result)
{
    QJsonObject removed;
    bool any = false;
    for (const QString &extension : recordExtensions()) {
        if (!selection.isEmpty() && !selection.contains(extension))
            continue;
        const QString file = DataFolderFile::resolve(folder, path + QLatin1Char('.') + extension);
        const bool ok = !file.isEmpty() && QFileInfo(file).isFile() && QFile::remove(file);
        removed.insert(extension, ok);
        any = any || ok;
    }
    result.insert(QStringLiteral("files"), removed);
    return any;
}

// The ending comes from "extension" alone, not from the selection, and need not be one of
// recordExtensions, only plain. "data" wins when both data arguments are given; an empty value
// writes an empty file.
bool Records::setFile(
    const QString &folder, const QString &path, QMap<QString, QString> &args, QJsonObject &result)
{
    const QString extension = args.value(QStringLiteral("extension")).toLower();
    if (extension.isEmpty())
        return false;
    QByteArray data;
    if (args.contains(QStringLiteral("data")))
        data = args.value(QStringLiteral("data")).toUtf8();
    else if (args.contains(QStringLiteral("data64")))
        data = QByteArray::fromBase64(args.value(QStringLiteral("data64")).toLatin1());
    else {
        result.insert(QStringLiteral("error"), tr("Provide 'data' or 'data64'"));
        return false;
    }
    const QString file = DataFolderFile::isPlainExtension(extension)
        ? DataFolderFile::resolve(folder, path + QLatin1Char('.') + extension)
        : QString();
    if (file.isEmpty() || QFileInfo(file).isDir()) {
        result.insert(QStringLiteral("error"), tr("The path must name a file in the data folder"));
        return false;
    }
    // Written whole or not at all; no folder is created.
    QSaveFile writer(file);
    // A short write is treated like a failed one, and commit is then never reached, so the old
    // file stays as it was.
    if (!writer.open(QIODevice::WriteOnly) || writer.write(data) != data.size()
        || !writer.commit()) {
        result.insert(QStringLiteral("error"), tr("The file could not be written"));
        return false;
    }
    qCDebug(lcApi) << "File written" << file;
    return true;
}

// The root ends in a separator so that cutting its length leaves a relative path: for folder "/d",
// "/d/http/files/a/b.txt" is reported as "a/b.txt". Hidden files are included; the command always
// succeeds, with an empty list when the folder is missing.
bool ExistingFiles::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    QJsonArray files;
    const QString folder = dataFolderOf(context());
    const QString root = folder.isEmpty()
        ? QString()
        : QDir::cleanPath(folder + QStringLiteral("/http/files")) + QLatin1Char('/');
    if (!root.isEmpty() && QFileInfo(root).isDir()) {
        // Links are not followed, so the listing never leaves the folder.
        QDirIterator it(
            root, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (info.isSymLink() || info.size() < kMinExistingFileBytes)
                continue;
            files.append(info.filePath().mid(root.size()));
        }
    }
    result.insert(QStringLiteral("files"), files);
    return true;
}
