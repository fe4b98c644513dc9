#include "signal/edfrepair.h"

#include "signal/edfengine.h"
#include "signal/edfplusformat.h"
#include "signal/signallog.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace EDFRepair {

namespace {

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

void noteInLog(const QString &path, const QString &line)
{
    QFile log(logPathOf(path));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line.toUtf8() + "\r\n");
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
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return refuse(QStringLiteral("cannot open the file: ") + file.errorString());
    const QByteArray main = file.read(256);
    bool ok = false;
    const int signalCount = main.size() == 256 ? int(number(main.mid(252, 4), &ok)) : 0;
    if (!ok || signalCount < 1 || signalCount > 4096)
        return refuse(QStringLiteral("no whole header"));
    const qint64 headerSize = number(main.mid(184, 8), &ok);
    if (!ok || headerSize != 256 * (qint64(signalCount) + 1))
        return refuse(QStringLiteral("no whole header"));
    const int sampleBytes = uchar(main.at(0)) == 0xFF ? 3 : 2;
    // The samples-per-record fields follow label, transducer, dimension, four ranges and
    // prefilter (216 bytes per signal).
    if (!file.seek(256 + 216 * qint64(signalCount)))
        return refuse(QStringLiteral("no whole header"));
    const QByteArray samples = file.read(8 * qint64(signalCount));
    if (samples.size() != 8 * signalCount)
        return refuse(QStringLiteral("no whole header"));
    qint64 recordBytes = 0;
    for (int i = 0; i < signalCount; ++i) {
        const qint64 n = number(samples.mid(8 * i, 8), &ok);
        if (!ok || n < 1)
            return refuse(QStringLiteral("no whole header"));
        recordBytes += n * sampleBytes;
    }
    const qint64 size = file.size();
    if (size < headerSize)
        return refuse(QStringLiteral("no whole header"));
    const qint64 present = (size - headerSize) / recordBytes;
    const qint64 claimed = number(main.mid(EDFPlusFormat::recordCountOffset, 8), &ok);
    const bool whole = (size - headerSize) % recordBytes == 0;
    if (ok && claimed == present && whole)
        return Outcome::Sound;
    if (present == 0)
        return refuse(QStringLiteral("no whole data record"));
    const QByteArray count = EDFPlusFormat::recordCountField(present);
    if (!file.resize(headerSize + present * recordBytes)
        || !file.seek(EDFPlusFormat::recordCountOffset) || file.write(count) != count.size()
        || !file.flush())
        return refuse(QStringLiteral("cannot mend the file: ") + file.errorString());
    const QString what
        = QStringLiteral(
            "the header counted %1 data records, the file holds %2%3: now it counts %2")
              .arg(QString::fromLatin1(main.mid(EDFPlusFormat::recordCountOffset, 8).trimmed()))
              .arg(present)
              .arg(whole ? QString() : QStringLiteral(" and a broken-off record, which was cut"));
    if (note)
        *note = what;
    noteInLog(path,
        QDateTime::currentDateTime().toString(Qt::ISODate) + QStringLiteral(" Repaired ")
            + QFileInfo(path).fileName() + QStringLiteral(": ") + what);
    qCInfo(lcSignal).noquote() << "EDFRepair:" << path << "-" << what;
    return Outcome::Repaired;
}

QList<QString> repairFolder(const QString &folder)
{
    QList<QString> lines;
    QDirIterator it(folder, {QStringLiteral("*.edf"), QStringLiteral("*.bdf")},
        QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString note;
        if (repairFile(path, &note) != Outcome::Sound)
            lines.append(path + QStringLiteral(": ") + note);
    }
    return lines;
}

} // namespace EDFRepair
