#include "api/requestframer.h"

#include "api/httptoken.h"
#include "foundation/hexdigit.h"

#include <QList>

namespace {

// Longest chunk-size line (the size and its extensions).
constexpr qsizetype MaxChunkLineBytes = 4096;
// Longest chunk size in hexadecimal digits (Qt reads it as a long).
constexpr qsizetype MaxChunkSizeDigits = 15;

QByteArrayView withoutCr(QByteArrayView line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

bool isDigits(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Visible characters, blanks and bytes above ASCII: no control character (a carriage return
// or a NUL included), no DEL.
bool isFieldText(QByteArrayView text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            return false;
    }
    return true;
}

// What is wrong with a request line, or an empty text for "METHOD SP target SP HTTP/1.x": the
// one form that Qt's server splits the same way (it skips runs of blanks and reads only the
// first word after the target). The target is every byte up to the next blank, as Qt reads it:
// bytes above ASCII (raw UTF-8) and control characters included.
QString requestLineFault(QByteArrayView line, QByteArrayView *method, QByteArrayView *version)
{
    const qsizetype first = line.indexOf(' ');
    if (first < 0)
        return QStringLiteral("The request line is not a method, a target and an HTTP version");
    *method = line.first(first);
    if (!HttpToken::is(*method))
        return QStringLiteral("The request method is not a token");
    const qsizetype second = line.indexOf(' ', first + 1);
    if (second == first + 1 || (second > 0 && line.sliced(second + 1).startsWith(' ')))
        return QStringLiteral("The request line has more than one space between its parts");
    if (second < 0)
        return QStringLiteral("The request line has no HTTP version");
    *version = line.sliced(second + 1);
    if (version->contains(' '))
        return QStringLiteral("The request line goes on after the HTTP version");
    if (*version != "HTTP/1.1" && *version != "HTTP/1.0")
        return QStringLiteral("The HTTP version is not HTTP/1.0 or HTTP/1.1");
    return {};
}

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A chunk size as Qt's server reads it from its size line: the text before the first ";" (the
// extensions, which it ignores whatever they hold), without surrounding white space, as a
// hexadecimal number with an optional sign and "0x". -1 for a size it cannot read (which it
// takes as the last chunk) or a negative one, and for sizes beyond MaxChunkSizeDigits.
qint64 chunkSizeOf(QByteArrayView line)
{
    const qsizetype extension = line.indexOf(';');
    QByteArrayView size = extension >= 0 ? line.first(extension) : line;
    while (!size.isEmpty() && isAsciiSpace(size.front()))
        size = size.sliced(1);
    while (!size.isEmpty() && isAsciiSpace(size.back()))
        size.chop(1);
    bool negative = false;
    if (size.startsWith('+') || size.startsWith('-')) {
        negative = size.front() == '-';
        size = size.sliced(1);
    }
    if (size.startsWith("0x") || size.startsWith("0X"))
        size = size.sliced(2);
    if (size.isEmpty())
        return -1;
    qint64 value = 0;
    qsizetype digits = 0;
    for (char c : size) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return -1;
        if (value > 0 || digit > 0)
            ++digits;
        if (digits > MaxChunkSizeDigits)
            return -1;
        value = value * 16 + digit;
    }
    return negative && value != 0 ? -1 : value;
}

} // namespace

RequestFramer::Head RequestFramer::checkHead(QByteArrayView head)
{
    Head result;
    const auto refuse = [&result](int status, const QString &error) {
        result.status = status;
        result.error = error;
        return result;
    };
    QByteArrayView method;
    QByteArrayView version;
    bool requestLine = false;
    int lines = 0;
    int hosts = 0;
    bool emptyHost = false;
    bool hasLength = false;
    qint64 length = 0;
    int codings = 0;
    QByteArray lastCoding;
    bool closeAsked = false;
    bool keepAliveAsked = false;
    qsizetype at = 0;
    while (at < head.size()) {
        qsizetype end = head.indexOf('\n', at);
        if (end < 0)
            end = head.size();
        const QByteArrayView line = withoutCr(head.sliced(at, end - at));
        at = end + 1;
        if (!requestLine) {
            if (line.isEmpty())
                continue; // blank lines before a request line are ignored
            requestLine = true;
            const QString fault = requestLineFault(line, &method, &version);
            if (!fault.isEmpty())
                return refuse(400, fault);
            continue;
        }
        if (line.isEmpty())
            break;
        if (++lines > MaxHeaderLines)
            return refuse(431,
                QStringLiteral("The request has more than %1 header lines").arg(MaxHeaderLines));
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refuse(400, QStringLiteral("Folded header lines are not accepted"));
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return refuse(400, QStringLiteral("A header line has no name"));
        const QByteArrayView name = line.first(colon);
        if (!HttpToken::is(name))
            return refuse(400, QStringLiteral("A header name is not a token"));
        if (!isFieldText(line))
            return refuse(400, QStringLiteral("A header line holds a control character"));
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name.compare("host", Qt::CaseInsensitive) == 0) {
            ++hosts;
            emptyHost = value.isEmpty();
        } else if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            if (!isDigits(value))
                return refuse(400, QStringLiteral("Content-Length is not a number"));
            if (hasLength && value.toLongLong() != length)
                return refuse(
                    400, QStringLiteral("Content-Length is given more than once, differently"));
            hasLength = true;
            length = value.toLongLong();
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            for (const QByteArray &option : value.toByteArray().split(',')) {
                const QByteArray token = option.trimmed();
                closeAsked |= token.compare("close", Qt::CaseInsensitive) == 0;
                keepAliveAsked |= token.compare("keep-alive", Qt::CaseInsensitive) == 0;
            }
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            if (++codings > 1)
                return refuse(
                    400, QStringLiteral("Transfer-Encoding is given in more than one header"));
            for (const QByteArray &coding : value.toByteArray().split(',')) {
                if (!HttpToken::is(coding.trimmed()))
                    return refuse(400, QStringLiteral("A Transfer-Encoding is not a token"));
                lastCoding = coding.trimmed().toLower();
            }
        }
    }
    if (hosts > 1)
        return refuse(400, QStringLiteral("The request has more than one Host header"));
    if ((hosts == 0 || emptyHost) && version != "HTTP/1.0")
        return refuse(400,
            hosts == 0 ? QStringLiteral("The request has no Host header")
                       : QStringLiteral("The request has an empty Host header"));
    if (codings > 0 && hasLength)
        return refuse(
            400, QStringLiteral("Content-Length and Transfer-Encoding together are not accepted"));
    result.manner.http10 = version == "HTTP/1.0";
    result.manner.headOnly = method == "HEAD";
    result.manner.persistent = !closeAsked && (!result.manner.http10 || keepAliveAsked);
    if (codings > 0) {
        if (lastCoding != "chunked")
            return refuse(400, QStringLiteral("A Transfer-Encoding must end with chunked"));
        result.body = Head::Body::Chunked;
    } else if (hasLength && length > 0) {
        result.body = Head::Body::Length;
        result.length = length;
    }
    return result;
}

RequestFramer::RequestFramer(qsizetype maxHeadBytes)
    : m_maxHeadBytes(maxHeadBytes)
{ }

bool RequestFramer::refuse(int status, const QString &text)
{
    m_status = status;
    m_text = text;
    m_head.clear();
    return false;
}

qint64 RequestFramer::blindBytes() const
{
    return m_status == 0 && (m_state == State::Body || m_state == State::ChunkData) ? m_remaining
                                                                                    : 0;
}

void RequestFramer::skip(qint64 bytes)
{
    takeBody(qMin(bytes, blindBytes()));
}

void RequestFramer::takeBody(qint64 bytes)
{
    if (bytes <= 0)
        return;
    m_remaining -= bytes;
    if (m_remaining == 0) {
        m_ended += m_state == State::Body ? 1 : 0;
        m_state = m_state == State::Body ? State::Head : State::ChunkDataEnd;
        m_lineEndSeen = 0;
    }
}

bool RequestFramer::feed(QByteArrayView bytes, qsizetype *taken)
{
    if (taken)
        *taken = 0;
    if (refused())
        return false;
    const qint64 marks = m_heads + m_ended;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (taken && m_heads + m_ended != marks)
            break;
        if (m_state == State::Body || m_state == State::ChunkData) {
            const qint64 take = qMin<qint64>(m_remaining, bytes.size() - at);
            takeBody(take);
            at += take;
            continue;
        }
        if (m_state == State::ChunkDataEnd || m_state == State::LastChunkEnd) {
            // Exactly CRLF: Qt takes the two bytes after chunk data unread, and reads whatever
            // follows the last chunk as the next request.
            if (bytes[at] != (m_lineEndSeen == 0 ? '\r' : '\n'))
                return refuse(400,
                    m_state == State::ChunkDataEnd
                        ? QStringLiteral("A chunk's data does not end with CRLF")
                        : QStringLiteral("Trailer lines after the last chunk are not accepted"));
            ++at;
            if (++m_lineEndSeen == 2) {
                m_lineEndSeen = 0;
                m_ended += m_state == State::LastChunkEnd ? 1 : 0;
                m_state = m_state == State::ChunkDataEnd ? State::ChunkSize : State::Head;
            }
            continue;
        }
        // Line by line: the head, a chunk's size line.
        if (m_state == State::Head && m_head.isEmpty()) {
            while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n'))
                ++at;
            if (at == bytes.size())
                break;
        }
        const qsizetype end = bytes.indexOf('\n', at);
        const qsizetype take = (end < 0 ? bytes.size() : end + 1) - at;
        m_head.append(bytes.sliced(at, take));
        at += take;
        const qsizetype limit = m_state == State::ChunkSize ? MaxChunkLineBytes : m_maxHeadBytes;
        if (m_head.size() > limit) {
            if (m_state == State::ChunkSize)
                return refuse(400, QStringLiteral("A chunk size line is too long"));
            return refuse(
                431, QStringLiteral("The request head is longer than %1 bytes").arg(limit));
        }
        if (end < 0)
            break;
        if (m_state == State::ChunkSize && !isChunkSizeLineEnd())
            continue;
        if (!(m_state == State::ChunkSize ? chunkSizeLine() : headLine()))
            return false;
    }
    if (taken)
        *taken = at;
    return true;
}

bool RequestFramer::headLine()
{
    const QByteArrayView line
        = withoutCr(QByteArrayView(m_head).sliced(m_lineStart, m_head.size() - m_lineStart - 1));
    if (!line.isEmpty()) {
        // The first line of a head is the request line; the rest are counted as they come, so
        // a flood of lines is refused before the head ends.
        if (m_lineStart > 0 && ++m_lines > MaxHeaderLines)
            return refuse(431,
                QStringLiteral("The request has more than %1 header lines").arg(MaxHeaderLines));
        m_lineStart = m_head.size();
        return true;
    }
    m_lines = 0;
    m_lineStart = 0;
    const Head head = checkHead(m_head);
    m_head.clear();
    if (head.status != 0)
        return refuse(head.status, head.error);
    ++m_heads;
    m_lastManner = head.manner;
    if (head.body == Head::Body::Length) {
        m_state = State::Body;
        m_remaining = head.length;
    } else if (head.body == Head::Body::Chunked) {
        m_state = State::ChunkSize;
    } else {
        ++m_ended;
    }
    return true;
}

bool RequestFramer::isChunkSizeLineEnd() const
{
    // Qt ends a size line at the first CRLF that follows at least one byte of it; a bare line
    // feed, or a CRLF at the line's start, is part of the line.
    return m_head.size() >= 3 && m_head.endsWith("\r\n");
}

bool RequestFramer::chunkSizeLine()
{
    // When a chunk's data ends where a read ends, Qt reads the CRLF after it as the start of the
    // next size line: a line that begins with CRLF then reads as empty, the last chunk.
    if (m_head.startsWith("\r\n"))
        return refuse(400, QStringLiteral("A chunk size line begins with a line break"));
    const qint64 size = chunkSizeOf(QByteArrayView(m_head).chopped(2));
    m_head.clear();
    if (size < 0)
        return refuse(400,
            QStringLiteral("A chunk size is not a hexadecimal number of at most %1 digits")
                .arg(MaxChunkSizeDigits));
    m_lineEndSeen = 0;
    if (size == 0) {
        m_state = State::LastChunkEnd;
    } else {
        m_state = State::ChunkData;
        m_remaining = size;
        m_pieces += (size + ServerPieceBytes - 1) / ServerPieceBytes;
    }
    return true;
}
