/*
 * A push parser for one HTTP/1 response. feed hands each arriving piece to feedHead or feedBody by
 * state, and both advance a shared position, so one piece can finish the head and start the body.
 * takeLine gathers lines into m_line, and headLine fills the status and fields. The blank line
 * calls startBody, which picks the framing and moves to Body or Done. Body bytes reach the sink
 * through deliver, directly or via the chunked steps. After fail, a refusing sink or Done, further
 * input is ignored.
 */
#include "foundation/httpreplyparser.h"

#include "foundation/hexdigit.h"

#include <cctype>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

HttpReplyParser::HttpReplyParser(bool bodyless)
    : m_bodyless(bodyless)
{ }

QByteArray HttpReplyParser::header(QByteArrayView name) const
{
    // Searched from the end, so of repeated fields the later value wins.
    for (auto it = m_headers.crbegin(); it != m_headers.crend(); ++it)
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    return {};
}

void HttpReplyParser::feed(QByteArrayView data)
{
    qsizetype pos = 0;
    // Each step advances pos and returns true while parsing may go on. When the head completes
    // mid-piece, the loop comes round again and hands the rest to the body.
    while (pos < data.size()) {
        if (m_state == State::Head) {
            if (!feedHead(data, pos))
                return;
        } else if (m_state == State::Body) {
            if (!feedBody(data, pos))
                return;
        } else {
            return; // done, failed or stopped: the rest is not ours to read
        }
    }
}

void HttpReplyParser::closed()
{
    if (m_state == State::Head) {
        // A close before any byte of the head is reported differently from one that cuts a status
        // line or field short.
        fail(m_statusSeen || !m_line.isEmpty()
                ? QStringLiteral("the connection closed in the middle of the reply's head")
                : QStringLiteral("the connection closed without a reply"));
    } else if (m_state == State::Body) {
        // Only a body with neither length nor chunked coding ends properly at the close. Done,
        // Failed and Stopped stay as they are.
        if (m_framing == Framing::UntilClose)
            m_state = State::Done;
        else
            fail(QStringLiteral("the connection closed before the reply was complete"));
    }
}

bool HttpReplyParser::takeLine(
    QByteArrayView data, qsizetype &pos, qsizetype limit, qsizetype used, const char *what)
{
    const qsizetype end = data.indexOf('\n', pos);
    const qsizetype stop = end < 0 ? data.size() : end;
    // The check comes before appending. With limit 4096, 4000 bytes held and 100 new bytes without
    // a line feed, 4100 > 4096 fails at once.
    if (used + (stop - pos) > limit)
        return fail(
            QStringLiteral("%1 is longer than %2 bytes").arg(QLatin1String(what)).arg(limit));
    m_line.append(data.data() + pos, stop - pos);
    if (end < 0) {
        pos = data.size();
        return false;
    }
    pos = end + 1;
    // Both CR LF and a bare LF end a line.
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    return true;
}

bool HttpReplyParser::feedHead(QByteArrayView data, qsizetype &pos)
{
    while (pos < data.size()) {
        const qsizetype before = pos;
        const bool complete = takeLine(data, pos, MaxHeadBytes, m_headBytes, "the reply's head");
        // Counts the line feed too, so the whole head is held against MaxHeadBytes across lines
        // and feeds.
        m_headBytes += pos - before;
        if (!complete)
            return m_state == State::Head;
        const QByteArray line = std::move(m_line);
        m_line.clear();
        if (!headLine(line))
            return false;
        if (m_state != State::Head)
            return true;
    }
    return true;
}

bool HttpReplyParser::headLine(const QByteArray &line)
{
    if (!m_statusSeen) {
        if (line.isEmpty())
            return true; // blank lines before the status line are tolerated
        // HTTP/1.x SP 3DIGIT [SP reason]
        const bool shaped = line.size() >= 12 && line.startsWith("HTTP/1.")
            && std::isdigit(uchar(line.at(7))) && line.at(8) == ' '
            && std::isdigit(uchar(line.at(9))) && std::isdigit(uchar(line.at(10)))
            && std::isdigit(uchar(line.at(11))) && (line.size() == 12 || line.at(12) == ' ');
        // For "HTTP/1.1 200 OK", indexes 9 to 11 hold 200 and the reason starts at 13. A leading
        // digit of 0 is refused, so the status is at least 100.
        if (!shaped || line.at(9) == '0')
            return fail(QStringLiteral("the reply does not start with an HTTP/1 status line"));
        m_status = line.mid(9, 3).toInt();
        m_reason = line.mid(13).trimmed();
        m_statusSeen = true;
        return true;
    }
    if (line.isEmpty())
        return startBody();
    if (isBlank(line.at(0))) {
        // An old-style continuation of the previous field's value.
        if (m_headers.isEmpty())
            return fail(QStringLiteral("the reply's head is malformed"));
        // The folded text is trimmed and joined to the previous value with one space.
        m_headers.last().second += ' ' + line.trimmed();
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = line.left(colon).trimmed();
    if (colon < 0 || name.isEmpty())
        return fail(QStringLiteral("the reply's head is malformed"));
    m_headers.append({name, line.mid(colon + 1).trimmed()});
    return true;
}

bool HttpReplyParser::startBody()
{
    // Each 1xx except 101 is interim: the head is cleared and parsing resumes at a new status
    // line. 101 counts as final and, being below 200, gets no body.
    if (m_status >= 100 && m_status < 200 && m_status != 101) {
        resetHead(); // an interim response; the real one follows
        return true;
    }
    m_headBytes = 0; // from here on it counts the trailer fields
    if (!chooseFraming())
        return false;
    // The sink runs once the framing is known, so contentLength() is already valid inside it.
    // Refusing stops the parser before any body byte.
    if (m_headSink && !m_headSink()) {
        m_state = State::Stopped;
        return false;
    }
    const bool empty
        = m_framing == Framing::None || (m_framing == Framing::Length && m_announced == 0);
    m_state = empty ? State::Done : State::Body;
    return true;
}

bool HttpReplyParser::chooseFraming()
{
    // HEAD replies and 1xx, 204 and 304 statuses carry no body, whatever their fields announce.
    if (m_bodyless || m_status < 200 || m_status == 204 || m_status == 304) {
        m_framing = Framing::None;
        return true;
    }
    QByteArray codings;
    QByteArray lengths;
    for (const auto &[name, value] : std::as_const(m_headers)) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            codings += (codings.isEmpty() ? "" : ",") + value;
        else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            lengths += (lengths.isEmpty() ? "" : ",") + value;
    }
    // Transfer-Encoding wins over Content-Length. "gzip, chunked" is chunked; "chunked, gzip" runs
    // to the close.
    if (!codings.isEmpty()) {
        // Chunked when it is the last coding; otherwise the body runs to the close.
        const QByteArray last = codings.split(',').last().trimmed().toLower();
        m_framing = last == "chunked" ? Framing::Chunked : Framing::UntilClose;
        m_chunkStep = ChunkStep::Size;
        return true;
    }
    if (lengths.isEmpty()) {
        m_framing = Framing::UntilClose;
        return true;
    }
    // One length, possibly repeated; anything else cannot be trusted to frame the body.
    qint64 length = -1;
    for (const QByteArray &item : lengths.split(',')) {
        const QByteArray digits = item.trimmed();
        // At most 18 digits keeps the value below 10^18, inside qint64; signs and empty items
        // fail. "10, 10" gives 10, while "10, 11" fails.
        bool numeric = !digits.isEmpty() && digits.size() <= 18;
        for (const char c : digits)
            numeric = numeric && std::isdigit(uchar(c));
        const qint64 value = numeric ? digits.toLongLong() : -1;
        if (value < 0 || (length >= 0 && value != length))
            return fail(QStringLiteral("the reply's length is malformed"));
        length = value;
    }
    m_framing = Framing::Length;
    m_announced = m_left = length;
    return true;
}

bool HttpReplyParser::feedBody(QByteArrayView data, qsizetype &pos)
{
    if (m_framing == Framing::Chunked)
        return feedChunked(data, pos);
    qsizetype size = data.size() - pos;
    if (m_framing == Framing::Length)
        size = qsizetype(std::min<qint64>(size, m_left));
    const char *start = data.data() + pos;
    pos += size;
    if (m_framing == Framing::Length) {
        m_left -= size;
        // Done is set before delivering, so feed's loop stops after this piece.
        if (m_left == 0)
            m_state = State::Done;
    }
    return deliver(start, size);
}

bool HttpReplyParser::feedChunked(QByteArrayView data, qsizetype &pos)
{
    while (pos < data.size() && m_state == State::Body) {
        switch (m_chunkStep) {
        case ChunkStep::Size:
            // used is the partial line already held, so the limit covers the whole size line
            // however the stream was split.
            if (!takeLine(data, pos, MaxChunkLineBytes, m_line.size(), "a chunk's size line"))
                return m_state == State::Body;
            if (!chunkSizeLine(m_line))
                return false;
            m_line.clear();
            break;
        case ChunkStep::Data: {
            const qsizetype size = qsizetype(std::min<qint64>(data.size() - pos, m_left));
            const char *start = data.data() + pos;
            pos += size;
            m_left -= size;
            if (m_left == 0)
                m_chunkStep = ChunkStep::DataEnd;
            if (!deliver(start, size))
                return false;
            break;
        }
        case ChunkStep::DataEnd:
            if (!takeLine(data, pos, MaxChunkLineBytes, m_line.size(), "a chunk's end"))
                return m_state == State::Body;
            // The chunk data must be followed directly by a line end; any other byte means the
            // chunk ran past its size.
            if (!m_line.isEmpty())
                return fail(QStringLiteral("a chunk is longer than its size says"));
            m_chunkStep = ChunkStep::Size;
            break;
        case ChunkStep::Trailer: {
            const qsizetype before = pos;
            // Trailer lines share the head's allowance, which startBody reset to zero. An empty
            // line ends the response.
            const bool complete
                = takeLine(data, pos, MaxHeadBytes, m_headBytes, "the reply's trailer");
            m_headBytes += pos - before;
            if (!complete)
                return m_state == State::Body;
            if (m_line.isEmpty())
                m_state = State::Done; // trailer fields are not used
            m_line.clear();
            break;
        }
        }
    }
    return m_state == State::Body || m_state == State::Done;
}

bool HttpReplyParser::chunkSizeLine(const QByteArray &line)
{
    // 1*HEXDIG [ BWS ";" extensions ]: the extensions carry nothing we use.
    qint64 size = 0;
    qsizetype digits = 0;
    // Fifteen hex digits at most, leading zeros included, so size stays below 16^15 and size * 16
    // cannot overflow. For example, "1a;ext" gives 26 bytes, and "0" moves to the trailer.
    while (digits < line.size() && hexDigitValue(line.at(digits)) >= 0) {
        if (digits == 15)
            return fail(QStringLiteral("a chunk's size is too large"));
        size = size * 16 + hexDigitValue(line.at(digits));
        ++digits;
    }
    qsizetype rest = digits;
    while (rest < line.size() && isBlank(line.at(rest)))
        ++rest;
    // Blanks may precede ';', but nothing else may follow the digits; a line without digits fails.
    if (digits == 0 || (rest < line.size() && line.at(rest) != ';'))
        return fail(QStringLiteral("a chunk's size line is malformed"));
    m_left = size;
    m_chunkStep = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
    return true;
}

bool HttpReplyParser::deliver(const char *data, qsizetype size)
{
    // An empty piece or a missing sink counts as accepted, and a piece delivered right after Done
    // still reports success.
    if (size == 0 || !m_bodySink || m_bodySink(data, size))
        return m_state != State::Failed;
    // A refusal never turns Failed into Stopped.
    if (m_state == State::Body || m_state == State::Done)
        m_state = State::Stopped;
    return false;
}

bool HttpReplyParser::fail(const QString &reason)
{
    m_state = State::Failed;
    m_error = reason;
    return false;
}

void HttpReplyParser::resetHead()
{
    // Gives the final response its own MaxHeadBytes allowance after an interim one.
    m_statusSeen = false;
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_headBytes = 0;
}
