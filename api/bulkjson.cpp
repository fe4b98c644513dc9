#include "api/bulkjson.h"

#include "api/basecortexcorenodecommand.h"
#include "api/deferredjson.h"
#include "api/jsontext.h"
#include "signal/signaltypes.h"

#include <QFile>

namespace {

// A JSON array of count elements at this level (-1: compact), each written by element(i, its
// level), as QJsonDocument lays it out.
template <typename Element>
void appendArray(QByteArray &out, qsizetype count, int level, Element element)
{
    const bool indented = level >= 0;
    out.append('[');
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out.append(',');
        if (indented)
            JsonText::appendNewLine(out, level + 1);
        element(i, indented ? level + 1 : -1);
    }
    if (indented)
        JsonText::appendNewLine(out, level);
    out.append(']');
}

void appendFloatLists(
    QByteArray &out, const QList<QList<float>> &lists, int level, const std::atomic<bool> &stop)
{
    appendArray(out, lists.size(), level, [&](qsizetype i, int listLevel) {
        if (stop)
            return;
        const QList<float> &list = lists.at(i);
        appendArray(out, list.size(), listLevel,
            [&](qsizetype j, int) { JsonText::appendNumber(out, cutToHundredths(list.at(j))); });
    });
}

// Bytes of a value's compact text: digits, sign, point and comma.
constexpr qint64 kBytesPerNumber = 8;

qint64 valueCount(const QList<QList<float>> &lists)
{
    qint64 count = 0;
    for (const QList<float> &list : lists)
        count += list.size() + 1;
    return count;
}

} // namespace

namespace BulkJson {

QJsonValue floatLists(QList<QList<float>> lists)
{
    const qint64 hint = valueCount(lists) * kBytesPerNumber;
    return DeferredJson::value(
        [lists = std::move(lists)](QByteArray &out, int level, const std::atomic<bool> &stop) {
            appendFloatLists(out, lists, level, stop);
        },
        hint);
}

QJsonValue timestampedData(QList<TimestampedData> entries)
{
    qint64 hint = 0;
    for (const TimestampedData &entry : entries)
        hint += valueCount(entry.data) * kBytesPerNumber + 32;
    return DeferredJson::value(
        [entries = std::move(entries)](QByteArray &out, int level, const std::atomic<bool> &stop) {
            // Each entry as QJsonObject {"t", "d"} is written: its keys in sorted order.
            appendArray(out, entries.size(), level, [&](qsizetype i, int entryLevel) {
                if (stop)
                    return;
                const bool indented = entryLevel >= 0;
                out.append('{');
                if (indented)
                    JsonText::appendNewLine(out, entryLevel + 1);
                out.append(indented ? "\"d\": " : "\"d\":");
                appendFloatLists(out, entries.at(i).data, indented ? entryLevel + 1 : -1, stop);
                out.append(',');
                if (indented)
                    JsonText::appendNewLine(out, entryLevel + 1);
                out.append(indented ? "\"t\": " : "\"t\":");
                JsonText::appendInteger(out, entries.at(i).time);
                if (indented)
                    JsonText::appendNewLine(out, entryLevel);
                out.append('}');
            });
        },
        hint);
}

QJsonValue fileBase64(std::unique_ptr<QFile> file)
{
    const qint64 left = qMax<qint64>(0, file->size() - file->pos());
    // Read on a worker thread: the file handles no events, so it belongs to no thread.
    file->moveToThread(nullptr);
    std::shared_ptr<QFile> shared(std::move(file));
    return DeferredJson::value(
        [shared](QByteArray &out, int, const std::atomic<bool> &stop) {
            // Pieces of a multiple of 3 bytes encode into the encoding of the whole.
            static constexpr qint64 kPiece = 3 * 64 * 1024;
            QByteArray piece(kPiece, Qt::Uninitialized);
            out.append('"');
            qint64 filled = 0;
            for (;;) {
                if (stop)
                    return;
                const qint64 read = shared->read(piece.data() + filled, kPiece - filled);
                if (read > 0)
                    filled += read;
                if (read <= 0 || filled == kPiece) {
                    JsonText::appendBase64(out, piece.constData(), filled);
                    filled = 0;
                }
                if (read <= 0)
                    break;
            }
            out.append('"');
        },
        JsonText::base64Size(left) + 2);
}

} // namespace BulkJson
