#pragma once

// Hands a fuzz input to readers that take a path: the bytes are written to one scratch file per
// process (in memory where /dev/shm exists) and the path is returned.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <unistd.h>

namespace FuzzInput {

inline QString scratchPath(const char *suffix)
{
    static const QString folder
        = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return QStringLiteral("%1/orvex-fuzz-%2%3")
        .arg(folder)
        .arg(::getpid())
        .arg(QString::fromLatin1(suffix));
}

inline bool writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

// Refused inputs are the normal case here: their warning lines would drown the fuzzer's output.
inline void quietLogging()
{
    static const bool done = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false"));
        return true;
    }();
    (void)done;
}

// A Qt application object for targets whose code needs one (the script engine, devices with
// timers); call it from LLVMFuzzerInitialize.
inline void makeApplication(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    (void)application;
}

} // namespace FuzzInput
