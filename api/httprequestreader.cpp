/*
 * Turns one connection's byte stream into HttpRequest values. read finds the end of the head step
 * by step through headEnd and checks it against the head limit. It then hands the head to
 * parseHead, which checks the request line, target and headers and fixes the body length from
 * Content-Length. Finally read waits until that many body bytes are buffered. The state kept
 * between calls (m_lineStart, m_headStart, m_inBody, m_bodyLength) requires the caller to pass the
 * same buffer each time, only appended to. A refusal is sticky: m_refused makes every later read
 * return Refused.
 */
#include "api/httprequestreader.h"

#include "api/httptoken.h"

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// The end of the head: the index just past its blank line, or -1. Lines may end in CRLF or LF;
// blank lines before the request line are skipped as RFC 9112 allows. The scan resumes where the
// last call stopped, so a head arriving byte by byte costs no more than one arriving whole.
qsizetype HttpRequestReader::headEnd(const QByteArray &buffer)
{
    // m_lineStart 0 marks a new head. If only CR/LF bytes have come so far, -1 is returned with
    // m_lineStart still 0, so the skip runs again on the next call.
    if (m_lineStart == 0) {
        m_headStart = 0;
        while (m_headStart < buffer.size()
            && (buffer[m_headStart] == '\r' || buffer[m_headStart] == '\n'))
            ++m_headStart;
        if (m_headStart == buffer.size())
            return -1;
        m_lineStart = m_headStart;
    }
    while (true) {
        const qsizetype newline = buffer.indexOf('\n', m_lineStart);
        if (newline < 0)
            return -1;
        // The length leaves out a trailing CR. For "GET / HTTP/1.1\r\n\r\n", the second newline is
        // at 17 and its line starts at 16 with a CR, so the length is 0 and 18 is returned.
        const qsizetype lineLength = newline - m_lineStart
            - (newline > m_lineStart && buffer[newline - 1] == '\r' ? 1 : 0);
        // A blank line ends the head only after the request line has been seen.
        if (lineLength == 0 && m_lineStart > m_headStart)
            return newline + 1;
        // Keeping this position lets the next call resume the scan here instead of starting over.
        m_lineStart = newline + 1;
    }
}

HttpRequestReader::HttpRequestReader(qint64 maxHeadBytes, qint64 maxBodyBytes)
    : m_maxHeadBytes(maxHeadBytes)
    , m_maxBodyBytes(maxBodyBytes)
{ }

QByteArray HttpRequestReader::refusalReason() const
{
    // These are the reason phrases for every status that refuse is called with; any other code
    // gets "Error".
    switch (m_status) {
    case 400:
        return "Bad Request";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

HttpRequestReader::Outcome HttpRequestReader::refuse(int status, const QString &text)
{
    m_refused = true;
    m_status = status;
    m_text = text;
    return Outcome::Refused;
}

QString HttpRequestReader::decodedPath(const QByteArray &target)
{
    // The query is cut off before decoding, so "%3F" inside the path stays part of it;
    // "/a%20b?x=1" gives "/a b".
    const qsizetype question = target.indexOf('?');
    return QString::fromUtf8(
        QByteArray::fromPercentEncoding(question < 0 ? target : target.left(question)));
}

HttpRequestReader::Outcome HttpRequestReader::read(QByteArray &buffer)
{
    if (m_refused)
        return Outcome::Refused;
    if (!m_inBody) {
        const qsizetype end = headEnd(buffer);
        const qsizetype start = m_headStart;
        if (end < 0) {
            // Before an end is found, the whole buffer counts against the limit, so a head that
            // never ends cannot grow without bound.
            if (buffer.size() > m_maxHeadBytes)
                return refuse(431,
                    QStringLiteral("The request head is longer than %1 bytes").arg(m_maxHeadBytes));
            return Outcome::NeedMore;
        }
        // Once the end is found, only the request line through the blank line counts; the skipped
        // leading blank lines do not.
        if (end - start > m_maxHeadBytes)
            return refuse(431,
                QStringLiteral("The request head is longer than %1 bytes").arg(m_maxHeadBytes));
        const Outcome head = parseHead(buffer.mid(start, end - start));
        if (head == Outcome::Refused)
            return head;
        // This also removes the skipped leading blank lines. The scan state is reset because the
        // next head starts at index 0 of what remains.
        buffer.remove(0, end);
        m_lineStart = 0;
        m_headStart = 0;
        m_inBody = true;
    }
    // m_inBody stays true through NeedMore, so the next call skips straight to the body. A zero
    // length gives Ready at once.
    if (buffer.size() < m_bodyLength)
        return Outcome::NeedMore;
    m_request.body = buffer.left(m_bodyLength);
    buffer.remove(0, m_bodyLength);
    m_inBody = false;
    return Outcome::Ready;
}

HttpRequestReader::Outcome HttpRequestReader::parseHead(const QByteArray &head)
{
    // The reset keeps fields of the previous request from carrying over; without a Content-Length
    // the body length stays 0.
    m_request = HttpRequest();
    m_bodyLength = 0;
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // Removes the empty elements left by the final blank line and the split.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return refuse(400, QStringLiteral("The request line is missing"));

    // Splitting on single spaces means a doubled space yields an empty part, and the request is
    // refused.
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !HttpToken::is(parts[0]) || parts[1].isEmpty())
        return refuse(400, QStringLiteral("The request line is not \"METHOD target HTTP/x.y\""));
    const QByteArray &version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // A version shaped like HTTP/d.d, such as "HTTP/2.0", gets 505; any other shape gets 400.
        if (version.size() == 8 && version.startsWith("HTTP/") && isDigit(version[5])
            && version[6] == '.' && isDigit(version[7]))
            return refuse(505, QStringLiteral("Only HTTP/1.0 and HTTP/1.1 are spoken here"));
        return refuse(400, QStringLiteral("The request line is not \"METHOD target HTTP/x.y\""));
    }
    QByteArray target = parts[1];
    // Blanks and control bytes are checked before any absolute-form cut, so they are refused
    // wherever they appear in the target.
    for (char c : target)
        if (uchar(c) <= 0x20 || uchar(c) == 0x7f)
            return refuse(400, QStringLiteral("The request target holds control characters"));
    // An absolute-form target (as proxies send) is cut to its path and query.
    if (target.startsWith("http://") || target.startsWith("https://")) {
        const qsizetype pathStart = target.indexOf('/', target.indexOf("//") + 2);
        const qsizetype queryStart = target.indexOf('?');
        if (pathStart < 0 || (queryStart >= 0 && queryStart < pathStart))
            target = '/' + (queryStart >= 0 ? target.mid(queryStart) : QByteArray());
        else
            target = target.mid(pathStart);
    }
    if (!target.startsWith('/'))
        return refuse(400, QStringLiteral("The request target is not a path"));

    m_request.method = parts[0];
    m_request.version = version;
    m_request.rawPath = target;
    m_request.path = decodedPath(target);

    bool hasLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refuse(400, QStringLiteral("Folded header lines are not accepted"));
        const qsizetype colon = line.indexOf(':');
        // A missing colon or one at index 0 gives an empty name, and a blank before the colon
        // makes the name fail the token check; both are refused.
        const QByteArray name = colon > 0 ? line.left(colon) : QByteArray();
        if (!HttpToken::is(name))
            return refuse(400, QStringLiteral("A header line has no valid name"));
        const QByteArray value = line.mid(colon + 1).trimmed();
        m_request.headers.append({name, value});
        // Any Transfer-Encoding value is refused, since the body could then not be framed by
        // Content-Length alone.
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            return refuse(411,
                QStringLiteral("Bodies with a Transfer-Encoding are not accepted; send "
                               "Content-Length"));
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // At most 18 digits keeps toLongLong within qint64, whose maximum has 19 digits.
            bool ok = value.size() <= 18 && !value.isEmpty();
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            if (!ok)
                return refuse(400, QStringLiteral("Content-Length is not a number"));
            const qint64 length = value.toLongLong();
            // A repeated Content-Length with the same value is accepted.
            if (hasLength && length != m_bodyLength)
                return refuse(400, QStringLiteral("Content-Length is given twice, differently"));
            hasLength = true;
            m_bodyLength = length;
        }
    }
    // This check runs after all headers are read, before any body byte is taken from the buffer.
    if (m_bodyLength > m_maxBodyBytes)
        return refuse(
            413, QStringLiteral("The request body is larger than %1 bytes").arg(m_maxBodyBytes));
    return Outcome::Ready;
}
