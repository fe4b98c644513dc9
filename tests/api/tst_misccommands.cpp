// The miscellaneous commands: controls, close (the reply leaves before the program ends), the
// screens, and links (only web addresses are opened).
#include "commandtestserver.h"

#include "api/misccommands.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QScreen>

class TestMiscCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void controlOptions();
    void closeAnswersFirst();
    void screenInfo();
    void openLink_data();
    void openLink();
};

// An empty context yields an empty controls array with no error; the fields set just below then
// feed the next reply, since the context is read on each request.
void TestMiscCommands::controlOptions()
{
    FakeApiContext context;
    CommandTestServer api(&context);
    QCOMPARE(api.bridge("controloptions").value("controls"), QJsonValue(QJsonArray()));
    context.proportional = {"meditation", "Smile"};
    context.discrete = {"state"};
    context.colors = {{"meditation", "#7C2"}};
    // The HTTP path spells the command in mixed case, while the bridge above used lower case; both
    // reach the same command.
    const QJsonObject reply = api.http("/controlOptions");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    // Proportional controls come first, in the order they were given, then discrete ones; a
    // control missing from colors gets an empty color string rather than no field.
    const QJsonArray expected {
        QJsonObject {{"type", "proportional"}, {"name", "meditation"}, {"color", "#7C2"}},
        QJsonObject {{"type", "proportional"}, {"name", "Smile"}, {"color", ""}},
        QJsonObject {{"type", "discrete"}, {"name", "state"}, {"color", ""}}};
    QCOMPARE(reply.value("controls").toArray(), expected);
}

void TestMiscCommands::closeAnswersFirst()
{
    FakeApiContext context;
    CommandTestServer api(&context);
    // A real WebSocket client, so the reply has to cross the socket before the close request can
    // be seen as coming after it.
    auto socket = ApiTestClient::connectedWebSocket(quint16(api.server.portWebSocket()));
    QVERIFY(socket);
    QSignalSpy spy(socket.get(), &QWebSocket::textMessageReceived);
    socket->sendTextMessage("close");
    QVERIFY(spy.wait(5000));
    QCOMPARE(CommandTestServer::json(spy.first().first().toString().toUtf8()).value("result"),
        QJsonValue(true));
    // Right after the reply arrives, nothing has asked the program to end yet; the request is
    // counted only once the event loop runs again, so the reply always leaves first.
    QCOMPARE(context.closeRequests, 0);
    QTRY_COMPARE(context.closeRequests, 1);
    // Over HTTP too: the whole reply arrives, then the program is asked to end.
    QCOMPARE(api.http("/close").value("result"), QJsonValue(true));
    // Still one after the HTTP reply: the second close request is made only after the whole reply
    // was sent.
    QCOMPARE(context.closeRequests, 1);
    QTRY_COMPARE(context.closeRequests, 2);
}

void TestMiscCommands::screenInfo()
{
    FakeApiContext context;
    CommandTestServer api(&context);
    const QJsonObject reply = api.bridge("screeninfo");
    const QList<QScreen *> screens = QGuiApplication::screens();
    // The result is true exactly when the platform reports at least one screen; on a run without
    // screens, the test ends here.
    QCOMPARE(reply.value("result").toBool(), !screens.isEmpty());
    if (screens.isEmpty())
        return;
    // The first entry is the primary screen; dpmm is dpi divided by 25.4 millimetres per inch, so
    // 96 dpi gives about 3.78.
    const QJsonObject first = reply.value("screens").toArray().first().toObject();
    QScreen *primary = QGuiApplication::primaryScreen();
    QCOMPARE(first.value("width").toInt(), primary->geometry().width());
    QCOMPARE(first.value("dpi").toDouble(), primary->physicalDotsPerInch());
    QCOMPARE(first.value("dpmm").toDouble(), primary->physicalDotsPerInch() / 25.4);
    QCOMPARE(first.value("pixelRatio").toDouble(), primary->devicePixelRatio());
}

void TestMiscCommands::openLink_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("opened"); // empty: nothing opened
    // Without a path, the command still succeeds but opens nothing.
    QTest::newRow("no path") << "openlink" << true << QString();
    QTest::newRow("https") << "openlink?path=https://example.org/a" << true
                           << "https://example.org/a";
    // The scheme is matched regardless of case, and the link that is opened carries it in lower
    // case.
    QTest::newRow("HTTP in capitals")
        << "openlink?path=HTTP://example.org" << true << "http://example.org";
    QTest::newRow("file") << "openlink?path=file:///etc/passwd" << false << QString();
    QTest::newRow("plain path") << "openlink?path=/usr/bin/xterm" << false << QString();
    QTest::newRow("javascript") << "openlink?path=javascript:alert(1)" << false << QString();
    QTest::newRow("other scheme") << "openlink?path=smb://host/share" << false << QString();
    // An http link with no host is refused like the other schemes, even though its scheme is
    // allowed.
    QTest::newRow("http without host") << "openlink?path=http:///x" << false << QString();
}

void TestMiscCommands::openLink()
{
    QFETCH(QString, message);
    QFETCH(bool, result);
    QFETCH(QString, opened);
    FakeApiContext context;
    CommandTestServer api(&context);
    const QJsonObject reply = api.bridge(message);
    QCOMPARE(reply.value("result").toBool(), result);
    // Every refusal carries the same error text, whatever scheme or path caused it.
    if (!result)
        QCOMPARE(reply.value("error").toString(), "Only http and https links can be opened");
    // context.opened records each link handed on to be opened: one for an accepted link, none for
    // a refusal or an empty path.
    QCOMPARE(context.opened.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(context.opened.first().toString(), opened);
}

QTEST_MAIN(TestMiscCommands)
#include "tst_misccommands.moc"
