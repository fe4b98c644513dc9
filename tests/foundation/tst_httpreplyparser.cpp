/*
 * Checks HttpReplyParser by feeding a reply stream whole or in fixed-size pieces and then looking
 * at its state, status, error text, Server field and the body gathered through its body sink. The
 * replies table covers how the body is framed (by length, by chunks or by the close), interim and
 * bodiless replies, and the limits on the head, the chunk size line and the trailer. Each row must
 * give the same outcome for every piece size. sinksStopTheParser shows that a head sink or body
 * sink returning false leaves the parser Stopped and lets no later body byte through.
 */
#include "foundation/httpreplyparser.h"

#include <QTest>

using State = HttpReplyParser::State;
// Registers State as a metatype so it can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(HttpReplyParser::State)

class tst_HttpReplyParser : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void sinksStopTheParser();
};

namespace {

// Holds what the parser reports after the last feed and the optional close; replies compares every
// field except length.
struct Outcome
{
    State state;
    int status;
    QByteArray body;
    QString error;
    QByteArray server;
    qint64 length;
};

// Feeds the stream in pieces of the given size (0: whole), then a close when asked.
Outcome parse(const QByteArray &stream, qsizetype piece, bool closeAfter)
{
    HttpReplyParser parser;
    QByteArray body;
    // The sink keeps every slice it is given and returns true so the parser keeps going; a false
    // return stops it, as sinksStopTheParser shows.
    parser.setBodySink([&body](const char *data, qsizetype size) {
        body.append(data, size);
        return true;
    });
    if (piece == 0) {
        parser.feed(stream);
    } else {
        // A 10-byte stream with piece 7 is fed as bytes 0 to 6 and then bytes 7 to 9, since the
        // second piece is min(7, 3) = 3 bytes.
        for (qsizetype at = 0; at < stream.size(); at += piece)
            parser.feed(
                QByteArrayView(stream.constData() + at, std::min(piece, stream.size() - at)));
    }
    // Rows whose body runs to the close, or that are cut short, only reach Done or Failed once
    // closed() is called.
    if (closeAfter)
        parser.closed();
    // The field is looked up as "server" although the streams write "Server", and replies expects
    // the value to be found.
    return {parser.state(), parser.status(), body, parser.error(), parser.header("server"),
        parser.contentLength()};
}

} // namespace

void tst_HttpReplyParser::replies_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Compared with contains, so a row need only give part of the parser's message.
    QTest::addColumn<QString>("error"); // a part of the reason

    // The shared start of a head with no blank line yet; each row appends its own fields and the
    // end of the head.
    const QByteArray ok = "HTTP/1.1 200 OK\r\nServer: t\r\n";
    // The parser reaches Done without a close and must not pass the second reply to the body sink.
    QTest::newRow("length; bytes after the body are not read")
        << ok + "Content-Length: 5\r\n\r\nhelloHTTP/1.1 500 X\r\n\r\n"
        << false << State::Done << 200 << QByteArray("hello") << QString();
    // Sizes 5 and 6 give "hello" and " world"; text after ';' on a size line is skipped, and so is
    // the trailer after the 0 chunk.
    QTest::newRow("chunked with extensions and trailer fields")
        << ok
            + "Transfer-Encoding: chunked\r\n\r\n5;name=\"v\"\r\nhello\r\n6 ; x\r\n world\r\n"
              "0\r\nExpires: never\r\n\r\n"
        << false << State::Done << 200 << QByteArray("hello world") << QString();
    // The size line "a" is hexadecimal for 10, so the Content-Length of 3 is ignored.
    QTest::newRow("chunked wins over a length")
        << ok
            + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n0\r\n\r\n"
        << false << State::Done << 200 << QByteArray("0123456789") << QString();
    // The list does not end in chunked, so the body is not chunked and "raw" only completes when
    // the connection closes.
    QTest::newRow("another coding: the body runs to the close")
        << ok + "Transfer-Encoding: chunked, identity\r\n\r\nraw" << true << State::Done << 200
        << QByteArray("raw") << QString();
    QTest::newRow("no length: the body runs to the close")
        << ok + "\r\nabc" << true << State::Done << 200 << QByteArray("abc") << QString();
    QTest::newRow("repeated equal lengths")
        << ok + "Content-Length: 2\r\nContent-Length: 2, 2\r\n\r\nok" << false << State::Done << 200
        << QByteArray("ok") << QString();
    // Both 1xx heads are dropped, and the status ends up as the final reply's 200.
    QTest::newRow("interim replies are skipped")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n" + ok
            + "Content-Length: 2\r\n\r\nok"
        << false << State::Done << 200 << QByteArray("ok") << QString();
    QTest::newRow("204 has no body whatever it announces")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n") << false
        << State::Done << 204 << QByteArray() << QString();
    // Lines may end in a bare line feed instead of CR LF.
    QTest::newRow("bare line feeds, HTTP/1.0, an error status")
        << QByteArray("HTTP/1.0 404 Not Found\nServer: t\nContent-Length: 2\n\nno") << false
        << State::Done << 404 << QByteArray("no") << QString();
    // The continuation line is joined to Server, so replies expects the value "a b".
    QTest::newRow("folded field value")
        << QByteArray("HTTP/1.1 200 OK\r\nServer: a\r\n  b\r\nContent-Length: 0\r\n\r\n") << false
        << State::Done << 200 << QByteArray() << QString();

    // Within the head's limit however the network splits it (a count of the bytes taken twice
    // once refused a long line split across reads).
    QTest::newRow("a 40 KiB head field")
        << ok + "X: " + QByteArray(40 * 1024, 'h') + "\r\nContent-Length: 2\r\n\r\nok" << false
        << State::Done << 200 << QByteArray("ok") << QString();
    QTest::newRow("a 40 KiB trailer field")
        << ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX: " + QByteArray(40 * 1024, 't')
            + "\r\n\r\n"
        << false << State::Done << 200 << QByteArray("ok") << QString();

    // Status stays 0 because no status line was read.
    QTest::newRow("not HTTP") << QByteArray("<html>\r\n\r\n") << false << State::Failed << 0
                              << QByteArray() << "status line";
    // The head was parsed, so the status is already 200 when the length is refused.
    QTest::newRow("differing lengths")
        << ok + "Content-Length: 5, 6\r\n\r\nhello" << false << State::Failed << 200 << QByteArray()
        << "length is malformed";
    QTest::newRow("negative length")
        << ok + "Content-Length: -1\r\n\r\n"
        << false << State::Failed << 200 << QByteArray() << "length is malformed";
    QTest::newRow("chunk size not hexadecimal")
        << ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"
        << false << State::Failed << 200 << QByteArray() << "size line is malformed";
    // Sixteen hexadecimal digits make 2^60.
    QTest::newRow("chunk size past 60 bits")
        << ok + "Transfer-Encoding: chunked\r\n\r\n1000000000000000\r\n"
        << false << State::Failed << 200 << QByteArray() << "too large";
    // The three announced bytes reach the sink before the surplus "d" fails the chunk.
    QTest::newRow("chunk longer than its size")
        << ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n"
        << false << State::Failed << 200 << QByteArray("abc") << "longer than its size";
    QTest::newRow("cut before the announced end")
        << ok + "Content-Length: 10\r\n\r\nabc" << true << State::Failed << 200 << QByteArray("abc")
        << "closed before the reply was complete";
    QTest::newRow("cut before the last chunk")
        << ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
        << true << State::Failed << 200 << QByteArray("abc")
        << "closed before the reply was complete";
    QTest::newRow("closed without a reply")
        << QByteArray() << true << State::Failed << 0 << QByteArray() << "without a reply";
    // The 70000 bytes pass the limit with no blank line, so this fails without a close.
    QTest::newRow("head without end")
        << ok + "X: " + QByteArray(70000, 'h') << false << State::Failed << 200 << QByteArray()
        << "head is longer than 65536 bytes";
    QTest::newRow("endless chunk size line")
        << ok + "Transfer-Encoding: chunked\r\n\r\n1;" + QByteArray(5000, 'e') << false
        << State::Failed << 200 << QByteArray() << "size line is longer than 4096 bytes";
    QTest::newRow("trailer without end")
        << ok + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: " + QByteArray(70000, 't') << false
        << State::Failed << 200 << QByteArray() << "trailer is longer than 65536 bytes";
}

void tst_HttpReplyParser::replies()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, closeAfter);
    QFETCH(State, state);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    // The network splits a reply anywhere: whole, byte by byte and in odd and large pieces all
    // agree.
    for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(35 * 1024)}) {
        const Outcome outcome = parse(stream, piece, closeAfter);
        const QByteArray where = "pieces of " + QByteArray::number(piece);
        // QVERIFY2 is used so a failure shows the piece size and the parser's own error text.
        QVERIFY2(outcome.state == state, where + ": " + outcome.error.toUtf8());
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.body, body);
        QVERIFY2(outcome.error.contains(error), where + ": " + outcome.error.toUtf8());
        // The 204 row has no Server field, so it is left out.
        if (state == State::Done && status != 204)
            QCOMPARE(outcome.server, stream.contains("Server: a") ? QByteArray("a b") : "t");
    }
}

void tst_HttpReplyParser::sinksStopTheParser()
{
    const QByteArray stream = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n12345678";

    // The head sink sees the announced length before any body byte and may refuse it.
    HttpReplyParser refused;
    // The -2 start value shows whether the head sink ran.
    qint64 announced = -2;
    bool bodySeen = false;
    refused.setHeadSink([&] {
        announced = refused.contentLength();
        return false;
    });
    // The assignment yields true, so the sink would keep the parser going if it were ever called.
    refused.setBodySink([&](const char *, qsizetype) { return bodySeen = true; });
    refused.feed(stream);
    QCOMPARE(announced, 8);
    QCOMPARE(refused.state(), State::Stopped);
    QVERIFY(!bodySeen);

    // The body sink stops in the middle: nothing more reaches it.
    HttpReplyParser cut;
    QByteArray body;
    cut.setBodySink([&](const char *data, qsizetype size) {
        body.append(data, size);
        // Fed one byte at a time, the third call brings the body to 3 bytes and returns false.
        return body.size() < 3;
    });
    for (const char c : stream)
        cut.feed(QByteArrayView(&c, 1));
    QCOMPARE(body, QByteArray("123"));
    QCOMPARE(cut.state(), State::Stopped);
}

QTEST_GUILESS_MAIN(tst_HttpReplyParser)
#include "tst_httpreplyparser.moc"
