#pragma once

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

// The base paths of the recordings the engines have open, by engine index: the engines tell it
// when a recording starts and stops (on their own threads), the synchroniser asks it on its
// scan and encoder threads. Any thread; one mutex.
class OpenRecordings
{
public:
    void opened(int engine, const QString &basePath)
    {
        QMutexLocker lock(&m_mutex);
        m_paths.insert(engine, basePath);
    }
    void closed(int engine)
    {
        QMutexLocker lock(&m_mutex);
        m_paths.remove(engine);
    }
    QStringList basePaths() const
    {
        QMutexLocker lock(&m_mutex);
        return m_paths.values();
    }

private:
    mutable QMutex m_mutex;
    QHash<int, QString> m_paths;
};
