#pragma once

#include "api/deferredjson.h"

#include <QByteArray>

#include <memory>
#include <vector>

// The text of one reply with deferred values (deferredjson.h), made a piece at a time: the reply's
// own text up to a placeholder, then that value's text as its writer makes it, and so on. A piece
// is about as long as asked (a literal run is cut there, a value's writer stops soon after), so a
// reply of any size is never whole in memory. Pieces never end inside a UTF-8 character.
//
// Made on the GUI thread from the reply's text and its values; next() then runs on any thread,
// one call at a time (the reply workers hand it between them under their lock). Files the values
// read stay open until the stream is destroyed.
class ReplyStream
{
public:
    using Step = DeferredJson::Text::Step;

    // text: the reply written with the placeholders in it (indented when pretty).
    ReplyStream(QByteArray text, const DeferredJson &values, bool pretty);
    ~ReplyStream();
    ReplyStream(const ReplyStream &) = delete;
    ReplyStream &operator=(const ReplyStream &) = delete;

    // Bytes of the whole text when every value knows its size before it is written, else -1.
    qint64 exactSize() const { return m_exactSize; }
    // Appends the next piece, about pieceBytes long, to out: More, Done once the text is
    // complete, Failed when a value could not be written as taken (the text is then unusable).
    Step next(QByteArray &out, qsizetype pieceBytes);

private:
    struct Segment
    {
        qsizetype from = 0; // the literal run text[from, to) before the value
        qsizetype to = 0;
        const DeferredJson::Part *part = nullptr; // null for the text's last run
        int level = -1;
    };

    QByteArray m_text;
    std::vector<DeferredJson::Part> m_parts;
    std::vector<Segment> m_segments;
    qint64 m_exactSize = -1;
    size_t m_segment = 0; // the segment being written
    qsizetype m_literalAt = 0; // how far its literal run is written
    std::unique_ptr<DeferredJson::Text> m_value; // its value's writer, once begun
};
