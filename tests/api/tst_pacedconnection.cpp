// A paced HTTP connection while its answer is still being written in pieces (the server has not
// yet called answerWritten): the client is held to taking the bytes that wait, on the listener's
// clock, stepped by hand.
#include "smallreceivebuffer.h"

#include "api/cappedtcpserver.h"
#include "api/connectiongate.h"
#include "api/pacedsocket.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTest>

class TestPacedConnection : public QObject
{
    Q_OBJECT
private slots:
    void answerWrittenInPiecesMustBeTaken_data();
    void answerWrittenInPiecesMustBeTaken();
};

void TestPacedConnection::answerWrittenInPiecesMustBeTaken_data()
{
    QTest::addColumn<bool>("takesSome");
    QTest::newRow("takes nothing") << false;
    QTest::newRow("takes some now and then") << true;
}

// While an answer was being prepared no time limit applied, also once its first pieces waited
// unsent: a client that took none of them was kept for as long as the answer took.
void TestPacedConnection::answerWrittenInPiecesMustBeTaken()
{
    QFETCH(bool, takesSome);
    ConnectionGate gate;
    ConnectionLimits limits;
    limits.unreadReplyIdleMs = 1000;
    gate.setLimits(limits);
    CappedTcpServer listener(CappedTcpServer::Role::Http, &gate);
    listener.applyLimits();
    qint64 now = 0;
    listener.setClock([&now] { return now; });
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));

    auto client = connectWithReceiveBuffer(listener.serverPort(), 16 * 1024);
    QVERIFY(client);
    client->write("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY(listener.hasPendingConnections());
    QPointer<QTcpSocket> side = listener.nextPendingConnection();
    auto *paced = qobject_cast<PacedSocket *>(side.data());
    QVERIFY(paced);
    QTRY_VERIFY(paced->bytesAvailable() > 0);
    paced->readAll();
    // The first piece of an answer whose rest is still being prepared: more than the kernel
    // takes.
    paced->writeWhole(QByteArray(64 * 1024 * 1024, 'a'));
    QTRY_VERIFY(paced->bytesToWrite() > 0);

    if (!takesSome) {
        // The clock runs on: the kernel's buffers take what they can, then nothing more leaves.
        QVERIFY(QTest::qWaitFor(
            [&] {
                now += limits.unreadReplyIdleMs / 4;
                return gate.refusals(ConnectionGate::Refusal::UnreadReplies) == 1;
            },
            30'000));
        QTRY_VERIFY(side.isNull() || side->state() == QAbstractSocket::UnconnectedState);
        return;
    }
    // Each time it takes some, it has the whole idle time again: never cut.
    for (int step = 0; step < 3; ++step) {
        const qint64 before = paced->bytesToWrite();
        // The kernel wakes the server's writes once a good part of its buffer is free.
        QVERIFY(QTest::qWaitFor(
            [&] {
                client->read(16 * 1024);
                return paced->bytesToWrite() < before;
            },
            30'000));
        now += limits.unreadReplyIdleMs * 3 / 4;
        QVERIFY(paced->deadlineMs() > now);
    }
    QCOMPARE(gate.refusals(ConnectionGate::Refusal::UnreadReplies), 0);
    QCOMPARE(side->state(), QAbstractSocket::ConnectedState);
}

QTEST_MAIN(TestPacedConnection)
#include "tst_pacedconnection.moc"
