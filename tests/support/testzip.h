#pragma once

// Builds zip archives in memory for tests, hostile ones included: any entry name as it stands
// ("../x", "/abs"), and entries marked as symbolic links (Unix mode in the external attributes).

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

struct TestZipEntry
{
    QString name;
    QByteArray content;
    bool symlink = false; // content is the link's target
};

inline QByteArray makeTestZip(const QList<TestZipEntry> &entries)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        QuaZip zip(&buffer);
        if (!zip.open(QuaZip::mdCreate))
            return {};
        for (const TestZipEntry &entry : entries) {
            QuaZipNewInfo info(entry.name);
            const quint32 mode = entry.symlink ? 0120777u : 0100644u;
            info.externalAttr = mode << 16;
            QuaZipFile file(&zip);
            if (!file.open(QIODevice::WriteOnly, info))
                return {};
            file.write(entry.content);
            file.close();
        }
        zip.close();
    }
    return buffer.data();
}
