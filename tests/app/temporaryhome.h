#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

// HOME in a fresh temporary folder for one test, so that the documents and local data folders
// of the standard locations lie there; the current directory leaves it before it goes.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        qputenv("HOME", m_dir.path().toUtf8());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"})
            qunsetenv(name);
    }
    ~TemporaryHome() { QDir::setCurrent(QDir::tempPath()); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
