// The guard in front of Qt's HTTP server and the server itself read the same requests out of the
// same bytes: the same byte streams go to a bare QHttpServer and to one behind the API's
// listener, whole and split at every byte. Streams the guard accepts are read the same way by
// both (every request's path, Host and body); streams it refuses never run the request hidden in
// them, though the bare server runs it. Then the API server itself: the hidden request of each
// refused shape never changes state, pipelined requests are each answered once.
#include "onecommandserver.h"

#include "api/cappedtcpserver.h"
#include "api/connectiongate.h"
#include "api/htwscommand.h"
#include "api/htwsserver.h"
#include "api/requestframer.h"
#include "tests/support/eventwait.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// One request as the server behind read it.
QByteArray seenText(const QByteArray &path, const QByteArray &host, const QByteArray &body)
{
    return path + " host=" + host + " body=" + body;
}

// A QHttpServer that answers every request with "ok" and notes what it read; behind the API's
// listener (guarded) or a plain QTcpServer.
class Rig
{
public:
    explicit Rig(bool guarded)
    {
        if (guarded) {
            m_guard = new CappedTcpServer(CappedTcpServer::Role::Http, &m_gate, &m_server);
            m_listener = m_guard;
        } else {
            m_listener = new QTcpServer(&m_server);
        }
        if (m_listener->listen(QHostAddress::LocalHost, 0))
            m_server.bind(m_listener);
        m_server.setMissingHandler(
            [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                seen << seenText(request.url().path(QUrl::FullyEncoded).toUtf8()
                        + (request.url().hasQuery() ? "?" + request.url().query().toUtf8() : ""),
                    request.value("host"), request.body());
                responder.socket()->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                // The guard hands on the next request once this one is answered.
                if (m_guard)
                    m_guard->answerWritten(responder.socket());
            });
    }
    quint16 port() const { return m_listener->serverPort(); }

    // Sends stream on a new connection, the first split bytes first (once the server side has
    // taken them), then the rest; waits until enough() holds or the connection closed. Returns
    // whether it closed.
    bool send(const QByteArray &stream, qsizetype split, const std::function<bool()> &enough)
    {
        seen.clear();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port());
        if (!client.waitForConnected(5000))
            return false;
        client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QPointer<QTcpSocket> side;
        int signalled = 0;
        EventWait::until([&] {
            for (QTcpSocket *socket : m_listener->findChildren<QTcpSocket *>())
                if (socket->peerPort() == client.localPort())
                    side = socket;
            return !side.isNull();
        });
        if (side)
            QObject::connect(side, &QTcpSocket::readyRead, side, [&signalled] { ++signalled; });
        QByteArray received;
        const auto closed = [&] {
            received += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        };
        if (split > 0 && split < stream.size()) {
            client.write(stream.first(split));
            EventWait::until([&] { return closed() || signalled > 0 || side.isNull(); });
        }
        client.write(split > 0 && split < stream.size() ? stream.sliced(split) : stream);
        EventWait::until([&] { return closed() || enough(); });
        const bool ended = closed();
        client.abort();
        EventWait::until([&] { return side.isNull(); }, 2000);
        return ended;
    }

    QList<QByteArray> seen;
    ConnectionGate m_gate;

private:
    QHttpServer m_server;
    QTcpServer *m_listener = nullptr;
    CappedTcpServer *m_guard = nullptr;
};

const QByteArray hidden = "GET /hidden HTTP/1.1\r\nHost: h\r\n\r\n";
const QByteArray chunkedHead = "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

// What the rig notes for a target, as Qt's server reads its bytes into a URL.
QByteArray readTarget(const QByteArray &target)
{
    const QUrl url = QUrl::fromEncoded(target);
    return url.path(QUrl::FullyEncoded).toUtf8()
        + (url.hasQuery() ? "?" + url.query().toUtf8() : "");
}

QByteArray withLength(const QByteArray &head, const QByteArray &body)
{
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Shapes that Qt's server reads otherwise than the plain reading: each hides the request
// `behind` where the bare server runs it.
QList<QPair<QByteArray, QByteArray>> hostileShapes(const QByteArray &behind)
{
    QList<QPair<QByteArray, QByteArray>> shapes;
    const QByteArray post = "POST /first HTTP/1.1\r\nHost: h\r\n";
    const QList<QPair<QByteArray, QByteArray>> names {{"a blank before the colon", "X-A : b"},
        {"a blank inside", "X A: b"}, {"parentheses", "X(A): b"},
        {"a NUL", QByteArray("X-\0A: b", 7)}, {"a DEL", "X-\x7f: b"},
        {"a Latin-1 byte", "X-\xe9: b"}, {"Host and a blank", "Host : h"}};
    // The server drops every header of such a head, the length included: the body runs.
    for (const auto &[what, line] : names)
        shapes << qMakePair("a header name with " + what, withLength(post + line + "\r\n", behind));
    shapes << qMakePair(QByteArray("a length list"),
        post + "Content-Length: " + QByteArray::number(behind.size()) + ", "
            + QByteArray::number(behind.size()) + "\r\n\r\n" + behind);
    shapes << qMakePair(QByteArray("a chunk-size line ending in a bare line feed"),
        chunkedHead + "40\nZ\r\n\r\n" + behind);
    shapes << qMakePair(QByteArray("trailer lines after the last chunk"),
        chunkedHead + "1\r\na\r\n0\r\nXX" + behind);
    // Qt takes a chunk size it cannot read as the last chunk; what follows is the next request.
    shapes << qMakePair(
        QByteArray("an unreadable chunk size"), chunkedHead + "5x\r\n\r\n" + behind);
    shapes << qMakePair(
        QByteArray("a negative chunk size"), chunkedHead + "-5\r\nhello\r\n0\r\n\r\n" + behind);
    // The rest refuse the request itself.
    QByteArray target = behind.first(behind.indexOf(' ', 4));
    shapes << qMakePair(QByteArray("an empty Host"), target + " HTTP/1.1\r\nHost:\r\n\r\n");
    shapes << qMakePair(QByteArray("a Host of blanks"), target + " HTTP/1.1\r\nHost:  \r\n\r\n");
    shapes << qMakePair(QByteArray("two versions"), target + " HTTP/1.1 HTTP/1.0\r\n\r\n");
    shapes << qMakePair(QByteArray("HTTP/2.0"), target + " HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n");
    shapes << qMakePair(QByteArray("HTTP/1.2"), target + " HTTP/1.2\r\nHost: 127.0.0.1\r\n\r\n");
    shapes << qMakePair(
        QByteArray("a stray token"), target + " HTTP/1.1 x\r\nHost: 127.0.0.1\r\n\r\n");
    shapes << qMakePair(QByteArray("two blanks"),
        target.replace(' ', "  ")
            + " HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n\r\n");
    return shapes;
}

// A command that changes state: counts its calls.
class ChangeState : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    int calls = 0;
    QMap<QString, QString> lastArgs;
    bool processCommand(Referrer, QJsonObject &, QMap<QString, QString> &args) override
    {
        ++calls;
        lastArgs = args;
        return true;
    }
};

using StateServer = OneCommandServer<ChangeState>;

// Answers "HTTP/1.1 200" read on a connection until count came or it closed.
int answersTo(quint16 port, const QList<QByteArray> &parts, int count)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(5000))
        return -1;
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray received;
    for (const QByteArray &part : parts) {
        client.write(part);
        EventWait::until([&] { return client.bytesToWrite() == 0; });
    }
    // Thousands of answers take seconds in a sanitizer build on a loaded machine.
    EventWait::until(
        [&] {
            received += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState
                || received.count("HTTP/1.1 200") >= count;
        },
        60'000);
    return int(received.count("HTTP/1.1 200"));
}

} // namespace

class TestHttpFraming : public QObject
{
    Q_OBJECT
private slots:
    void sameRequestsAsTheServer_data();
    void sameRequestsAsTheServer();
    void hiddenRequestsNeverRun_data();
    void hiddenRequestsNeverRun();
    void hiddenStateChangeNeverRuns_data();
    void hiddenStateChangeNeverRuns();
    void pipelinedRequestsAnsweredOnce();
    void pipelinedPairSplitAtEveryByte();
    void rawUtf8TargetReachesTheCommand();
};

void TestHttpFraming::sameRequestsAsTheServer_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("expected");
    const QByteArray getA = "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n";
    const QByteArray getB = "GET /b HTTP/1.1\r\nHost: other\r\nAccept: */*\r\n\r\n";
    const QByteArray a = seenText("/a?x=1", "h", "");
    const QByteArray b = seenText("/b", "other", "");
    QTest::newRow("two GETs") << getA + getB << QList<QByteArray> {a, b};
    QTest::newRow("a body by its length between")
        << getA + withLength("POST /p HTTP/1.1\r\nHost: h\r\n", getB) + getB
        << QList<QByteArray> {a, seenText("/p", "h", getB), b};
    QTest::newRow("the same length twice")
        << "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc" + getB
        << QList<QByteArray> {seenText("/p", "h", "abc"), b};
    QTest::newRow("chunks with extensions, then a request")
        << chunkedHead + "3\r\nabc\r\n2;x=y\r\nde\r\nA\r\n0123456789\r\n0\r\n\r\n" + getB
        << QList<QByteArray> {seenText("/c", "h", "abcde0123456789"), b};
    QTest::newRow("one-byte chunks, then a request")
        << chunkedHead + "1\r\na\r\n1\r\nb\r\n1\r\nc\r\n0\r\n\r\n" + getA
        << QList<QByteArray> {seenText("/c", "h", "abc"), a};
    QTest::newRow("gzip, chunked")
        << "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
           "2\r\nab\r\n0\r\n\r\n"
            + getB
        << QList<QByteArray> {seenText("/c", "h", "ab"), b};
    QTest::newRow("blank lines between requests")
        << getA + "\r\n\r\n" + getB << QList<QByteArray> {a, b};
    QTest::newRow("bare line feeds in heads")
        << "GET /a?x=1 HTTP/1.1\nHost: h\n\n" + getB << QList<QByteArray> {a, b};
    QTest::newRow("HTTP/1.0 without Host")
        << "GET /z HTTP/1.0\r\n\r\n" + getB << QList<QByteArray> {seenText("/z", "", ""), b};
    const QByteArray russian
        = "/addedfannotation?text=\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
    QTest::newRow("raw UTF-8 in the target") << "GET " + russian + " HTTP/1.1\r\nHost: h\r\n\r\n"
            + getB << QList<QByteArray> {seenText(russian, "h", ""), b};
    QByteArray high = "/t\x80?q=";
    for (int byte = 0x81; byte <= 0xff; ++byte)
        high += char(byte);
    QTest::newRow("bytes 0x80-0xFF in the target") << "GET " + high + " HTTP/1.1\r\nHost: h\r\n\r\n"
            + getB << QList<QByteArray> {seenText(readTarget(high), "h", ""), b};
    QByteArray control("/t?q=\x00", 6);
    for (int byte = 0x01; byte < 0x20; ++byte)
        if (byte != '\n')
            control += char(byte);
    control += "\x7f";
    QTest::newRow("control characters in the target")
        << "GET " + control + " HTTP/1.1\r\nHost: h\r\n\r\n" + getB
        << QList<QByteArray> {seenText(readTarget(control), "h", ""), b};
    QTest::newRow("chunk extensions of every shape") << chunkedHead
            + QByteArray("5;ext\r\nabcde\r\n1;a=b\r\nf\r\n1 ;x\r\ng\r\n1;\"q\"\r\nh\r\n"
                         "1\t;\tx\r\ni\r\n1;x\x01\x00\x7f\xe9\r\nj\r\n1;x\ny\r\nk\r\n"
                         "1;x\r\r\nl\r\n0;last\r\n\r\n",
                94)
            + getB << QList<QByteArray> {seenText("/c", "h", "abcdefghijkl"), b};
    QTest::newRow("chunk sizes with white space, a sign and 0x") << chunkedHead
            + " 1 \r\na\r\n+1\r\nb\r\n0x1\r\nc\r\n01\r\nd\r\n\n\v1\r\ne\r\n0\r\n\r\n"
            + getB << QList<QByteArray> {seenText("/c", "h", "abcde"), b};
    QTest::newRow("a header value with blanks and Latin-1")
        << "GET /a?x=1 HTTP/1.1\r\nHost:  h \r\nUser-Agent: caf\xe9 \t 1\r\n\r\n" + getB
        << QList<QByteArray> {a, b};
}

// Every stream the guard accepts is read the same way by the bare server and by the server
// behind the guard, however the bytes are split: the same requests, paths, Hosts and bodies.
void TestHttpFraming::sameRequestsAsTheServer()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, expected);
    RequestFramer framer(CappedTcpServer::MaxHeadBytes);
    QVERIFY(framer.feed(stream));
    QCOMPARE(framer.headsCompleted(), expected.size());
    Rig bare(false);
    Rig guarded(true);
    for (qsizetype split = 0; split < stream.size(); ++split) {
        for (Rig *rig : {&bare, &guarded}) {
            const bool closed
                = rig->send(stream, split, [&] { return rig->seen.size() >= expected.size(); });
            QVERIFY2(!closed && rig->seen == expected,
                qPrintable(QStringLiteral("%1 split at %2: %3")
                               .arg(rig == &bare ? "bare" : "guarded")
                               .arg(split)
                               .arg(QString::fromLatin1(rig->seen.join(" | ")))));
        }
    }
    QCOMPARE(guarded.m_gate.refusals(ConnectionGate::Refusal::MalformedRequest), 0);
}

void TestHttpFraming::hiddenRequestsNeverRun_data()
{
    QTest::addColumn<QByteArray>("stream");
    for (const auto &[name, stream] : hostileShapes(hidden))
        QTest::newRow(name.constData()) << stream;
}

// The bare server runs the request hidden in each shape; behind the guard the shape is refused,
// whole or split at any byte, and the hidden request never runs.
void TestHttpFraming::hiddenRequestsNeverRun()
{
    QFETCH(QByteArray, stream);
    RequestFramer framer(CappedTcpServer::MaxHeadBytes);
    QVERIFY(!framer.feed(stream));
    QCOMPARE(framer.refusalStatus(), 400);

    Rig bare(false);
    const auto ranHidden = [&bare] {
        return std::any_of(bare.seen.cbegin(), bare.seen.cend(),
            [](const QByteArray &seen) { return seen.startsWith("/hidden "); });
    };
    bare.send(stream, 0, ranHidden);
    QVERIFY2(ranHidden(), qPrintable(QString::fromLatin1(bare.seen.join(" | "))));

    Rig guarded(true);
    for (qsizetype split = 0; split < stream.size(); ++split) {
        QVERIFY(guarded.send(stream, split, [] { return false; }));
        QVERIFY2(guarded.seen.isEmpty(),
            qPrintable(QString::number(split) + ": " + guarded.seen.join(" | ")));
    }
    QVERIFY(guarded.m_gate.refusals(ConnectionGate::Refusal::MalformedRequest) > 0);
}

void TestHttpFraming::hiddenStateChangeNeverRuns_data()
{
    QTest::addColumn<QByteArray>("stream");
    for (const auto &[name, stream] :
        hostileShapes("GET /changestate?value=777 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        QTest::newRow(name.constData()) << stream;
}

// The API server itself: behind each shape a request that changes state; it never runs, and
// the connection is answered 400 and closed.
void TestHttpFraming::hiddenStateChangeNeverRuns()
{
    QFETCH(QByteArray, stream);
    QTemporaryDir web;
    StateServer server(web.path());
    QVERIFY(server.isListeningHttp());
    server.start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(server.portHTTP()));
    QVERIFY(client.waitForConnected(5000));
    client.write(stream);
    QByteArray received;
    QVERIFY(EventWait::until([&] {
        received += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    }));
    QVERIFY2(received.startsWith("HTTP/1.1 400"), received.constData());
    QCOMPARE(server.command->calls, 0);
}

// Qt's server reads one request per signal and signals again for the rest: each byte is still
// checked once, and every request is answered.
void TestHttpFraming::pipelinedRequestsAnsweredOnce()
{
    QTemporaryDir web;
    StateServer server(web.path());
    server.start();
    const QByteArray get = "GET /changestate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QByteArray all;
    for (int i = 0; i < 5000; ++i)
        all += get;
    QCOMPARE(answersTo(quint16(server.portHTTP()), {all}, 5000), 5000);
    QCOMPARE(server.command->calls, 5000);
    QCOMPARE(server.gate().refusals(ConnectionGate::Refusal::MalformedRequest), 0);
}

// A GET and a chunked POST behind it, split at every byte: both answered each time.
void TestHttpFraming::pipelinedPairSplitAtEveryByte()
{
    QTemporaryDir web;
    StateServer server(web.path());
    server.start();
    const QByteArray pair = "GET /changestate?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            "POST /changestate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n";
    for (qsizetype split = 1; split < pair.size(); ++split) {
        const int answers
            = answersTo(quint16(server.portHTTP()), {pair.first(split), pair.sliced(split)}, 2);
        QVERIFY2(answers == 2,
            qPrintable(QStringLiteral("split at %1: %2 answers").arg(split).arg(answers)));
    }
    QCOMPARE(server.command->calls, 2 * int(pair.size() - 1));
    QCOMPARE(server.gate().refusals(ConnectionGate::Refusal::MalformedRequest), 0);
}

// Raw UTF-8 in a request's target (curl sends it so) reaches the command as its text.
void TestHttpFraming::rawUtf8TargetReachesTheCommand()
{
    QTemporaryDir web;
    StateServer server(web.path());
    server.start();
    const QString text = QStringLiteral("Привет");
    const QByteArray get
        = "GET /changestate?text=" + text.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QCOMPARE(answersTo(quint16(server.portHTTP()), {get}, 1), 1);
    QCOMPARE(server.command->calls, 1);
    QCOMPARE(server.command->lastArgs.value("text"), text);
}

QTEST_MAIN(TestHttpFraming)
#include "tst_httpframing.moc"
