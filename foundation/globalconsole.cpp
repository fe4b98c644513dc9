/*
 * Implements the console as a lazily created singleton: every static entry point fetches
 * Instance() and runs the underscored member on the calling thread. Each member holds m_mutex only
 * while it reads or changes the stored lines, statuses, averages, disabled types and logging
 * settings. It then emits its signals and writes the log file after releasing the lock.
 * FullOptimization is checked before the lock is taken.
 */
#include "foundation/globalconsole.h"

#include "foundation/foundationlog.h"
#include "foundation/wkclock.h"
#include "foundation/wklogger.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

// Read without a lock, so a change from any thread applies from the next call on.
std::atomic<bool> GlobalConsole::FullOptimization {false};
std::atomic<int> GlobalConsole::MaxLinesPerType {GlobalConsole::DefaultMaxLinesPerType};
// Stored with release order only after the console is built and moved to its thread, so a reader
// that loads it with acquire order sees a finished object.
std::atomic<GlobalConsole *> GlobalConsole::m_pInstance {nullptr};

namespace {
// Serialises creating and freeing the instance; the fast path of Instance() does not take it.
QMutex g_instanceMutex;
} // namespace

GlobalConsole::GlobalConsole() = default;
GlobalConsole::~GlobalConsole() = default;

// Double-checked creation: later calls take only the lock-free load, and the second load under
// g_instanceMutex lets just one of several racing threads create the console.
GlobalConsole *GlobalConsole::Instance()
{
    GlobalConsole *console = m_pInstance.load(std::memory_order_acquire);
    if (console)
        return console;
    QMutexLocker lock(&g_instanceMutex);
    console = m_pInstance.load(std::memory_order_relaxed);
    if (!console) {
        console = new GlobalConsole;
        // The first call may come from a node thread that ends long before the program does;
        // the console's queued slots must keep working, so it lives on the main thread.
        if (QCoreApplication *app = QCoreApplication::instance();
            app && app->thread() != QThread::currentThread()) {
            console->moveToThread(app->thread());
        }
        m_pInstance.store(console, std::memory_order_release);
    }
    return console;
}

void GlobalConsole::freeData()
{
    QMutexLocker lock(&g_instanceMutex);
    // exchange takes and clears the pointer in one step; deleting null does nothing when no
    // console exists.
    delete m_pInstance.exchange(nullptr, std::memory_order_acq_rel);
}

void GlobalConsole::writeItem(const QString &message, const QString &type, const QDateTime &date)
{
    Instance()->_writeItem(message, type, date);
}

void GlobalConsole::writeLine(const QString &text, const QDateTime &date)
{
    Instance()->_writeLine(text, date);
}

void GlobalConsole::setStatus(const QString &name, const QString &value)
{
    Instance()->_setStatus(name, value);
}

QString GlobalConsole::getStatus(const QString &name)
{
    return Instance()->_getStatus(name);
}

void GlobalConsole::clearStatus(const QString &name)
{
    Instance()->_clearStatus(name);
}

QStringList GlobalConsole::getStatusNames()
{
    return Instance()->_getStatusNames();
}

double GlobalConsole::countAverage(const QString &name, double value, int window)
{
    return Instance()->_countAverage(name, value, window);
}

double GlobalConsole::getAverage(const QString &name)
{
    return Instance()->_getAverage(name);
}

QStringList GlobalConsole::getAverageNames()
{
    return Instance()->_getAverageNames();
}

void GlobalConsole::disableType(const QString &type, bool disabled)
{
    Instance()->_disableType(type, disabled);
}

void GlobalConsole::enableLogging(bool enabled, const QString &path)
{
    Instance()->_enableLogging(enabled, path);
}

QString GlobalConsole::currentText()
{
    return Instance()->_currentText();
}

void GlobalConsole::_writeItem(const QString &message, const QString &type, const QDateTime &date)
{
    if (FullOptimization)
        return;
    const QDateTime when = date.isValid() ? date : WkClock::now();
    // Type "io" and message "open" give the line "09:05:03.250 io open" in local time; an empty
    // type gives just the message.
    const QString text = type.isEmpty() ? message : type + QLatin1Char(' ') + message;
    const QString line
        = when.toLocalTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ') + text;
    bool logging = false;
    QString logFilePath;
    {
        QMutexLocker lock(&m_mutex);
        // A disabled type returns before anything is stored, emitted, logged or echoed.
        if (!type.isEmpty() && m_disabledTypes.contains(type, Qt::CaseInsensitive))
            return;
        QStringList &lines = m_lines[type];
        lines.prepend(line + QStringLiteral("\r\n"));
        // The list is newest first, so resizing drops the oldest lines; a cap below 1 still keeps
        // one line.
        const int cap = std::max(1, MaxLinesPerType.load());
        if (lines.size() > cap)
            lines.resize(cap);
        // Copied under the lock so the file write below uses one consistent flag and path.
        logging = m_logging;
        logFilePath = m_logFilePath;
    }
    // The file has its own lock; keeping it out of the console lock keeps writers short.
    if (logging)
        WkLogger::LogToFile(type, line, logFilePath);
    emit newEntry(line);
    qCDebug(lcFoundation).noquote() << line;
}

void GlobalConsole::_writeLine(const QString &text, const QDateTime &date)
{
    _writeItem(text, QString(), date);
}

void GlobalConsole::_disableType(const QString &type, bool disabled)
{
    QMutexLocker lock(&m_mutex);
    if (disabled) {
        if (!m_disabledTypes.contains(type))
            m_disabledTypes.append(type);
    } else {
        m_disabledTypes.removeOne(type);
    }
}

void GlobalConsole::_setStatus(const QString &name, const QString &value)
{
    if (FullOptimization)
        return;
    bool isNew = false;
    {
        QMutexLocker lock(&m_mutex);
        // Tested in the same locked step as the insert, so when two threads add one new name, only
        // one of them emits newStatusName.
        isNew = !m_statuses.contains(name);
        m_statuses.insert(name, value);
    }
    emit updatedStatus(name, value);
    if (isNew)
        emit newStatusName(name);
}

QString GlobalConsole::_getStatus(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    return m_statuses.value(name);
}

void GlobalConsole::_clearStatus(const QString &name)
{
    if (FullOptimization)
        return;
    {
        QMutexLocker lock(&m_mutex);
        // An empty name clears every status; statusCleared then carries the empty name.
        if (name.isEmpty())
            m_statuses.clear();
        else
            m_statuses.remove(name);
    }
    emit statusCleared(name);
}

QStringList GlobalConsole::_getStatusNames()
{
    QMutexLocker lock(&m_mutex);
    return m_statuses.keys();
}

double GlobalConsole::_countAverage(const QString &name, double value, int window)
{
    if (FullOptimization)
        return 0.0;
    // With w of 1 the count stays 1, so each call returns the value just given: 5 and then 7
    // returns 7.
    const qint32 w = window < 2 ? 1 : window;
    bool isNew = false;
    double average = 0.0;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_averages.find(name);
        isNew = it == m_averages.end();
        const Average old = isNew ? Average {} : it.value();
        qint32 count = 0;
        // Only a new name reaches this branch, because a stored count is at least 1.
        if (old.count <= 0) {
            average = value;
            count = 1;
        } else {
            // The first value counts with weight 0 once the second arrives; from then on the
            // average is the mean of the later values, and an exponential one once the count
            // has reached the window.
            average = ((old.count - 1) * old.average + value) / old.count;
            // Window 3, values 10, 20, 30, 40: averages 10, 20, (1*20+30)/2 = 25, then (2*25+40)/3
            // = 30 with the count held at 3.
            count = old.count + 1 > w ? w : old.count + 1;
        }
        m_averages.insert(name, Average {count, average, w});
    }
    emit updatedAverage(name, average);
    if (isNew)
        emit newAverageName(name);
    return average;
}

double GlobalConsole::_getAverage(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    // An unknown name yields a default Average, so the result is 0.
    return m_averages.value(name).average;
}

QStringList GlobalConsole::_getAverageNames()
{
    QMutexLocker lock(&m_mutex);
    return m_averages.keys();
}

void GlobalConsole::_enableLogging(bool enabled, const QString &path)
{
    // Outside the lock: naming the standard file asks the clock and the file system.
    const QString logFilePath = path.isEmpty() ? WkLogger::standardLogFilePath() : path;
    QMutexLocker lock(&m_mutex);
    m_logging = enabled;
    m_logFilePath = logFilePath;
}

QString GlobalConsole::_currentText()
{
    QMutexLocker lock(&m_mutex);
    QString text;
    // Each type's lines already end in CR LF before the "\n" join, and nothing is added between
    // types.
    for (auto it = m_lines.cbegin(); it != m_lines.cend(); ++it)
        text += it.value().join(QLatin1Char('\n'));
    return text;
}
