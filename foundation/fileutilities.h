#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Static helpers for folders, file names, file sizes and Base64. No state; any thread may call
// them (two threads working on one folder are not coordinated). Failures come back as false, 0,
// an empty text or an empty list, with a line on the "orvex.foundation" debug output where noted.
// Folder results end with "/"; file results are names relative to the listed folder or full
// paths (the folder's absolute path, "/", the relative name).
class FileUtilities
{
public:
    FileUtilities() = delete;

    // Backslashes become "/", and one "/" is appended unless the text ends with one; "" stays "".
    static QString FolderSlash(QString path);
    // True when the folder exists or was created with all missing parents.
    static bool createIfNotExists(const QString &path);
    // Removes the folder with everything in it and, unless removeOnly, creates it again empty.
    // Returns whether the removal worked; false for a missing folder, for an empty path (Qt
    // would read "" as the current folder, which is the program's data folder) and for a
    // protected folder (isProtectedFolder), which is left untouched.
    static bool clearFolder(const QString &path, bool removeOnly);
    // Whether the existing folder is, by its canonical path, the current folder, the file-system
    // root or the user's home folder.
    static bool isProtectedFolder(const QString &path);
    // Whether path lies inside folder (or is the folder) once links are resolved: the nearest
    // part of path that exists, and the nearest existing folder of folder, are compared by their
    // canonical paths, so a link inside the folder that points out is caught. Neither needs to
    // exist yet; false when nothing of either exists.
    static bool isInsideFolder(const QString &path, const QString &folder);

    // Subfolder names (each ending in "/"), dot folders and links to folders left out, by name
    // ignoring case; with recursive depth-first, every folder before its own subfolders ("x/",
    // "x/y/").
    static QList<QString> GetSubfolders(
        QString folder, bool fullPath = false, bool recursive = false);
    // Entries matching "*.<extension>" (given as "edf", ".edf" or "*.edf"; letter case ignored;
    // "*" and "." are removed inside too, so "tar.gz" matches "*.targz"). Without any extension
    // every entry is listed, "." and ".." included. A folder's own entries come first, then those
    // of each subfolder (symbolic links not followed). Missing folder: empty list.
    static QList<QString> getFilesOfType(const QString &folder, const QString &extension,
        bool recursive = false, bool fullPath = false);
    static QList<QString> getFilesOfTypes(const QString &folder, const QList<QString> &extensions,
        bool recursive = false, bool fullPath = false);
    // Recreates the folder tree of from below to; withFiles also copies the files (existing
    // targets are kept; copy failures are not reported).
    static void CopyFolderStructure(QString from, QString to, bool withFiles);

    // False when the name holds / \ : * ? < > or a double quote (the pipe is allowed).
    static bool acceptableFileName(const QString &name);
    // The file name of the path; without suffix "b.tar.gz" gives "b.tar".
    static QString filename(const QString &path, bool withSuffix = true);
    // The suffix after the last "." of the file name, "" when there is none.
    static QString filetype(const QString &path);
    // The path with the file's own suffix replaced ("edf/a.edf", "bdf" -> "edf/a.bdf");
    // "" when the file name has no suffix.
    static QString replaceFileSuffix(const QString &path, const QString &newSuffix);
    // Size in bytes, 0 when the file does not exist.
    static qint64 filesize(const QString &path);
    // "512 B", "1.50 KB" ... "TB" (translated in the context "Filesize"); "" for a missing file.
    static QString filesizeNice(const QString &path);
    // Makes the file writable for its owner and removes it. False (with a "REMOVE BAD" line
    // when the removal failed) for a missing file, an empty path or a folder.
    static bool removeFile(const QString &path);

    // Base64: standard alphabet with padding; decoding is lenient (characters outside the
    // alphabet are skipped, missing padding is accepted).
    static QString base64_encode(const QString &text); // of the text's UTF-8 bytes
    static QString base64_encode(const QByteArray &bytes);
    static QByteArray base64_decode_as_bytes(const QString &text);
    static QByteArray base64_decode(const QByteArray &base64);
    static QString base64_decode(const QString &text); // decoded bytes read as UTF-8
    // Undoes "%2B", "%3D", "%2F" and "%2C" (upper case only), then decodes as above.
    static QString base64_decodeFromPercentEncoding(const QString &text);
    static QString base64_decodeFromPercentEncoding(const QByteArray &bytes);
};
