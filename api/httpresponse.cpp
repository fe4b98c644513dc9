/*
 * Collects one answer's status, headers and body while the request is handled, then renders them.
 * Once write completes the response, every setter and write does nothing. toBytes rewrites the
 * framing headers so they match the real body and whether the connection closes.
 */
#include "api/httpresponse.h"

namespace {

QByteArray singleLine(QByteArray text)
{
    // CR and LF are removed, not replaced, so "a\r\nb" becomes "ab".
    text.replace('\r', QByteArray()).replace('\n', QByteArray());
    return text;
}

} // namespace

void HttpResponse::setStatus(int code, const QByteArray &reason)
{
    if (m_complete)
        return;
    m_status = code;
    m_reason = singleLine(reason);
}

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    if (m_complete)
        return;
    const QByteArray cleanName = singleLine(name).trimmed();
    // A colon would end the name early on the wire, so such names are dropped without notice, as
    // are empty ones.
    if (cleanName.isEmpty() || cleanName.contains(':'))
        return;
    const QByteArray cleanValue = singleLine(value).trimmed();
    // Replacing keeps the header's first position and the spelling of its name as first set.
    for (auto &pair : m_headers) {
        if (pair.first.compare(cleanName, Qt::CaseInsensitive) == 0) {
            pair.second = cleanValue;
            return;
        }
    }
    m_headers.append({cleanName, cleanValue});
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &pair : m_headers)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    return {};
}

void HttpResponse::write(const QByteArray &data, bool lastPart)
{
    if (m_complete)
        return;
    m_body += data;
    // Writes keep adding to the body until one passes lastPart true.
    m_complete = lastPart;
}

QByteArray HttpResponse::toBytes(bool withBody, bool closing) const
{
    QByteArray bytes;
    bytes.reserve(m_body.size() + 256);
    bytes += "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + m_reason + "\r\n";
    bool lengthWritten = false;
    for (const auto &pair : m_headers) {
        // A handler's own Content-Length could disagree with the body and break the framing of
        // the connection's next answer.
        if (pair.first.compare("content-length", Qt::CaseInsensitive) == 0) {
            // The handler's header keeps its place and spelling, but its value becomes the real
            // body size. This also holds when withBody is false, so HEAD gets the length a GET
            // would carry.
            bytes += pair.first + ": " + QByteArray::number(m_body.size()) + "\r\n";
            lengthWritten = true;
            continue;
        }
        if (closing
            && (pair.first.compare("connection", Qt::CaseInsensitive) == 0
                || pair.first.compare("keep-alive", Qt::CaseInsensitive) == 0))
            continue;
        bytes += pair.first + ": " + pair.second + "\r\n";
    }
    // When the handler set no length, it is added after its headers.
    if (!lengthWritten)
        bytes += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    if (closing)
        bytes += "Connection: close\r\n";
    bytes += "\r\n";
    if (withBody)
        bytes += m_body;
    return bytes;
}
