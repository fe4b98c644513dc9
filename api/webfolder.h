#pragma once

#include <QByteArray>
#include <QString>

// The folder of the local web interface, from which the HTTP server delivers static files.
// A requested path never leads outside it: ".." segments, absolute paths and symbolic links
// whose target lies outside are refused. Stateless after construction; any thread.
class WebFolder
{
public:
    // folder: ends in "/" unless empty; an empty folder serves nothing.
    explicit WebFolder(const QString &folder);

    QString folder() const { return m_folder; }
    // The absolute path of the regular file named by relativePath inside the folder, or an empty
    // text when there is no such file or the path would leave the folder.
    QString resolve(const QString &relativePath) const;
    // The path as the folder would name it, for diagnostics only (not checked).
    QString displayPath(const QString &relativePath) const;

    // Content type for a file path from the platform's MIME database by the file's name;
    // "application/javascript" for ".js" in any letter case.
    static QString contentType(const QString &path);

private:
    QString m_folder;
};
