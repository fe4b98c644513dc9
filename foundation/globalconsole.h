#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>

// The process-wide diagnostic console: time-stamped lines kept in memory per type (newest
// first), optionally copied to a log file, announced by newEntry() and echoed to the debug
// output; besides them named status texts and named running averages for the console widgets.
//
// Reached through static functions from any thread; each creates the one instance on first use
// (exactly once, also when the first calls race) and forwards to the member of the same name
// with a leading underscore. All state sits behind one console-wide mutex; signals are emitted
// on the calling thread after the lock is released, so receivers may call the console again.
// Times default to WkClock::now() (an invalid date means now).
class GlobalConsole : public QObject
{
    Q_OBJECT
public:
    // While true the console records nothing and countAverage() returns 0. Nothing sets it.
    static std::atomic<bool> FullOptimization;
    // Lines kept in memory per type; older lines are dropped (the log file keeps everything).
    // Bounds a program left running for days with a chatty device. Any thread.
    static constexpr int DefaultMaxLinesPerType = 5000;
    static std::atomic<int> MaxLinesPerType;

    // The one instance; created on the first call, with no parent. When a Qt application
    // exists, the console is moved to its main thread so that queued calls reach it.
    static GlobalConsole *Instance();

    // Writes one item: the console line is "hh:mm:ss.zzz [type ]message". An item whose type is
    // disabled (compared without regard to case) is dropped; an empty type is never dropped.
    static void writeItem(const QString &message, const QString &type = QString(),
        const QDateTime &date = QDateTime());
    // An item without a type.
    static void writeLine(const QString &text, const QDateTime &date = QDateTime());

    // Emits updatedStatus(name, value), then newStatusName(name) for a name not present before.
    static void setStatus(const QString &name, const QString &value);
    // The value, or "" for a name not present.
    static QString getStatus(const QString &name);
    // Removes the named status, or every status for the empty name; then emits statusCleared.
    static void clearStatus(const QString &name);
    static QStringList getStatusNames();

    // Folds value into the named running average over window values (window < 2 counts as 1)
    // and returns the new average; emits updatedAverage, then newAverageName for a new name.
    static double countAverage(const QString &name, double value, int window);
    // The average, or 0 for a name not present.
    static double getAverage(const QString &name);
    static QStringList getAverageNames();

    // disabled: adds the type to the disabled types unless there (exact comparison); else removes
    // the first entry equal to it.
    static void disableType(const QString &type, bool disabled);
    // Switches copying the lines to a log file; an empty path is replaced by
    // WkLogger::standardLogFilePath(). The path is stored also when switching off.
    static void enableLogging(bool enabled, const QString &path = QString());

    // All stored lines: per type (in hash order), the lines newest first joined with "\n".
    static QString currentText();

    // Deletes the instance; the next call creates a new, empty console. Must not race with other
    // calls (tests and shutdown only): a thread inside an operation would use a deleted object.
    static void freeData();

public slots:
    void _writeItem(const QString &message, const QString &type = QString(),
        const QDateTime &date = QDateTime());
    void _writeLine(const QString &text, const QDateTime &date = QDateTime());
    void _disableType(const QString &type, bool disabled = true);

signals:
    void newEntry(const QString &entry);
    void newAverageName(const QString &name);
    void newStatusName(const QString &name);
    void updatedAverage(const QString &name, double value);
    void updatedStatus(const QString &name, const QString &value);
    void statusCleared(const QString &name);

private:
    struct Average
    {
        qint32 count = 0;
        double average = 0.0;
        qint32 window = 0;
    };

    GlobalConsole();
    ~GlobalConsole() override;

    void _setStatus(const QString &name, const QString &value);
    QString _getStatus(const QString &name);
    void _clearStatus(const QString &name);
    QStringList _getStatusNames();
    double _countAverage(const QString &name, double value, int window);
    double _getAverage(const QString &name);
    QStringList _getAverageNames();
    void _enableLogging(bool enabled, const QString &path);
    QString _currentText();

    QHash<QString, QStringList> m_lines; // per type, newest first, at most MaxLinesPerType
    QMap<QString, Average> m_averages;
    QMap<QString, QString> m_statuses;
    QString m_logFilePath;
    bool m_logging = false;
    QStringList m_disabledTypes;
    QMutex m_mutex; // guards every member above

    static std::atomic<GlobalConsole *> m_pInstance;
};

#include "foundation/globalconsolewriter.h"
