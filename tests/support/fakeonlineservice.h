#pragma once

// A stand-in for the vendor's online service, for tests: an HTTP/1.1 server on 127.0.0.1 (port
// 0, so a free one) that answers the service's endpoints from what the test put in, records every
// request raw, and misbehaves on demand (stall, fail with a status, answer garbage, cut a reply
// off after some bytes, or close the connection). Point the program at it with
// OnlineService::setHosts({service.baseUrl(), service.baseUrl()}).
//
// Endpoints known so far (paths as the program sends them): the version check, the web-interface
// and resource-pack updates, the algorithm definitions, the recording check and upload, the
// accounts (login, registration, ping, pong) and the game list; any other path can be served
// with setRoute (a page for a web view, for instance). Add further endpoints the same way: a
// path and a handler over the parsed request.
//
// GUI thread of the test; one object per test case (or reset() between cases).

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>

struct FakeRequest
{
    QByteArray raw; // head and body as received
    QByteArray method;
    QByteArray target; // path and query as sent
    QString path;
    QUrlQuery query; // percent-decoded values
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

struct FakeReply
{
    enum class Mode {
        Normal, // status, headers and body
        Stall, // nothing at all: the connection stays open and silent
        Cut, // the head announces the whole body, cutBytes of it are sent, then the close
        Close, // the connection is closed without a reply
        // streamBytes bytes (body first, then filler) written as fast as the client reads,
        // generated on the way so the server holds little; with chunked, in chunked transfer
        // coding without a length
        Stream,
        // the head (announcing body plus 1 MiB), then one byte of the body and later filler
        // every trickleMs, for as long as the client listens
        Trickle,
    };
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/plain";
    Mode mode = Mode::Normal;
    qsizetype cutBytes = 0;
    qint64 streamBytes = 0;
    bool chunked = false;
    int trickleMs = 0;

    static FakeReply stream(qint64 bytes, const QByteArray &prefix = {}, bool chunked = false)
    {
        FakeReply reply;
        reply.mode = Mode::Stream;
        reply.body = prefix;
        reply.streamBytes = bytes;
        reply.chunked = chunked;
        return reply;
    }
    static FakeReply trickle(int everyMs, const QByteArray &prefix = {})
    {
        FakeReply reply;
        reply.mode = Mode::Trickle;
        reply.body = prefix;
        reply.trickleMs = everyMs;
        return reply;
    }

    static FakeReply ok(const QByteArray &body, const QByteArray &type = "text/plain")
    {
        FakeReply reply;
        reply.body = body;
        reply.contentType = type;
        return reply;
    }
    static FakeReply status404()
    {
        FakeReply reply;
        reply.status = 404;
        reply.body = "not found";
        return reply;
    }
};

class FakeOnlineService
{
public:
    using Handler = std::function<FakeReply(const FakeRequest &)>;

    static constexpr const char *VersionPath = "/downloads/version.php";
    static constexpr const char *WebUpdatePath = "/http-updates/http-updates.php";
    static constexpr const char *AlgorithmsPath = "/http-updates/coefs.php";

    FakeOnlineService()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(
                    socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>" without trailing "/".
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    QString url(const QString &path) const { return baseUrl() + path; }

    // --- What the endpoints answer ---
    void setRoute(const QString &path, Handler handler) { m_routes[path] = std::move(handler); }
    void setRoute(const QString &path, const FakeReply &reply)
    {
        m_routes[path] = [reply](const FakeRequest &) { return reply; };
    }
    void removeRoute(const QString &path) { m_routes.remove(path); }
    // The version check's JSON ("valid", "critical", "version", "date", "link", ...).
    void setVersion(const QJsonObject &info)
    {
        setRoute(QString::fromLatin1(VersionPath),
            FakeReply::ok(QJsonDocument(info).toJson(QJsonDocument::Compact), "application/json"));
    }
    // The web-interface archive (type empty) or a resource pack's archive.
    void setArchive(const QByteArray &zip, const QString &type = QString())
    {
        m_archives[type] = FakeReply::ok(zip, "application/zip");
        setRoute(QString::fromLatin1(WebUpdatePath), [this](const FakeRequest &request) {
            const QString type = request.query.queryItemValue(QStringLiteral("type"));
            return m_archives.value(type, FakeReply::ok(QByteArray()));
        });
    }
    void setArchiveReply(const FakeReply &reply, const QString &type = QString())
    {
        setArchive(QByteArray(), type);
        m_archives[type] = reply;
    }
    void setAlgorithms(const QByteArray &text)
    {
        setRoute(QString::fromLatin1(AlgorithmsPath), FakeReply::ok(text));
    }
    // --- Game list (account host): GET GameListPath + "?platform=" OS name ---
    static constexpr const char *GameListPath = "/gamerepo/";
    // The repository answers {"games": games} whatever the platform asked for (the request's
    // query "platform" shows what was asked).
    void setGameList(const QJsonArray &games)
    {
        const QJsonObject reply {{QStringLiteral("games"), games}};
        setRoute(QString::fromLatin1(GameListPath),
            FakeReply::ok(QJsonDocument(reply).toJson(QJsonDocument::Compact), "application/json"));
    }
    // --- Recording synchronisation: the check ("?action=check_these") and the upload
    // ("?action=upload_record") share one path and differ by the query's action ---
    static constexpr const char *RecordsPath = "/ajax.restore.php";
    void setRecords(Handler check, Handler upload)
    {
        setRoute(QString::fromLatin1(RecordsPath),
            [check = std::move(check), upload = std::move(upload)](const FakeRequest &request) {
                const QString action = request.query.queryItemValue(QStringLiteral("action"));
                if (action == QLatin1String("check_these"))
                    return check(request);
                if (action == QLatin1String("upload_record"))
                    return upload(request);
                return FakeReply::status404();
            });
    }
    void setRecords(const FakeReply &check, const FakeReply &upload)
    {
        setRecords([check](const FakeRequest &) { return check; },
            [upload](const FakeRequest &) { return upload; });
    }
    // The check's JSON: the items (GUID, "/", checksum) the service lacks and those it has.
    static FakeReply recordsCheckReply(const QStringList &unsynced, const QStringList &synced = {})
    {
        const QJsonObject object {
            {QStringLiteral("unsynced"), QJsonArray::fromStringList(unsynced)},
            {QStringLiteral("synced"), QJsonArray::fromStringList(synced)}};
        return FakeReply::ok(
            QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
    }
    // The upload's confirmation, written without spaces as the service does.
    static FakeReply recordsUploadGood()
    {
        return FakeReply::ok("{\"result\":true}", "application/json");
    }
    QList<FakeRequest> recordsRequests(const QString &action) const
    {
        QList<FakeRequest> found;
        for (const FakeRequest &request : requestsFor(QString::fromLatin1(RecordsPath)))
            if (request.query.queryItemValue(QStringLiteral("action")) == action)
                found.append(request);
        return found;
    }
    // A form body decoded as a web server decodes it, byte for byte: "+" is a blank, "%XX" the
    // byte XX, every other byte itself; fields split at "&", names from values at the first "=".
    // Null for a malformed body (a "%" without two hexadecimal digits, a field without "=", a
    // name twice), so that an encoder's slip shows instead of being papered over.
    static std::optional<QMap<QString, QByteArray>> decodeForm(const QByteArray &body)
    {
        const auto decode = [](const QByteArray &text) -> std::optional<QByteArray> {
            QByteArray out;
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char c = text.at(i);
                if (c == '+') {
                    out += ' ';
                } else if (c == '%') {
                    const QByteArray hex = text.mid(i + 1, 2);
                    if (hex.size() != 2 || !std::isxdigit(uchar(hex.at(0)))
                        || !std::isxdigit(uchar(hex.at(1))))
                        return std::nullopt;
                    out += QByteArray::fromHex(hex);
                    i += 2;
                } else {
                    out += c;
                }
            }
            return out;
        };
        QMap<QString, QByteArray> fields;
        if (body.isEmpty())
            return fields;
        for (const QByteArray &pair : body.split('&')) {
            const qsizetype equals = pair.indexOf('=');
            const auto name = decode(pair.left(equals));
            const auto value = decode(pair.mid(equals + 1));
            if (equals < 0 || !name || !value || fields.contains(QString::fromUtf8(*name)))
                return std::nullopt;
            fields.insert(QString::fromUtf8(*name), *value);
        }
        return fields;
    }
    // --- End of recording synchronisation ---

    // Every route answers this way from now on (stall, close, an error status, garbage).
    void setOverride(std::optional<FakeReply> reply) { m_override = std::move(reply); }
    void reset()
    {
        m_routes.clear();
        m_archives.clear();
        m_override.reset();
        requests.clear();
    }

    // --- Accounts: login, registration, ping and pong (account host) ---
    // One path; the query's "action" picks the operation. Login and registration are GET
    // requests that carry their values in the query, as the service reads them; a body is
    // ignored, so a client that sends them as a form fails here as it should.
    static constexpr const char *AccountPath = "/repo/ajax.php";

    struct Account
    {
        QString email; // compared ignoring case
        QString guid;
        QString nickname;
        QString name;
        QString password; // the service checks the token made from it
    };
    // The login token the service expects: MD5 hex of the MD5 hex of the password.
    static QString tokenOf(const QString &password)
    {
        const auto md5 = [](const QByteArray &bytes) {
            return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
        };
        return QString::fromLatin1(md5(md5(password.toUtf8())));
    }
    // The form fields of a request body, percent-decoded.
    static QMap<QString, QString> formFields(const FakeRequest &request)
    {
        QMap<QString, QString> fields;
        const QUrlQuery form(QString::fromLatin1(request.body));
        for (const auto &[key, value] : form.queryItems(QUrl::FullyDecoded))
            fields.insert(key, value);
        return fields;
    }
    // An account the service knows: login by its e-mail or guid with the token of its password.
    void addAccount(const Account &account)
    {
        m_accounts.append(account);
        serveAccounts();
    }
    // What one action ("login", "register", "ping", "pong") answers instead of the service's
    // own answer (a reply without "guid", garbage, a stall); nullopt restores it.
    void setAccountReply(const QString &action, std::optional<FakeReply> reply)
    {
        if (reply)
            m_accountReplies[action] = *reply;
        else
            m_accountReplies.remove(action);
        serveAccounts();
    }
    // Requests of one action, in order.
    QList<FakeRequest> accountRequests(const QString &action) const
    {
        QList<FakeRequest> found;
        for (const FakeRequest &request : requestsFor(QString::fromLatin1(AccountPath)))
            if (request.query.queryItemValue(QStringLiteral("action")) == action)
                found.append(request);
        return found;
    }
    // Login: {"result", "guid", "email", "nickname", "name"} for a known user and the right
    // token, else {"result": false, "error": "WRONG_LOGIN"}. Registration: a new account with the
    // guid "guid-<n>", or "EMAIL_EXISTS". Ping answers its query pairs, pong its form fields,
    // each as a JSON object.
    void serveAccounts()
    {
        setRoute(QString::fromLatin1(AccountPath), [this](const FakeRequest &request) {
            const QString action = request.query.queryItemValue(QStringLiteral("action"));
            if (m_accountReplies.contains(action))
                return m_accountReplies.value(action);
            const QMap<QString, QString> form = formFields(request);
            const auto json = [](const QJsonObject &object) {
                return FakeReply::ok(
                    QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
            };
            const auto accountJson = [](const Account &account) {
                return QJsonObject {{"result", true}, {"guid", account.guid},
                    {"email", account.email}, {"nickname", account.nickname},
                    {"name", account.name}};
            };
            const auto query = [&request](const char *key) {
                return request.query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
            };
            if (action == QLatin1String("login") && request.method == "GET") {
                for (const Account &account : std::as_const(m_accounts)) {
                    const QString user = query("user");
                    const bool named = user.compare(account.email, Qt::CaseInsensitive) == 0
                        || user.compare(account.guid, Qt::CaseInsensitive) == 0;
                    if (named && query("token") == tokenOf(account.password))
                        return json(accountJson(account));
                }
                return json({{"result", false}, {"error", "WRONG_LOGIN"}});
            }
            if (action == QLatin1String("register") && request.method == "GET") {
                if (query("email").isEmpty() || query("password").isEmpty())
                    return json({{"result", false}, {"error", "MISSING_FIELDS"}});
                const QString email = query("email");
                for (const Account &account : std::as_const(m_accounts))
                    if (account.email.compare(email, Qt::CaseInsensitive) == 0)
                        return json({{"result", false}, {"error", "EMAIL_EXISTS"}});
                const Account account {email, QStringLiteral("guid-%1").arg(m_accounts.size() + 1),
                    query("nickname"), query("name"), query("password")};
                m_accounts.append(account);
                return json(accountJson(account));
            }
            if (action == QLatin1String("ping")) {
                QJsonObject pairs;
                for (const auto &[key, value] : request.query.queryItems(QUrl::FullyDecoded))
                    pairs.insert(key, value);
                return json(pairs);
            }
            if (action == QLatin1String("pong") && request.method == "POST") {
                QJsonObject fields;
                for (auto it = form.cbegin(); it != form.cend(); ++it)
                    fields.insert(it.key(), it.value());
                return json(fields);
            }
            return FakeReply::status404();
        });
    }

    // --- What was asked ---
    QList<FakeRequest> requests;
    // Body bytes written by Stream and Trickle replies so far.
    qint64 streamedBytes = 0;
    QList<FakeRequest> requestsFor(const QString &path) const
    {
        QList<FakeRequest> found;
        for (const FakeRequest &request : requests)
            if (request.path == path)
                found.append(request);
        return found;
    }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
            FakeRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            const QUrl url(QString::fromLatin1(request.target));
            request.path = url.path();
            request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
            qsizetype length = 0;
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                request.headers[name] = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    length = request.headers[name].toLongLong();
            }
            if (buffer.size() < headEnd + 4 + length)
                return;
            request.body = buffer.mid(headEnd + 4, length);
            request.raw = buffer.left(headEnd + 4 + length);
            buffer.remove(0, headEnd + 4 + length);
            requests.append(request);

            FakeReply reply;
            if (m_override)
                reply = *m_override;
            else if (m_routes.contains(request.path))
                reply = m_routes.value(request.path)(request);
            else
                reply = FakeReply::status404();
            switch (reply.mode) {
            case FakeReply::Mode::Stall:
                continue;
            case FakeReply::Mode::Close:
                socket->disconnectFromHost();
                return;
            case FakeReply::Mode::Stream:
                startStream(socket, reply);
                return;
            case FakeReply::Mode::Trickle:
                startTrickle(socket, reply);
                return;
            case FakeReply::Mode::Normal:
            case FakeReply::Mode::Cut:
                break;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
            out += "Content-Type: " + reply.contentType + "\r\n";
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
            if (reply.mode == FakeReply::Mode::Cut) {
                socket->write(out + reply.body.left(reply.cutBytes));
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
            socket->write(out + reply.body);
        }
    }

    // Writes a Stream reply piece by piece as the socket drains, keeping little pending.
    void startStream(QTcpSocket *socket, const FakeReply &reply)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        if (reply.chunked)
            head += "Transfer-Encoding: chunked\r\n\r\n";
        else
            head += "Content-Length: " + QByteArray::number(reply.streamBytes) + "\r\n\r\n";
        socket->write(head);
        auto left = std::make_shared<qint64>(reply.streamBytes);
        auto prefix = std::make_shared<QByteArray>(reply.body);
        const bool chunked = reply.chunked;
        const auto pump = [this, socket, left, prefix, chunked] {
            constexpr qint64 Piece = 64 * 1024;
            while (*left > 0 && socket->bytesToWrite() < 4 * Piece
                && socket->state() == QAbstractSocket::ConnectedState) {
                QByteArray piece = prefix->left(Piece);
                prefix->remove(0, piece.size());
                const qint64 size = std::min(Piece, *left);
                if (piece.size() < size)
                    piece += QByteArray(size - piece.size(), 'x');
                piece.truncate(size);
                *left -= size;
                streamedBytes += size;
                if (chunked)
                    socket->write(QByteArray::number(size, 16) + "\r\n" + piece + "\r\n");
                else
                    socket->write(piece);
            }
            if (*left == 0 && chunked) {
                *left = -1;
                socket->write("0\r\n\r\n");
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    }
    // Sends the head, then one byte every trickleMs until the client goes.
    void startTrickle(QTcpSocket *socket, const FakeReply &reply)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size() + (1 << 20)) + "\r\n\r\n";
        socket->write(head);
        auto *timer = new QTimer(socket);
        auto prefix = std::make_shared<QByteArray>(reply.body);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, prefix] {
            const char byte = prefix->isEmpty() ? ' ' : prefix->at(0);
            if (!prefix->isEmpty())
                prefix->remove(0, 1);
            socket->write(&byte, 1);
            ++streamedBytes;
        });
        timer->start(reply.trickleMs);
    }

    QMap<QString, Handler> m_routes;
    QMap<QString, FakeReply> m_archives;
    std::optional<FakeReply> m_override;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Account> m_accounts; // the account endpoint's users
    QMap<QString, FakeReply> m_accountReplies; // per action
    QTcpServer m_server; // last: its sockets still signal while it is destroyed
};
