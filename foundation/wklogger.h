#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

// Appends time-stamped text lines to plain log files; the file back end of the console, with
// daily files named after the date, and objects with a file of their own for signal-driven
// logging.
//
// A file line is the local time "hh:mm:ss.zzz", a tab, the text and "\r\n", in UTF-8; the text of
// an item with a type is type, tab, message. Every append opens the file it names, writes one
// whole line and closes it, so other programs may read or move the file between lines.
// All static functions may be called from any thread: one process-wide mutex serialises the
// appends, so concurrent writers produce whole lines. Failures (missing folder, no permission)
// lose the line silently; the next call tries again. The time comes from WkClock.
class WkLogger : public QObject
{
    Q_OBJECT
public:
    // path: the object's own file; empty gives standardLogFilePath().
    explicit WkLogger(const QString &path = QString(), QObject *parent = nullptr);

    // Appends one line with the message to the file at path.
    static void LogToFile(const QString &message, const QString &path);
    // Appends one line with the item text (type, tab, message; the message alone without type).
    static void LogToFile(const QString &type, const QString &message, const QString &path);
    // Appends to the daily file of base: base + "yyyy.MM.dd" + ".log" (no separator inserted),
    // the date taken at the call.
    static void LogTo(const QString &message, const QString &base);
    static void LogTo(const QString &type, const QString &message, const QString &base);
    // LogTo with the base st_loggerPath.
    static void Log(const QString &message);
    static void Log(const QString &type, const QString &message);

    static void setLoggerPath(const QString &path);
    // The daily file name of base at the given local time.
    static QString dailyFileName(const QString &base, const QDateTime &time);
    // Documents folder + "/" + application name + "_" + "yyyy.MM.dd-hh.mm.ss.zzz" + ".log".
    static QString standardLogFilePath();

    QString path() const { return m_path; }

    // Base path of the daily files of Log(); empty at start. Set it through setLoggerPath(),
    // which takes the append lock, when other threads may be logging.
    static QString st_loggerPath;

public slots:
    // Appends the item to this object's file.
    void log(const QString &message, const QString &type = QString());

private:
    static QString itemText(const QString &type, const QString &message);

    QString m_path;
    // Serialises every append and every access to st_loggerPath. A constant-initialised static,
    // so it exists before any code can log.
    static QMutex st_mutex;
};
