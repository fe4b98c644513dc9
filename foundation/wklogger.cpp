#include "foundation/wklogger.h"

#include "foundation/texthelper.h"
#include "foundation/wkclock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QStandardPaths>

QString WkLogger::st_loggerPath;
QMutex WkLogger::st_mutex;

WkLogger::WkLogger(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path.isEmpty() ? standardLogFilePath() : path)
{ }

QString WkLogger::itemText(const QString &type, const QString &message)
{
    return type.isEmpty() ? message : type + QLatin1Char('\t') + message;
}

void WkLogger::LogToFile(const QString &message, const QString &path)
{
    QMutexLocker lock(&st_mutex);
    // Each append reaches the file its call names (no process-wide first path): the daily
    // files, the per-object files and the console's log path all rely on that.
    QFile file(path);
    // Unbuffered append: the whole line leaves in one write, at the end of the file even when
    // another process appends to it too.
    if (path.isEmpty()
        || !file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    const QString line = WkClock::now().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char('\t')
        + message + QStringLiteral("\r\n");
    file.write(line.toUtf8());
    file.close();
}

void WkLogger::LogToFile(const QString &type, const QString &message, const QString &path)
{
    LogToFile(itemText(type, message), path);
}

QString WkLogger::dailyFileName(const QString &base, const QDateTime &time)
{
    return base + time.toLocalTime().toString(QStringLiteral("yyyy.MM.dd"))
        + QStringLiteral(".log");
}

void WkLogger::LogTo(const QString &message, const QString &base)
{
    LogToFile(message, dailyFileName(base, WkClock::now()));
}

void WkLogger::LogTo(const QString &type, const QString &message, const QString &base)
{
    LogTo(itemText(type, message), base);
}

void WkLogger::Log(const QString &message)
{
    QString base;
    {
        QMutexLocker lock(&st_mutex);
        base = st_loggerPath;
    }
    LogTo(message, base);
}

void WkLogger::Log(const QString &type, const QString &message)
{
    Log(itemText(type, message));
}

void WkLogger::setLoggerPath(const QString &path)
{
    QMutexLocker lock(&st_mutex);
    st_loggerPath = path;
}

QString WkLogger::standardLogFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/')
        + QCoreApplication::applicationName() + QLatin1Char('_')
        + TextHelper::DateTimeFileString(WkClock::now(), true) + QStringLiteral(".log");
}

void WkLogger::log(const QString &message, const QString &type)
{
    LogToFile(type, message, m_path);
}
