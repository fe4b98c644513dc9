// Data grab mode and storage time over the API: argument tables, the exact error texts over each
// transport, the node checks, and the order of switching grab mode.
#include "commandtestserver.h"

#include <QLoggingCategory>

class TestStorageCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void setStorageTime_data();
    void setStorageTime();
    void missingValuePerTransport_data();
    void missingValuePerTransport();
    void storageTimeReachesEveryNode();
    void nodeChecks_data();
    void nodeChecks();
    void grabModeEndsAsLastAsked();
};

// The accepted range is 1 to 3600 seconds, including both ends. Anything else, including fractions
// and blanks, is refused.
void TestStorageCommands::setStorageTime_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("1 (lowest)") << "1" << true;
    QTest::newRow("3600 (highest)") << "3600" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("3601") << "3601" << false;
    QTest::newRow("-5") << "-5" << false;
    QTest::newRow("ten") << "ten" << false;
    QTest::newRow("2.5") << "2.5" << false;
    QTest::newRow("empty") << "" << false;
    // Percent-encoded as a client sends them; Qt's toInt read each as 30.
    QTest::newRow("30 and NUL") << "30%00" << false;
    QTest::newRow("+30") << "%2B30" << false;
    QTest::newRow("blank 30") << "%2030" << false;
}

void TestStorageCommands::setStorageTime()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    FakeApiContext context;
    CommandTestServer api(&context);
    const QJsonObject reply = api.http("/setdatastoragetime?value=" + value.toUtf8());
    QCOMPARE(reply.value("result").toBool(), accepted);
    if (accepted) {
        QVERIFY(!reply.contains("error"));
        QCOMPARE(context.engine->getStorageTimeSeconds(), value.toInt());
        QCOMPARE(api.http("/getdatastoragetime").value("storageTime"), QJsonValue(value.toInt()));
    } else {
        QCOMPARE(reply.value("error").toString(), "Provide a number between 1 and 3600 seconds");
        // A refused value leaves the engine at 10 s, the default this test expects.
        QCOMPARE(context.engine->getStorageTimeSeconds(), 10);
    }
}

void TestStorageCommands::missingValuePerTransport_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("error");
    // Over HTTP the hint shows only the query form. WebSocket and bridge add the JSON form.
    const QString plain
        = "Please specify 'value' as an argument (e.g. 'setdatastoragetime?value=XXX)";
    const QString withJson = "Please specify 'value' as an argument (e.g. "
                             "'setdatastoragetime?value=XXX or {\"command\": "
                             "\"setdatastoragetime\", \"value\": \"XXX\"})";
    QTest::newRow("HTTP") << "http" << plain;
    QTest::newRow("WebSocket") << "ws" << withJson;
    QTest::newRow("bridge") << "bridge" << withJson;
}

void TestStorageCommands::missingValuePerTransport()
{
    QFETCH(QString, transport);
    QFETCH(QString, error);
    FakeApiContext context;
    CommandTestServer api(&context);
    // The command name is given in mixed case over WebSocket and bridge and in lower case over
    // HTTP, and all three must resolve to the same command.
    const QJsonObject reply = transport == "http" ? api.http("/setdatastoragetime")
        : transport == "ws" ? api.webSocket("{\"command\": \"setDataStorageTime\"}")
                            : api.bridge("setDataStorageTime");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), error);
}

void TestStorageCommands::storageTimeReachesEveryNode()
{
    FakeApiContext context(true, "en_US", 1);
    CommandTestServer api(&context);
    QCOMPARE(api.bridge("setdatastoragetime?value=30").value("result"), QJsonValue(true));
    // Both nodes take the new storage time from a single request.
    QCOMPARE(context.core(0)->getStorageTimeSeconds(), 30);
    QCOMPARE(context.core(1)->getStorageTimeSeconds(), 30);
    QCOMPARE(api.bridge("getdatastoragetime").value("storageTime"), QJsonValue(30));
}

void TestStorageCommands::nodeChecks_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<int>("switchedNode"); // -1: refused
    // An absent node, or one that is not a number, falls back to node 0.
    QTest::newRow("absent: node 0") << QString() << 0;
    QTest::newRow("x: node 0") << "x" << 0;
    QTest::newRow("1 of two") << "1" << 1;
    QTest::newRow("-1") << "-1" << -1;
    QTest::newRow("2, beyond the count") << "2" << -1;
}

void TestStorageCommands::nodeChecks()
{
    QFETCH(QString, node);
    QFETCH(int, switchedNode);
    FakeApiContext context(true, "en_US", 1);
    CommandTestServer api(&context);
    const QByteArray target
        = "/enabledatagrabmode" + (node.isNull() ? QByteArray() : "?node=" + node.toUtf8());
    const QJsonObject reply = api.http(target);
    QCOMPARE(reply.value("result").toBool(), switchedNode >= 0);
    if (switchedNode < 0)
        QCOMPARE(reply.value("error").toString(), "This node index does not exist");
    // Only the node that was switched has grab mode on; a refusal leaves both off.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(context.core(i)->isDataGrabModeEnabled(), i == switchedNode);
}

void TestStorageCommands::grabModeEndsAsLastAsked()
{
    // Enabling was once posted to the node thread while disabling ran at once, so "enable, then
    // disable" could end with the mode on: the later request lost to the earlier one.
    FakeApiContext context;
    CommandTestServer api(&context);
    // A single WebSocket carries both requests, so they arrive in the order they were sent.
    auto socket = ApiTestClient::connectedWebSocket(quint16(api.server.portWebSocket()));
    QVERIFY(socket);
    QSignalSpy spy(socket.get(), &QWebSocket::textMessageReceived);
    socket->sendTextMessage("enabledatagrabmode");
    socket->sendTextMessage("disabledatagrabmode");
    QTRY_COMPARE(spy.size(), 2);
    // After both replies have arrived, the short wait lets any work still queued run before the
    // mode is checked.
    QTest::qWait(50);
    QVERIFY(!context.engine->isDataGrabModeEnabled());
    socket->sendTextMessage("disabledatagrabmode");
    socket->sendTextMessage("enabledatagrabmode");
    QTRY_COMPARE(spy.size(), 4);
    // Reversed, the same pair must leave the mode on: the later request decides.
    QVERIFY(context.engine->isDataGrabModeEnabled());
}

QTEST_MAIN(TestStorageCommands)
#include "tst_storagecommands.moc"
