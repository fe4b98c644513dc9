// How the plain front end reads requests off a connection: heads and bodies framed safely, and
// everything it cannot frame refused with a status.
#include "api/httprequestreader.h"

#include <QTest>

// Tests HttpRequestReader through its read loop. Each test hands it a byte buffer, and read()
// answers in one of three ways: Ready, with the parsed request taken off the front of the buffer;
// NeedMore, when the bytes so far end mid-request; or Refused, with a status and a text.
// Data-driven rows check what a ready request holds (method, raw target, decoded path, body,
// whether the connection should close) and which status each input it cannot frame gets. Every
// reader is built with the same two limits, 1024 and 100, and the over-the-limit rows depend on
// them. The other tests cover pipelined requests in one buffer and a head arriving one byte at a
// time.
class TestHttpRequestReader : public QObject
{
    Q_OBJECT
private slots:
    void readsRequests_data();
    void readsRequests();
    void refuses_data();
    void refuses();
    void pipelinedRequestsComeOneByOne();
    void headArrivingByteByByte();
};

void TestHttpRequestReader::readsRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("rawPath");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("close");

    // rawPath keeps the query but path drops it, so "/status?pretty" gives the path "/status".
    QTest::newRow("get") << QByteArray("GET /status?pretty HTTP/1.1\r\nHost: x\r\n\r\n")
                         << QByteArray("GET") << QByteArray("/status?pretty") << "/status"
                         << QByteArray() << false;
    // The path is percent-decoded, but dot segments are not resolved: "%2e%2e" becomes ".." and
    // stays in "/a b/../c", while rawPath keeps the encoded bytes.
    QTest::newRow("percent-decoded path")
        << QByteArray("GET /a%20b/%2e%2e/c?q=%41 HTTP/1.1\r\n\r\n") << QByteArray("GET")
        << QByteArray("/a%20b/%2e%2e/c?q=%41") << "/a b/../c" << QByteArray() << false;
    QTest::newRow("post body") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
                               << QByteArray("POST") << QByteArray("/x") << "/x"
                               << QByteArray("hello") << false;
    QTest::newRow("bare line feeds") << QByteArray("GET /x HTTP/1.1\nA: b\n\n") << QByteArray("GET")
                                     << QByteArray("/x") << "/x" << QByteArray() << false;
    QTest::newRow("blank lines before")
        << QByteArray("\r\n\r\nGET /x HTTP/1.1\r\n\r\n") << QByteArray("GET") << QByteArray("/x")
        << "/x" << QByteArray() << false;
    // For an absolute-form target the scheme and authority are dropped, so rawPath starts at
    // "/hello" and keeps its query.
    QTest::newRow("absolute form")
        << QByteArray("GET http://127.0.0.1:80/hello?x=1 HTTP/1.1\r\n\r\n") << QByteArray("GET")
        << QByteArray("/hello?x=1") << "/hello" << QByteArray() << false;
    // A Connection list that contains Close makes wantsClose() true, even with Keep-Alive listed
    // first.
    QTest::newRow("connection close")
        << QByteArray("GET /x HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n\r\n")
        << QByteArray("GET") << QByteArray("/x") << "/x" << QByteArray() << true;
    // HTTP/1.0 closes by default; the next row shows that an explicit keep-alive turns this off.
    QTest::newRow("http/1.0") << QByteArray("GET /x HTTP/1.0\r\n\r\n") << QByteArray("GET")
                              << QByteArray("/x") << "/x" << QByteArray() << true;
    QTest::newRow("http/1.0 keep-alive")
        << QByteArray("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << QByteArray("GET")
        << QByteArray("/x") << "/x" << QByteArray() << false;
    // Two lengths with the same value are accepted even when the header names differ in case; only
    // differing values are refused.
    QTest::newRow("same length twice")
        << QByteArray("PUT /x HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nab")
        << QByteArray("PUT") << QByteArray("/x") << "/x" << QByteArray("ab") << false;
}

void TestHttpRequestReader::readsRequests()
{
    QFETCH(QByteArray, bytes);
    // The refusal rows are sized against these limits: a 2000-byte header line passes the first,
    // and a length of 101 passes the second.
    HttpRequestReader reader(1024, 100);
    QByteArray buffer = bytes;
    QCOMPARE(reader.read(buffer), HttpRequestReader::Outcome::Ready);
    QTEST(reader.request().method, "method");
    QTEST(reader.request().rawPath, "rawPath");
    QTEST(reader.request().path, "path");
    QTEST(reader.request().body, "body");
    QTEST(reader.request().wantsClose(), "close");
    // Ready consumes exactly the bytes of the request it returns, so a buffer holding one request
    // is left empty.
    QVERIFY(buffer.isEmpty());
}

void TestHttpRequestReader::refuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02 hello\r\n\r\n") << 400;
    QTest::newRow("nul in target") << QByteArray("GET /a\0b HTTP/1.1\r\n\r\n", 22) << 400;
    QTest::newRow("no version") << QByteArray("GET /x\r\n\r\n") << 400;
    QTest::newRow("two blanks") << QByteArray("GET  /x HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("not a path") << QByteArray("GET x HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("asterisk") << QByteArray("OPTIONS * HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("control char in target") << QByteArray("GET /a\x01 HTTP/1.1\r\n\r\n") << 400;
    // Any version other than 1.0 or 1.1 is refused with 505, not 400.
    QTest::newRow("http/2.0") << QByteArray("GET /x HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("header without colon") << QByteArray("GET /x HTTP/1.1\r\nHost\r\n\r\n") << 400;
    QTest::newRow("blank in header name")
        << QByteArray("GET /x HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc") << 400;
    QTest::newRow("folded header") << QByteArray("GET /x HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << 400;
    QTest::newRow("length not a number")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 3x\r\n\r\n") << 400;
    QTest::newRow("negative length")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 400;
    // A length too large for a 64-bit integer is refused as malformed (400) rather than as too
    // large (413).
    QTest::newRow("huge length") << QByteArray(
        "POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n")
                                 << 400;
    QTest::newRow("two lengths") << QByteArray(
        "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                 << 400;
    // Chunked bodies are refused with 411, even when a Content-Length is also given.
    QTest::newRow("chunked") << QByteArray(
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
                             << 411;
    QTest::newRow("chunked and length") << QByteArray(
        "POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc")
                                        << 411;
    QTest::newRow("body over the limit")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 101\r\n\r\n") << 413;
    // The head limit is enforced before the blank line arrives, so an endless head is refused
    // without waiting for its end.
    QTest::newRow("head over the limit, unfinished")
        << QByteArray("GET /x HTTP/1.1\r\nA: " + QByteArray(2000, 'a')) << 431;
    QTest::newRow("head over the limit, finished")
        << QByteArray("GET /x HTTP/1.1\r\nA: " + QByteArray(2000, 'a') + "\r\n\r\n") << 431;
}

void TestHttpRequestReader::refuses()
{
    QFETCH(QByteArray, bytes);
    HttpRequestReader reader(1024, 100);
    QByteArray buffer = bytes;
    QCOMPARE(reader.read(buffer), HttpRequestReader::Outcome::Refused);
    QTEST(reader.refusalStatus(), "status");
    QVERIFY(!reader.refusalText().isEmpty());
    // Refused for good: the rest of the stream cannot be framed any more.
    QByteArray next("GET /x HTTP/1.1\r\n\r\n");
    QCOMPARE(reader.read(next), HttpRequestReader::Outcome::Refused);
}

void TestHttpRequestReader::pipelinedRequestsComeOneByOne()
{
    HttpRequestReader reader(1024, 100);
    // Holds a POST with a 3-byte body, then a complete GET, then the start of a third request.
    QByteArray buffer(
        "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyzGET /b HTTP/1.1\r\n\r\nGET /c");
    QCOMPARE(reader.read(buffer), HttpRequestReader::Outcome::Ready);
    QCOMPARE(reader.request().path, "/a");
    QCOMPARE(reader.request().body, "xyz");
    QCOMPARE(reader.read(buffer), HttpRequestReader::Outcome::Ready);
    QCOMPARE(reader.request().path, "/b");
    QVERIFY(reader.request().body.isEmpty());
    // The unfinished "GET /c" stays in the buffer, so appending the rest to the same buffer
    // completes it.
    QCOMPARE(reader.read(buffer), HttpRequestReader::Outcome::NeedMore);
    buffer += " HTTP/1.1\r\n\r\n";
    QCOMPARE(reader.read(buffer), HttpRequestReader::Outcome::Ready);
    QCOMPARE(reader.request().path, "/c");
}

void TestHttpRequestReader::headArrivingByteByByte()
{
    const QByteArray whole("GET /slow HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nok");
    HttpRequestReader reader(1024, 100);
    QByteArray buffer;
    // Every prefix short of the last byte gives NeedMore, including a complete head whose 2-byte
    // body has not fully arrived.
    for (qsizetype i = 0; i + 1 < whole.size(); ++i) {
        buffer += whole[i];
        QCOMPARE(reader.read(buffer), HttpRequestReader::Outcome::NeedMore);
    }
    buffer += whole.back();
    QCOMPARE(reader.read(buffer), HttpRequestReader::Outcome::Ready);
    QCOMPARE(reader.request().path, "/slow");
    // Header lookup with the lowercase name finds the "Host" line.
    QCOMPARE(reader.request().header("host"), "a");
    QCOMPARE(reader.request().body, "ok");
}

QTEST_GUILESS_MAIN(TestHttpRequestReader)
#include "tst_httprequestreader.moc"
