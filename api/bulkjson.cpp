#include "api/bulkjson.h"

#include "api/basecortexcorenodecommand.h"
#include "api/deferredjson.h"
#include "api/jsontext.h"
#include "api/textpieces.h"
#include "signal/signaltypes.h"

#include <QFile>

namespace {

// The text of one value written by a coroutine over the value's own loops (textpieces.h).
class CoroutineText : public DeferredJson::Text
{
public:
    template <typename Make>
    explicit CoroutineText(Make make)
        : m_pieces(make(m_sink))
    { }

    Step writeUntil(QByteArray &out, qsizetype until) override
    {
        m_sink.out = &out;
        m_sink.until = until;
        return m_pieces.resume() ? Step::Done : Step::More;
    }

private:
    TextSink m_sink; // before the coroutine, which refers to it: it goes last
    TextPieces m_pieces;
};

// floatListsToJson(lists) at this level (-1: compact), as QJsonDocument lays it out: a JSON
// array of the lists, each an array of the numbers cut to hundredths.
TextPieces floatListsText(TextSink &sink, QList<QList<float>> lists, int level)
{
    const bool indented = level >= 0;
    sink.out->append('[');
    for (qsizetype i = 0; i < lists.size(); ++i) {
        if (i > 0)
            sink.out->append(',');
        if (indented)
            JsonText::appendNewLine(*sink.out, level + 1);
        const QList<float> &list = lists.at(i);
        const int listLevel = indented ? level + 1 : -1;
        sink.out->append('[');
        for (qsizetype j = 0; j < list.size(); ++j) {
            if (j > 0)
                sink.out->append(',');
            if (listLevel >= 0)
                JsonText::appendNewLine(*sink.out, listLevel + 1);
            JsonText::appendNumber(*sink.out, cutToHundredths(list.at(j)));
            co_await sink.pause();
        }
        if (listLevel >= 0)
            JsonText::appendNewLine(*sink.out, listLevel);
        sink.out->append(']');
    }
    if (indented)
        JsonText::appendNewLine(*sink.out, level);
    sink.out->append(']');
}

// timestampedDataToJson(entries): [{"d": lists, "t": time}, ...], each entry as QJsonObject
// writes it (its keys in sorted order).
TextPieces timestampedText(TextSink &sink, QList<TimestampedData> entries, int level)
{
    const bool indented = level >= 0;
    sink.out->append('[');
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            sink.out->append(',');
        if (indented)
            JsonText::appendNewLine(*sink.out, level + 1);
        const int entryLevel = indented ? level + 1 : -1;
        sink.out->append('{');
        if (indented)
            JsonText::appendNewLine(*sink.out, entryLevel + 1);
        sink.out->append(indented ? "\"d\": " : "\"d\":");
        TextPieces data = floatListsText(sink, entries.at(i).data, indented ? entryLevel + 1 : -1);
        while (!data.resume())
            co_await sink.pause();
        sink.out->append(',');
        if (indented)
            JsonText::appendNewLine(*sink.out, entryLevel + 1);
        sink.out->append(indented ? "\"t\": " : "\"t\":");
        JsonText::appendInteger(*sink.out, entries.at(i).time);
        if (indented)
            JsonText::appendNewLine(*sink.out, entryLevel);
        sink.out->append('}');
        co_await sink.pause();
    }
    if (indented)
        JsonText::appendNewLine(*sink.out, level);
    sink.out->append(']');
}

// The Base64 text of exactly `left` bytes of a file from its position on, in quotes.
class FileBase64Text : public DeferredJson::Text
{
public:
    // Pieces of a multiple of 3 bytes encode into the encoding of the whole.
    static constexpr qint64 PieceBytes = 3 * 64 * 1024;

    FileBase64Text(std::shared_ptr<QFile> file, qint64 left)
        : m_file(std::move(file))
        , m_left(left)
    { }

    Step writeUntil(QByteArray &out, qsizetype until) override
    {
        if (!m_begun) {
            m_begun = true;
            out.append('"');
        }
        while (m_left > 0 && out.size() < until) {
            const qint64 wanted = qMin(m_left, PieceBytes);
            m_piece.resize(qsizetype(wanted));
            qint64 filled = 0;
            while (filled < wanted) {
                const qint64 read = m_file->read(m_piece.data() + filled, wanted - filled);
                // Cut short (or unreadable) since it was opened: the length already announced
                // can no longer be kept.
                if (read <= 0)
                    return Step::Failed;
                filled += read;
            }
            JsonText::appendBase64(out, m_piece.constData(), qsizetype(filled));
            m_left -= filled;
        }
        if (m_left > 0)
            return Step::More;
        out.append('"');
        return Step::Done;
    }

private:
    std::shared_ptr<QFile> m_file;
    qint64 m_left;
    bool m_begun = false;
    QByteArray m_piece;
};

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
        [lists = std::move(lists)](int level) -> std::unique_ptr<DeferredJson::Text> {
            return std::make_unique<CoroutineText>(
                [&](TextSink &sink) { return floatListsText(sink, lists, level); });
        },
        hint);
}

QJsonValue timestampedData(QList<TimestampedData> entries)
{
    qint64 hint = 0;
    for (const TimestampedData &entry : entries)
        hint += valueCount(entry.data) * kBytesPerNumber + 32;
    return DeferredJson::value(
        [entries = std::move(entries)](int level) -> std::unique_ptr<DeferredJson::Text> {
            return std::make_unique<CoroutineText>(
                [&](TextSink &sink) { return timestampedText(sink, entries, level); });
        },
        hint);
}

QJsonValue fileBase64(std::unique_ptr<QFile> file)
{
    const qint64 left = qMax<qint64>(0, file->size() - file->pos());
    // Read on a worker thread: the file handles no events, so it belongs to no thread.
    file->moveToThread(nullptr);
    std::shared_ptr<QFile> shared(std::move(file));
    const qint64 size = JsonText::base64Size(left) + 2;
    return DeferredJson::value(
        [shared, left](int) -> std::unique_ptr<DeferredJson::Text> {
            return std::make_unique<FileBase64Text>(shared, left);
        },
        size, size);
}

} // namespace BulkJson
