// The API server at the process's open-file limit, in a child process started under a limit of
// 256 descriptors (as `ulimit -n 256` would). Every idle connection holds a descriptor: with
// none left, Qt stopped accepting for good (the port never answered again) and GLib aborted the
// process when it next needed one ("Creating pipes for GWakeup: Too many open files").
#include "apitestclient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include <sys/resource.h>

using namespace ApiTestClient;

namespace {

constexpr int ChildDescriptorLimit = 256;

QJsonObject json(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Sends one request on an open connection; the JSON of the answer, empty when none came.
QJsonObject ask(QTcpSocket *socket, const QByteArray &target)
{
    socket->write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray data;
    const bool complete = QTest::qWaitFor(
        [&] {
            data += socket->readAll();
            return data.endsWith("}");
        },
        5000);
    return complete ? json(data.mid(data.indexOf("\r\n\r\n") + 4)) : QJsonObject();
}

} // namespace

class TestDescriptorLimit : public QObject
{
    Q_OBJECT
private slots:
    void serverOutlivesTheDescriptorLimit();
};

void TestDescriptorLimit::serverOutlivesTheDescriptorLimit()
{
    QProcess child;
    child.setProgram(QStringLiteral(API_SERVER_CHILD));
    // Idle connections must outlast the test: a long time limit for their headers.
    child.setArguments({QStringLiteral("120000")});
    child.setChildProcessModifier([] {
        const rlimit limit {ChildDescriptorLimit, ChildDescriptorLimit};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    QByteArray log;
    connect(&child, &QProcess::readyReadStandardError, this,
        [&] { log += child.readAllStandardError(); });
    child.start();
    QVERIFY(child.waitForStarted(10'000));
    QVERIFY(QTest::qWaitFor([&] { return child.canReadLine(); }, 30'000));
    const QList<QByteArray> ports = child.readLine().trimmed().split(' ');
    QCOMPARE(ports.size(), 2);
    const quint16 httpPort = quint16(ports[0].toUInt());
    const quint16 webSocketPort = quint16(ports[1].toUInt());

    QTcpSocket keeper;
    keeper.connectToHost(QHostAddress::LocalHost, httpPort);
    QVERIFY(keeper.waitForConnected(5000));
    QCOMPARE(ask(&keeper, "/version").value("version").toString(), "child");

    // More idle connections than the child has descriptors, on both ports.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 2 * ChildDescriptorLimit; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, i % 2 ? webSocketPort : httpPort);
        flood.push_back(std::move(socket));
    }
    const auto closedByChild = [&] {
        int closed = 0;
        for (auto &socket : flood)
            closed += socket->state() == QAbstractSocket::UnconnectedState;
        return closed;
    };
    // The child refuses the connections past its reserve of descriptors, at once.
    QTRY_VERIFY_WITH_TIMEOUT(closedByChild() >= ChildDescriptorLimit, 30'000);
    QTRY_VERIFY(log.contains("file descriptors left"));
    QCOMPARE(child.state(), QProcess::Running);
    // The connections it has are served meanwhile.
    QCOMPARE(ask(&keeper, "/version").value("version").toString(), "child");

    // Descriptors freed: new connections are accepted and answered again.
    flood.clear();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return json(rawRequest(httpPort, "GET", "/version", {}, 1000).body)
                       .value("version")
                       .toString()
                == "child";
        },
        30'000));
    const QString webSocketReply = firstWebSocketReply(webSocketPort, "version");
    QCOMPARE(json(webSocketReply.toUtf8()).value("version").toString(), "child");

    // And the process never aborted: it ends normally when asked.
    QCOMPARE(child.state(), QProcess::Running);
    ask(&keeper, "/quit");
    // The child may have ended while the answer was read: waitForFinished would then say false.
    QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 30'000);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

QTEST_MAIN(TestDescriptorLimit)
#include "tst_descriptorlimit.moc"
