#include "api/requestframer.h"

#include <QList>

namespace {

// Longest chunk-size line (the size and its extensions).
constexpr qsizetype MaxChunkLineBytes = 4096;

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

} // namespace

RequestFramer::Head RequestFramer::checkHead(QByteArrayView head)
{
    Head result;
    const auto refuse = [&result](int status, const QString &error) {
        result.status = status;
        result.error = error;
        return result;
    };
    QByteArrayView version;
    bool requestLine = false;
    int lines = 0;
    int hosts = 0;
    bool hasLength = false;
    qint64 length = 0;
    bool hasCoding = false;
    QByteArray lastCoding;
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
            const qsizetype space = line.lastIndexOf(' ');
            version = space < 0 ? QByteArrayView() : line.sliced(space + 1).trimmed();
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
        const QByteArrayView name = colon > 0 ? line.first(colon).trimmed() : QByteArrayView();
        if (name.isEmpty())
            return refuse(400, QStringLiteral("A header line has no name"));
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name.compare("host", Qt::CaseInsensitive) == 0) {
            ++hosts;
        } else if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            for (const QByteArray &part : value.toByteArray().split(',')) {
                const QByteArray digits = part.trimmed();
                if (!isDigits(digits))
                    return refuse(400, QStringLiteral("Content-Length is not a number"));
                if (hasLength && digits.toLongLong() != length)
                    return refuse(
                        400, QStringLiteral("Content-Length is given more than once, differently"));
                hasLength = true;
                length = digits.toLongLong();
            }
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            hasCoding = true;
            for (const QByteArray &coding : value.toByteArray().split(','))
                if (!coding.trimmed().isEmpty())
                    lastCoding = coding.trimmed().toLower();
        }
    }
    if (hosts > 1)
        return refuse(400, QStringLiteral("The request has more than one Host header"));
    if (hosts == 0 && version != "HTTP/1.0")
        return refuse(400, QStringLiteral("The request has no Host header"));
    if (hasCoding && hasLength)
        return refuse(
            400, QStringLiteral("Content-Length and Transfer-Encoding together are not accepted"));
    if (hasCoding) {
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
    const qint64 take = qMin(bytes, blindBytes());
    m_remaining -= take;
    if (take > 0 && m_remaining == 0)
        m_state = m_state == State::Body ? State::Head : State::ChunkDataEnd;
}

bool RequestFramer::feed(QByteArrayView bytes)
{
    if (refused())
        return false;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (m_state == State::Body || m_state == State::ChunkData) {
            const qint64 take = qMin<qint64>(m_remaining, bytes.size() - at);
            at += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = m_state == State::Body ? State::Head : State::ChunkDataEnd;
            continue;
        }
        // Line by line: the head, a chunk's size line, its closing line break, the trailers.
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
        bool fine = true;
        switch (m_state) {
        case State::Head:
        case State::Trailers:
            fine = headLine();
            break;
        case State::ChunkSize:
            fine = chunkSizeLine();
            break;
        case State::ChunkDataEnd:
            if (!withoutCr(QByteArrayView(m_head).chopped(1)).isEmpty())
                return refuse(400, QStringLiteral("A chunk does not end with a line break"));
            m_head.clear();
            m_state = State::ChunkSize;
            break;
        case State::Body:
        case State::ChunkData:
            break;
        }
        if (!fine)
            return false;
    }
    return true;
}

bool RequestFramer::headLine()
{
    const QByteArrayView line
        = withoutCr(QByteArrayView(m_head).sliced(m_lineStart, m_head.size() - m_lineStart - 1));
    if (!line.isEmpty()) {
        // The first line of a head is the request line; the rest are counted as they come, so
        // a flood of lines is refused before the head ends.
        if ((m_lineStart > 0 || m_state == State::Trailers) && ++m_lines > MaxHeaderLines)
            return refuse(431,
                QStringLiteral("The request has more than %1 header lines").arg(MaxHeaderLines));
        m_lineStart = m_head.size();
        return true;
    }
    const bool trailers = m_state == State::Trailers;
    m_state = State::Head;
    m_lines = 0;
    m_lineStart = 0;
    if (trailers) {
        m_head.clear();
        return true;
    }
    const Head head = checkHead(m_head);
    m_head.clear();
    if (head.status != 0)
        return refuse(head.status, head.error);
    ++m_heads;
    if (head.body == Head::Body::Length) {
        m_state = State::Body;
        m_remaining = head.length;
    } else if (head.body == Head::Body::Chunked) {
        m_state = State::ChunkSize;
    }
    return true;
}

bool RequestFramer::chunkSizeLine()
{
    QByteArrayView line = withoutCr(QByteArrayView(m_head).chopped(1));
    const qsizetype extension = line.indexOf(';');
    if (extension >= 0)
        line = line.first(extension);
    line = line.trimmed();
    bool ok = !line.isEmpty() && line.size() <= 15;
    qint64 size = 0;
    for (char c : line) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        ok = ok && digit >= 0;
        size = size * 16 + qMax(digit, 0);
    }
    m_head.clear();
    if (!ok)
        return refuse(400, QStringLiteral("A chunk size is not a hexadecimal number"));
    if (size == 0) {
        m_state = State::Trailers;
        m_lines = 0;
        m_lineStart = 0;
    } else {
        m_state = State::ChunkData;
        m_remaining = size;
    }
    return true;
}
