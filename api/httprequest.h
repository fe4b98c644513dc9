#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// One HTTP request as the plain front end's connections read it: the method, the target as sent
// (path and query, still percent-encoded), the percent-decoded path, the header lines in order
// and the body. A plain value; any thread.
class HttpRequest
{
public:
    QByteArray method; // "GET", "POST", ...
    QByteArray version; // "HTTP/1.1" or "HTTP/1.0"
    QByteArray rawPath; // "/listDevices?node=1"; an absolute-form target is cut to this form
    QString path; // the path before "?", percent-decoded as UTF-8 ("/a b" for "/a%20b")
    QList<QPair<QByteArray, QByteArray>> headers; // names as sent, values trimmed
    QByteArray body;
    QHostAddress peerAddress;

    // The first header of that name (letter case ignored); empty when there is none.
    QByteArray header(const QByteArray &name) const;
    // Whether the connection ends after the answer: "Connection: close", or HTTP/1.0 without
    // "Connection: keep-alive".
    bool wantsClose() const;
};
