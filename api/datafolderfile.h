#pragma once

#include <QString>

// Where a file named by a client lies inside the data folder. A name from a request is relative
// to the folder and must stay inside it: absolute paths, drive letters, ".." steps and links
// that lead out are refused, so nothing outside the folder is read, written or deleted.
namespace DataFolderFile {

// The absolute path of folder + "/" + relative, or an empty text when relative is empty or the
// path (or the nearest existing folder above it, links resolved) lies outside folder. A path
// that exists and is a link is refused whatever it points to. folder must exist.
QString resolve(const QString &folder, const QString &relative);

// True for a file ending a client may choose: letters, digits, "_" and "-", 1 to 16 characters.
bool isPlainExtension(const QString &extension);

} // namespace DataFolderFile
