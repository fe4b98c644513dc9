// The raw request stream of an HTTP connection, followed before Qt's server reads it: where each
// request's head and body end, and which heads are refused.
#include "api/requestframer.h"

#include <QTest>

namespace {

QByteArray manyLines(int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Line-" + QByteArray::number(i) + ": a\r\n";
    return lines;
}

const QByteArray next = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";

} // namespace

class TestRequestFramer : public QObject
{
    Q_OBJECT
private slots:
    void streams_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("heads");
        QTest::addColumn<int>("status");
        QTest::newRow("two requests, one with a body")
            << "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc" + next << 2 << 0;
        QTest::newRow("blank lines before a request") << "\r\n\r\n" + next << 1 << 0;
        QTest::newRow("bare line feeds") << QByteArray("GET /a HTTP/1.1\nHost: h\n\n") << 1 << 0;
        QTest::newRow("a body that looks like a refused head")
            << "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 37\r\n\r\n"
               "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"
                + next
            << 2 << 0;
        QTest::newRow("chunks that look like a refused head, then a request")
            << "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
               "24;ext=1\r\nGET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n\r\n"
               "0\r\n\r\n"
                + next
            << 2 << 0;
        // Qt's server has no trailers: it reads them as the next request.
        QTest::newRow("trailer lines after the last chunk")
            << "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
               "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n"
                + next
            << 1 << 400;
        QTest::newRow("chunked, then a head of too many lines")
            << "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
               "3\r\nabc\r\n0\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n"
                + manyLines(64) + "\r\n"
            << 1 << 431;
        QTest::newRow("as many header lines as allowed") << "GET /a HTTP/1.1\r\n" + manyLines(63)
                + "Host: h\r\n\r\n" << 1 << 0;
        QTest::newRow("one header line too many")
            << "GET /a HTTP/1.1\r\nHost: h\r\n" + manyLines(64) << 0 << 431;
        QTest::newRow("a head longer than the limit, unfinished")
            << "GET /a HTTP/1.1\r\nHost: h\r\nX-Big: " + QByteArray(70 * 1024, 'a') << 0 << 431;
        QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /a HTTP/1.0\r\n\r\n") << 1 << 0;
        QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET /a HTTP/1.1\r\n\r\n") << 0 << 400;
        QTest::newRow("two Host headers")
            << QByteArray("GET /a HTTP/1.1\r\nHost: h\r\nhost: h\r\n\r\n") << 0 << 400;
        QTest::newRow("Content-Length and Transfer-Encoding") << QByteArray(
            "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n"
            "Transfer-Encoding: chunked\r\n\r\n") << 0 << 400;
        QTest::newRow("two different lengths") << QByteArray(
            "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4"
            "\r\n\r\n") << 0 << 400;
        QTest::newRow("a length list that differs")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 4\r\n\r\n") << 0
            << 400;
        QTest::newRow("the same length twice")
            << "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"
                + next
            << 2 << 0;
        QTest::newRow("a length that is not a number")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: +3\r\n\r\n") << 0 << 400;
        QTest::newRow("a coding that does not end in chunked")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n")
            << 0 << 400;
        QTest::newRow("a folded header line")
            << QByteArray("GET /a HTTP/1.1\r\nHost: h\r\n Host: evil\r\n\r\n") << 0 << 400;
        QTest::newRow("a header line without a name")
            << QByteArray("GET /a HTTP/1.1\r\nHost: h\r\n: x\r\n\r\n") << 0 << 400;
        QTest::newRow("a chunk size that is not hexadecimal")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
            << 1 << 400;
        QTest::newRow("a chunk without its line break") << QByteArray(
            "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3\r\nabcX\r\n") << 1 << 400;
        // Forms Qt's server reads otherwise than the plain reading: refused.
        const QByteArray get = "GET /a HTTP/1.1\r\nHost: h\r\n";
        const QByteArray chunked
            = "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
        const QList<QPair<const char *, QByteArray>> names {{"a blank before the colon", "X-A : b"},
            {"a blank inside", "X A: b"}, {"parentheses", "X(A): b"},
            {"a NUL", QByteArray("X-\0A: b", 7)}, {"a DEL", "X-\x7f: b"},
            {"a Latin-1 byte", "X-\xe9: b"}, {"Host and a blank", "Host : evil"},
            {"a slash", "X/A: b"}, {"a quote", "X\"A: b"}};
        for (const auto &[what, line] : names)
            QTest::addRow("a header name with %s", what)
                << get + line + "\r\n\r\n" + next << 0 << 400;
        QTest::newRow("a NUL in a value") << get + QByteArray("X-A: b\0c\r\n\r\n", 13) << 0 << 400;
        QTest::newRow("a carriage return inside a line") << get + "X-A: b\rc\r\n\r\n" << 0 << 400;
        QTest::newRow("a length list of equal values")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 4, 4\r\n\r\nabcd") << 0
            << 400;
        QTest::newRow("a length with blanks inside")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 4 4\r\n\r\nabcd") << 0
            << 400;
        QTest::newRow("two Transfer-Encoding headers")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << 0 << 400;
        QTest::newRow("a chunk-size line ending in a bare line feed")
            << chunked + "1000\nZ\r\n\r\n" + next << 1 << 400;
        QTest::newRow("chunk data followed by a bare line feed") << chunked + "3\r\nabc\n0\r\n\r\n"
                                                                 << 1 << 400;
        QTest::newRow("the last chunk followed by a bare line feed")
            << chunked + "3\r\nabc\r\n0\r\n\n" + next << 1 << 400;
        QTest::newRow("chunk extensions, then a request")
            << chunked + "3;name=\"v\"\r\nabc\r\n0;last\r\n\r\n" + next << 2 << 0;
        QTest::newRow("an empty Host")
            << QByteArray("GET /a HTTP/1.1\r\nHost:\r\n\r\n") << 0 << 400;
        QTest::newRow("a Host of blanks")
            << QByteArray("GET /a HTTP/1.1\r\nHost:  \t\r\n\r\n") << 0 << 400;
        QTest::newRow("an empty Host in HTTP/1.0")
            << QByteArray("GET /a HTTP/1.0\r\nHost:\r\n\r\n") << 1 << 0;
        const QList<QPair<const char *, QByteArray>> lines {
            {"two versions", "GET /x HTTP/1.1 HTTP/1.0"}, {"HTTP/2.0", "GET /x HTTP/2.0"},
            {"HTTP/1.2", "GET /x HTTP/1.2"}, {"HTTP/0.9", "GET /x HTTP/0.9"},
            {"no version", "GET /x"}, {"two blanks", "GET  /x HTTP/1.1"},
            {"a trailing blank", "GET /x HTTP/1.1 "}, {"a tab", "GET\t/x HTTP/1.1"},
            {"a lower-case version", "GET /x http/1.1"},
            {"a method that is not a token", "G(T /x HTTP/1.1"}};
        for (const auto &[what, line] : lines)
            QTest::addRow("a request line with %s", what) << line + "\r\nHost: h\r\n\r\n"
                                                          << 0 << 400;
        // Qt reads every byte but a blank as part of the target.
        const QList<QPair<const char *, QByteArray>> targets {
            {"raw UTF-8", "GET /addedfannotation?text=\xd0\x9f\xd1\x80\xd0\xb8 HTTP/1.1"},
            {"a Latin-1 byte", "GET /\xe9 HTTP/1.1"},
            {"a control character", "GET /x\x01 HTTP/1.1"}, {"a tab", "GET /x\ty HTTP/1.1"},
            {"a carriage return", "GET /x\ry HTTP/1.1"},
            {"a NUL", QByteArray("GET /x\0y HTTP/1.1", 17)}};
        for (const auto &[what, line] : targets)
            QTest::addRow("a target with %s", what)
                << line + "\r\nHost: h\r\n\r\n" + next << 2 << 0;
    }

    // A chunk-size line read as Qt's server reads it: the size (-1: refused) it gives.
    void chunkSizeLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<qint64>("size");
        const QList<QPair<QByteArray, qint64>> lines {{"5", 5}, {"5;ext", 5}, {"5;a=b", 5},
            {"5 ;x", 5}, {"5;\"q\"", 5}, {"5;a=\"q;r\"", 5}, {"5\t;x", 5}, {"5;\tx", 5},
            {"5;x\x01y", 5}, {QByteArray("5;x\0y", 5), 5}, {"5;\x7f\xe9", 5}, {"5;x\ny", 5},
            {"5;x\ry", 5}, {"5;x\r", 5}, {"5\r;x", 5}, {" 5", 5}, {"\v5\f", 5}, {"\n5", 5},
            {"\r5", 5}, {"+5", 5}, {"0x5", 5}, {"0XfF", 255}, {"000000000000000000005", 5},
            {"fffffffffffffff", 0xfffffffffffffff}, {"0", 0}, {"0;last", 0}, {"-0", 0},
            {"1000\nZ", -1}, {"5x", -1}, {"5 5", -1}, {"0x", -1}, {"0x 5", -1}, {"+", -1},
            {"\r\n", -1}, {"\r\n5", -1}, {"-5", -1}, {"+-5", -1}, {"1000000000000000", -1}};
        for (const auto &[line, size] : lines)
            QTest::addRow("%s", line.toPercentEncoding().constData()) << line << size;
    }

    void chunkSizeLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(qint64, size);
        RequestFramer framer(64 * 1024);
        const bool accepted = framer.feed(
            "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + line + "\r\n");
        QCOMPARE(accepted, size >= 0);
        if (size < 0) {
            QCOMPARE(framer.refusalStatus(), 400);
            QVERIFY2(framer.refusalText().contains("chunk size"), qPrintable(framer.refusalText()));
            return;
        }
        QCOMPARE(framer.blindBytes(), size);
        framer.skip(size);
        QVERIFY(framer.feed(size > 0 ? "\r\n0\r\n\r\n" + next : "\r\n" + next));
        QCOMPARE(framer.headsCompleted(), 2);
    }

    // A refused request line says what is wrong with it.
    void requestLineRefusals_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("text");
        QTest::newRow("no blank") << QByteArray("GET")
                                  << "not a method, a target and an HTTP version";
        QTest::newRow("a method that is not a token")
            << QByteArray("G(T /x HTTP/1.1") << "method is not a token";
        QTest::newRow("two blanks before the target")
            << QByteArray("GET  /x HTTP/1.1") << "more than one space";
        QTest::newRow("two blanks before the version")
            << QByteArray("GET /x  HTTP/1.1") << "more than one space";
        QTest::newRow("no version") << QByteArray("GET /x") << "no HTTP version";
        QTest::newRow("a word after the version")
            << QByteArray("GET /x HTTP/1.1 x") << "goes on after the HTTP version";
        QTest::newRow("HTTP/2.0") << QByteArray("GET /x HTTP/2.0") << "not HTTP/1.0 or HTTP/1.1";
    }

    void requestLineRefusals()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, text);
        const RequestFramer::Head head = RequestFramer::checkHead(line + "\r\nHost: h\r\n\r\n");
        QCOMPARE(head.status, 400);
        QVERIFY2(head.error.contains(text), qPrintable(head.error));
    }

    // Each chunk the server keeps as a buffer of its own is counted, a long one once per piece
    // the server reads at most; a body by its length is not.
    void bodyPieces()
    {
        RequestFramer framer(64 * 1024);
        QVERIFY(framer.feed("POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"));
        for (int i = 0; i < 1000; ++i)
            QVERIFY(framer.feed("1\r\na\r\n"));
        QCOMPARE(framer.bodyPieces(), 1000);
        const QByteArray longChunk(2 * RequestFramer::ServerPieceBytes + 1, 'c');
        QVERIFY(framer.feed(QByteArray::number(longChunk.size(), 16) + "\r\n"));
        framer.skip(longChunk.size());
        QCOMPARE(framer.bodyPieces(), 1003);
        QVERIFY(framer.feed(
            "\r\n0\r\n\r\nPOST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n"));
        QVERIFY(framer.feed(QByteArray(300000, 'b') + next));
        QCOMPARE(framer.bodyPieces(), 1003);
        QCOMPARE(framer.headsCompleted(), 3);
    }

    // The same outcome whether the bytes come at once or one by one.
    void streams()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, heads);
        QFETCH(int, status);
        RequestFramer whole(64 * 1024);
        whole.feed(stream);
        QCOMPARE(whole.headsCompleted(), heads);
        QCOMPARE(whole.refusalStatus(), status);
        QCOMPARE(whole.refusalText().isEmpty(), status == 0);

        RequestFramer single(64 * 1024);
        for (qsizetype i = 0; i < stream.size(); ++i) {
            const qint64 blind = single.blindBytes();
            if (blind > 0) {
                const qint64 take = qMin<qint64>(blind, stream.size() - i);
                single.skip(take);
                i += take - 1;
                continue;
            }
            single.feed(QByteArrayView(stream).sliced(i, 1));
        }
        QCOMPARE(single.headsCompleted(), heads);
        QCOMPARE(single.refusalStatus(), status);
    }

    void refusedStaysRefused()
    {
        RequestFramer framer(64 * 1024);
        QVERIFY(!framer.feed("GET /a HTTP/1.1\r\n\r\n"));
        QVERIFY(!framer.feed(next));
        QCOMPARE(framer.headsCompleted(), 0);
        QCOMPARE(framer.refusalStatus(), 400);
    }
};

QTEST_MAIN(TestRequestFramer)
#include "tst_requestframer.moc"
