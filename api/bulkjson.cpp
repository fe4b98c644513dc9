#include "api/bulkjson.h"

#include "api/basecortexcorenodecommand.h"
#include "api/deferredjson.h"
#include "api/jsontext.h"
#include "signal/signaltypes.h"

#include <QFile>

namespace {

void appendFloatLists(
    QByteArray &out, const QList<QList<float>> &lists, int level, const std::atomic<bool> &stop)
{
    const bool indented = level >= 0;
    out.append('[');
    for (qsizetype i = 0; i < lists.size(); ++i) {
        if (stop)
            return;
        if (i > 0)
            out.append(',');
        if (indented)
            JsonText::appendNewLine(out, level + 1);
        out.append('[');
        const QList<float> &list = lists.at(i);
        for (qsizetype j = 0; j < list.size(); ++j) {
            if (j > 0)
                out.append(',');
            if (indented)
                JsonText::appendNewLine(out, level + 2);
            JsonText::appendNumber(out, cutToHundredths(list.at(j)));
        }
        if (indented)
            JsonText::appendNewLine(out, level + 1);
        out.append(']');
    }
    if (indented)
        JsonText::appendNewLine(out, level);
    out.append(']');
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
            const bool indented = level >= 0;
            out.append('[');
            for (qsizetype i = 0; i < entries.size(); ++i) {
                if (stop)
                    return;
                if (i > 0)
                    out.append(',');
                if (indented) {
                    JsonText::appendNewLine(out, level + 1);
                    out.append('{');
                    JsonText::appendNewLine(out, level + 2);
                    out.append("\"d\": ");
                } else {
                    out.append("{\"d\":");
                }
                appendFloatLists(out, entries.at(i).data, indented ? level + 2 : -1, stop);
                if (indented) {
                    out.append(',');
                    JsonText::appendNewLine(out, level + 2);
                    out.append("\"t\": ");
                } else {
                    out.append(",\"t\":");
                }
                JsonText::appendInteger(out, entries.at(i).time);
                if (indented)
                    JsonText::appendNewLine(out, level + 1);
                out.append('}');
            }
            if (indented)
                JsonText::appendNewLine(out, level);
            out.append(']');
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
