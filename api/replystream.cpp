/*
 * Streams a reply's JSON text in pieces, writing each deferred value where its quoted token
 * stands. The constructor splits the text into segments, each a literal run followed by at most
 * one value, and sums an exact size when every value knows its own. next resumes from m_segment,
 * m_literalAt and m_value across calls.
 */
#include "api/replystream.h"

#include <algorithm>

namespace {

// The end of a literal piece moved back so that it never splits a UTF-8 character.
qsizetype characterBoundary(const QByteArray &text, qsizetype end, qsizetype from)
{
    // A byte of the form 10xxxxxx continues a character, so the cut moves back to the byte that
    // starts it, never before from.
    while (end > from && end < text.size() && (uchar(text.at(end)) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

ReplyStream::ReplyStream(QByteArray text, const DeferredJson &values, bool pretty)
    : m_text(std::move(text))
    , m_parts(values.parts())
{
    struct Place
    {
        qsizetype at;
        const DeferredJson::Part *part;
    };
    std::vector<Place> places;
    for (const DeferredJson::Part &part : m_parts) {
        const qsizetype at = m_text.indexOf('"' + part.token + '"');
        // A command may have replaced the value it inserted: nothing to write then.
        if (at >= 0)
            places.push_back({at, &part});
    }
    // Segments must follow text order, whatever order the parts came in.
    std::sort(
        places.begin(), places.end(), [](const Place &a, const Place &b) { return a.at < b.at; });
    qint64 size = 0;
    bool exact = true;
    qsizetype from = 0;
    for (const Place &place : places) {
        // In indented text a value's level is the indentation of the line it begins on.
        int level = -1;
        if (pretty) {
            const qsizetype lineStart = m_text.lastIndexOf('\n', place.at) + 1;
            qsizetype spaces = 0;
            while (m_text.at(lineStart + spaces) == ' ')
                ++spaces;
            // Qt indents four spaces per level: a line starting with 8 spaces gives level 2.
            level = int(spaces / 4);
        }
        m_segments.push_back({from, place.at, place.part, level});
        size += place.at - from;
        exact = exact && place.part->exactSize >= 0;
        size += place.part->exactSize;
        // The next literal resumes past the token and its two quotes.
        from = place.at + place.part->token.size() + 2;
    }
    m_segments.push_back({from, m_text.size(), nullptr, -1});
    size += m_text.size() - from;
    m_exactSize = exact ? size : -1;
    m_literalAt = m_segments.front().from;
}

ReplyStream::~ReplyStream() = default;

ReplyStream::Step ReplyStream::next(QByteArray &out, qsizetype pieceBytes)
{
    // At least one byte per call, so each call moves forward.
    const qsizetype until = out.size() + qMax<qsizetype>(1, pieceBytes);
    while (m_segment < m_segments.size()) {
        const Segment &segment = m_segments[m_segment];
        if (m_literalAt < segment.to) {
            qsizetype end = qMin(segment.to, m_literalAt + (until - out.size()));
            end = characterBoundary(m_text, end, m_literalAt);
            // One byte of room before a two-byte character moves the cut back to its start; up to
            // four bytes, UTF-8's longest character, still makes progress.
            if (end == m_literalAt)
                end = characterBoundary(m_text, qMin(segment.to, m_literalAt + 4), m_literalAt);
            out.append(m_text.constData() + m_literalAt, end - m_literalAt);
            m_literalAt = end;
            if (out.size() >= until)
                return Step::More;
            continue;
        }
        if (segment.part) {
            if (!m_value)
                m_value = segment.part->writer(segment.level);
            const Step step = m_value->writeUntil(out, until);
            if (step == Step::Failed)
                return Step::Failed;
            if (step == Step::More)
                return Step::More;
            m_value.reset();
        }
        ++m_segment;
        if (m_segment < m_segments.size())
            m_literalAt = m_segments[m_segment].from;
        // When the last segment is out, the loop ends with Done even if the piece is full.
        if (out.size() >= until && m_segment < m_segments.size())
            return Step::More;
    }
    return Step::Done;
}
