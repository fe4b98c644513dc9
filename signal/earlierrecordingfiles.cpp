/*
 * Restores the files that a cut-off start set aside. For each suffix in turn, a regular file or
 * link found at the set-aside name is renamed back over the recording's own name, and every
 * outcome becomes one log line.
 */
#include "signal/earlierrecordingfiles.h"

#include "foundation/diskwrite.h"
#include "foundation/ownfile.h"
#include "signal/recordingmark.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace EarlierRecordingFiles {

const QList<QString> &suffixes()
{
    static const QList<QString> list {QStringLiteral(".edf"), QStringLiteral(".raw.bdf"),
        QStringLiteral(".tdf"), QStringLiteral(".kvd"), QStringLiteral(".spectrum")};
    return list;
}

QList<QString> putBack(const QString &basePath, QString *failed)
{
    QList<QString> lines;
    for (const QString &suffix : suffixes()) {
        const QString path = basePath + suffix;
        const QString aside = path + RecordingMark::earlierSuffix;
        // Looked at without following a link or opening it (a FIFO's open would wait).
        struct stat status = {};
        // When lstat fails, usually because nothing lies at that name, the suffix is skipped
        // without a line: nothing of it was set aside.
        if (::lstat(QFile::encodeName(aside).constData(), &status) != 0)
            continue;
        // A link is accepted without being followed, so it is renamed back as a link.
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            lines.append(QStringLiteral("%1 is left alone: it is %2, not a file a start set aside")
                             .arg(QFileInfo(aside).fileName(), OwnFile::strangerAt(aside)));
            continue;
        }
        const QString what = QFileInfo(path).fileName()
            + QStringLiteral(": the earlier recording's file, set aside by a start that a crash "
                             "cut off, ");
        if (DiskWrite::rename(aside, path)) {
            lines.append(what + QStringLiteral("is put back"));
            continue;
        }
        *failed = what
            + QStringLiteral("could not be put back (%1); the next start tries again")
                  .arg(qt_error_string(errno));
        lines.append(*failed);
    }
    return lines;
}

} // namespace EarlierRecordingFiles
