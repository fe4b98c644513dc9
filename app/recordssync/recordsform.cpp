/*
 * Builds both form bodies from RecordFile values. It relies on RecordScan for the sibling file
 * names and for the test that a file lies inside the data folder.
 */
#include "app/recordssync/recordsform.h"

#include "app/recordssync/recordscan.h"
#include "foundation/fileutilities.h"

#include <QFile>

QMap<QString, QVariant> RecordsForm::checkFields(const QList<RecordFile> &files)
{
    QStringList guids;
    QStringList checkSums;
    for (const RecordFile &file : files) {
        // For example, GUIDs a, b, a with checksums x, y, z give guids "a|b" and check_sums
        // "0/x|1/y|0/z".
        qsizetype index = guids.indexOf(file.guid);
        if (index < 0) {
            index = guids.size();
            guids.append(file.guid);
        }
        checkSums.append(QString::number(index) + QLatin1Char('/') + file.checksum);
    }
    return {{QStringLiteral("check_sums"), checkSums.join(QLatin1Char('|'))},
        {QStringLiteral("guids"), guids.join(QLatin1Char('|'))}};
}

QStringList RecordsForm::uploadPaths(const QString &logPath)
{
    QStringList paths {logPath};
    for (const char *suffix : {"kvd", "edf", "gamelog", "spectrum"})
        paths.append(RecordScan::siblingPath(logPath, QLatin1String(suffix)));
    return paths;
}

QMap<QString, QVariant> RecordsForm::uploadFields(
    const RecordFile &record, const QString &dataFolder)
{
    QMap<QString, QVariant> fields {{QStringLiteral("guid"), record.guid},
        {QStringLiteral("time"), FileUtilities::filename(record.logPath, false)}};
    for (const QString &path : uploadPaths(record.logPath)) {
        if (!RecordScan::isUsableFile(path, dataFolder))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Each file is read whole and Base64-encoded in memory. The field name comes from the
        // suffix, so "rec.gamelog" gives "filegamelog"; a missing ".spectrum" simply adds no
        // field.
        fields.insert(QStringLiteral("file") + FileUtilities::filetype(path).toLower(),
            QString::fromLatin1(file.readAll().toBase64()));
    }
    return fields;
}
