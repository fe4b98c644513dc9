#pragma once

#include <QJsonValue>
#include <QList>

#include <memory>

class QFile;
class TimestampedData;

// The big values of replies (samples, spectrum histories, files in Base64) as deferred JSON
// (deferredjson.h): the data is taken now, on the calling thread; its text is written later,
// off the GUI thread, byte for byte what the same value as a QJsonValue would give.
namespace BulkJson {

// floatListsToJson(lists).
QJsonValue floatLists(QList<QList<float>> lists);
// timestampedDataToJson(entries): [{"d": lists, "t": time}, ...].
QJsonValue timestampedData(QList<TimestampedData> entries);
// The Base64 text of the file's content from its position to its end now, read when the text is
// written (from the file opened now: a file removed meanwhile is still read whole; bytes added
// meanwhile are not read, so the text's length is known now). A file cut short meanwhile fails
// the reply. file: open for reading; taken over.
QJsonValue fileBase64(std::unique_ptr<QFile> file);

} // namespace BulkJson
