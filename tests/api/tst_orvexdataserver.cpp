// The program's API server: the catalogue of commands, the help command, the reference page and
// the control-options push.
#include "apitestclient.h"
#include "fakeapicontext.h"

#include "api/apireferencebuilder.h"
#include "api/help.h"
#include "api/htwscommandcategory.h"
#include "api/orvexdataserver.h"
#include "api/usermanage.h"
#include "foundation/languagecontext.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace ApiTestClient;

namespace {

// A command whose texts need escaping on the page.
class Quoted : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    // Always succeeds; only its texts matter here: the description holds double quotes, a tag and
    // an ampersand that the page must escape.
    bool processCommand(Referrer, QJsonObject &, QMap<QString, QString> &) override { return true; }
    QString getDescription() override { return "Say \"hi\" <b>&</b>"; }
    // Given with b before a, but QMap keeps its keys sorted, so the page lists a first.
    QMap<QString, QString> getArgumentDescriptions() override
    {
        return {{"b", "second"}, {"a", "first \"one\""}};
    }
};

// Gives the tests access to the command list, the reference rebuild and the template path; it
// listens on loopback only.
class Server : public OrvexDataServer
{
public:
    explicit Server(ApiContext *context)
        : OrvexDataServer(0, QString(), context, nullptr, 0, QHostAddress::LocalHost)
    { }
    // The category is set before the command is appended, then the reference is rebuilt, so the
    // new command counts in what the page is built from.
    void add(HTWSCommand *command, HTWSCommandCategory *category)
    {
        command->setCategory(category);
        commands.append(command);
        updateCommandReference();
    }
    void setTemplate(const QString &path) { referenceTemplate = path; }
};

// Text that is not a JSON object gives an empty object, so a failed parse shows up as missing keys
// in the comparisons.
QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class TestOrvexDataServer : public QObject
{
    Q_OBJECT
private slots:
    void catalogueOrder();
    void helpList();
    void unregisteredAndSecret();
    void refusedWithoutWhatTheyNeed_data();
    void refusedWithoutWhatTheyNeed();
    void accountAndGameCommandsOnlyForLocalClients_data();
    void accountAndGameCommandsOnlyForLocalClients();
    void version();
    void referencePage();
    void referencePageEscapesAndIsBuiltOnce();
    void minimalTemplate();
    void controlOptionsPush();
    void textsTranslatedWhenMade();
};

void TestOrvexDataServer::catalogueOrder()
{
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    const QList<HTWSCommand *> commands = server.registeredCommands();
    // The 62 names are all distinct (see the set below), and their order is fixed: Version at
    // index 45 is what version() picks by index.
    QCOMPARE(commands.size(), 62);
    QStringList names;
    for (HTWSCommand *command : commands)
        names << command->declaredName();
    QCOMPARE(names.mid(0, 8),
        QStringList({"Help", "Meditation", "MeditationHistory", "Concentration",
            "ConcentrationHistory", "BCI", "BCIs", "EnableDataGrabMode"}));
    QCOMPARE(names.indexOf("StartSearch"), 34);
    QCOMPARE(names.indexOf("Version"), 45);
    QCOMPARE(names.mid(56),
        QStringList({"StartMentalStateRecognition", "StopMentalStateRecognition",
            "GetMentalStateFile", "UserManage", "GameManage", "OpenLink"}));
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 62);
    // Help is filed under Miscellaneous even though it is registered first, and Meditation opens
    // the meditation category.
    QCOMPARE(commands.first()->category(), server.categoryTree().miscellaneous);
    QCOMPARE(commands.at(1)->category(), server.categoryTree().meditation);
}

void TestOrvexDataServer::helpList()
{
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    const QJsonObject reply = json(server.processManualMessage("help"));
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QJsonArray list = reply.value("commands").toArray();
    // The 62 registered commands less the four secret ones checked below leaves 58 listed by help.
    QCOMPARE(list.size(), 58);
    QStringList names;
    for (const QJsonValue &entry : list)
        names << entry.toObject().value("command").toString();
    // Help lists commands sorted by their lower-case name, not in registration order.
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(names, sorted);
    for (const char *secret : {"existingfiles", "openlink", "usermanage", "gamemanage"})
        QVERIFY(!names.contains(secret));
    const QJsonObject help = list.at(names.indexOf("help")).toObject();
    QCOMPARE(help.value("description").toString(),
        "Returns all available commands with their descriptions and arguments");
    // Help takes no arguments and returns nothing extra, so both keys are left out instead of
    // being given as empty arrays.
    QVERIFY(!help.contains("args"));
    QVERIFY(!help.contains("returns"));
    // A returned field is listed as a name with the text that describes it.
    const QJsonObject version = list.at(names.indexOf("version")).toObject();
    QCOMPARE(version.value("returns").toArray(),
        QJsonArray({QJsonObject {{"name", "version"}, {"value", "Application version"}}}));
    // A command without a description is listed with an empty one.
    QCOMPARE(list.at(names.indexOf("screeninfo")).toObject().value("description"), QJsonValue(""));
}

void TestOrvexDataServer::unregisteredAndSecret()
{
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    // The name is lower-cased before lookup, and the error repeats it in lower case, so any
    // spelling of an unknown command gives the same error text.
    const QJsonObject reply = json(server.processManualMessage("spectrumFrequencies"));
    QCOMPARE(reply.value("command").toString(), "spectrumfrequencies");
    QCOMPARE(reply.value("error").toString(),
        "Unsupported command 'spectrumfrequencies'. Please use 'help' command to see the list of "
        "supported commands");
    // Secret commands answer requests.
    QCOMPARE(json(server.processManualMessage("usermanage?action=list")).value("error").toString(),
        UserManage::noAccountsError());
}

void TestOrvexDataServer::refusedWithoutWhatTheyNeed_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error");
    // A node without a recogniser: false and no text.
    QTest::newRow("node command, no recogniser") << "getMentalStateFile?index=1"
                                                 << "";
    // The fake context has no node with index 3.
    QTest::newRow("node command, missing node") << "startSearch?node=3"
                                                << "This node index does not exist";
    // Meditation needs a connected device, and the fake context has none.
    QTest::newRow("node command needing a device") << "meditation"
                                                   << "Device is not connected";
}

void TestOrvexDataServer::refusedWithoutWhatTheyNeed()
{
    QFETCH(QString, message);
    QFETCH(QString, error);
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    const QJsonObject reply = json(server.processManualMessage(message));
    // Every refusal answers result false; only the error text differs from row to row.
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), error);
}

void TestOrvexDataServer::accountAndGameCommandsOnlyForLocalClients_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("otherHost");
    QTest::addColumn<QString>("error");
    const QString users = QStringLiteral("usermanage?action=list");
    // Without an action the game command answers false with no error: it was reached.
    const QString games = QStringLiteral("gamemanage");
    // The same text on every road that has a peer address, so each refusal can be told from the
    // command's own errors.
    const QString refused = HTWSServer::localClientsOnlyError();
    for (const char *road : {"HTTP", "WebSocket", "window"}) {
        // The window road goes through processManualMessage, which has no peer, so the local-only
        // rule never applies to it and it answers as this machine would.
        const bool window = QByteArray(road) == "window";
        QTest::addRow("%s, accounts, this machine", road)
            << road << users << false << UserManage::noAccountsError();
        QTest::addRow("%s, accounts, another host", road)
            << road << users << true << (window ? UserManage::noAccountsError() : refused);
        QTest::addRow("%s, games, this machine", road) << road << games << false << QString();
        QTest::addRow("%s, games, another host", road)
            << road << games << true << (window ? QString() : refused);
    }
}

// Any host of the network listed the accounts (e-mails, GUIDs), removed them, logged in as
// someone else and installed pages that are then same-origin with the API.
void TestOrvexDataServer::accountAndGameCommandsOnlyForLocalClients()
{
    QFETCH(QString, road);
    QFETCH(QString, message);
    QFETCH(bool, otherHost);
    QFETCH(QString, error);
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    // Started so that the HTTP and WebSocket rows have listening ports; the window row calls the
    // server directly.
    server.start();
    // Another host is played from loopback: no peer counts as this machine's.
    if (otherHost)
        server.setLocalPeerRule([](const QHostAddress &) { return false; });
    QJsonObject reply;
    if (road == "HTTP")
        reply = json(QString::fromUtf8(
            rawRequest(quint16(server.portHTTP()), "GET", "/" + message.toUtf8()).body));
    else if (road == "WebSocket")
        reply = json(firstWebSocketReply(quint16(server.portWebSocket()), message));
    else
        reply = json(server.processManualMessage(message));
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), error);
    // The gate counts exactly one local-only refusal when the reply carried that error, and none
    // otherwise, the window road included.
    QCOMPARE(server.gate().refusals(ConnectionGate::Refusal::LocalOnly),
        error == HTWSServer::localClientsOnlyError() ? 1 : 0);
}

void TestOrvexDataServer::version()
{
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    // An upper-case name is accepted and echoed back in lower case.
    const QJsonObject reply = json(server.processManualMessage("VERSION"));
    QCOMPARE(reply.value("command").toString(), "version");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("version").toString(), QStringLiteral(ORVEX_VERSION));
    QCOMPARE(reply.value("port"), QJsonValue(4336));
    QCOMPARE(reply.value("locale").toString(), "ru_RU");

    // The last answer is handed out again while nothing it depends on changed: a new language,
    // or a reply begun with more than its name, must still show.
    QJsonObject again = json(server.processManualMessage("version"));
    // The time field differs between calls, so it is copied over; every other field must match the
    // first reply.
    again.insert("time", reply.value("time"));
    QCOMPARE(again, reply);
    context.language = QStringLiteral("de_DE");
    QCOMPARE(json(server.processManualMessage("version")).value("locale").toString(), "de_DE");
    // Index 45 is Version, as catalogueOrder asserts.
    HTWSCommand *command = server.registeredCommands().at(45);
    QMap<QString, QString> args;
    QJsonObject started {{"command", "version"}, {"note", "kept"}};
    QVERIFY(command->processCommand(Referrer::HTTP, started, args));
    QCOMPARE(started.value("note").toString(), "kept");
    QCOMPARE(started.value("locale").toString(), "de_DE");
    // The two keys it was given, plus three that the command adds, locale among them.
    QCOMPARE(started.size(), 5);
}

void TestOrvexDataServer::referencePage()
{
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    server.start();
    // Served at /API here and at /api below, so the path is matched regardless of case.
    const RawReply reply = rawRequest(quint16(server.portHTTP()), "GET", "/API");
    QCOMPARE(reply.value("Content-Type"), QByteArray("text/html; charset=UTF-8"));
    const QString page = QString::fromUtf8(reply.body);
    QVERIFY(page.contains("<title>Orvex HTTP/WebSockets API reference " ORVEX_VERSION "</title>"));
    // The page's example address carries the port the server really listens on.
    QVERIFY(page.contains("http://127.0.0.1:" + QString::number(server.portHTTP()) + "/"));
    for (const char *heading : {"<h2>1. Intro</h2>", "<h2>2. Device</h2>",
             "<h2>3. Storage time and 'Data grab mode'</h2>\n<h3></h3>",
             "<h2>4. BCI: meditation, concentration, mental&nbsp;states</h2>",
             "<h2>5. Miscellaneous</h2>\n<cmd desc=\"Returns all available"})
        QVERIFY2(page.contains(QString::fromUtf8(heading)), heading);
    // No template placeholder is left in the built page.
    QVERIFY(!page.contains("$port") && !page.contains("$Usage") && !page.contains("<commands/>"));
    QVERIFY(page.contains(">GetDeviceInfo</cmd>"));
    // Secret commands stay off the page just as they stay out of help.
    QVERIFY(!page.contains(">OpenLink</cmd>"));
    QVERIFY(!page.contains(">UserManage</cmd>"));
    // The help command stands first under Miscellaneous, then the others in registration order.
    QVERIFY(page.indexOf(">Help</cmd>") < page.indexOf(">Version</cmd>"));
    QVERIFY(page.indexOf(">Version</cmd>") < page.indexOf(">ControlOptions</cmd>"));
}

void TestOrvexDataServer::referencePageEscapesAndIsBuiltOnce()
{
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    server.start();
    server.add(new Quoted(&server), server.categoryTree().miscellaneous);
    const QString page
        = QString::fromUtf8(rawRequest(quint16(server.portHTTP()), "GET", "/api").body);
    // On the page, double quotes become single quotes and <, > and & become entities; arguments
    // are joined as "name - text" with |, in key order.
    QVERIFY2(page.contains("<cmd desc=\"Say 'hi' &lt;b&gt;&amp;&lt;/b&gt;\" "
                           "arg=\"a - first 'one'|b - second\">Quoted</cmd>"),
        qPrintable(page.mid(page.indexOf("Quoted") - 120, 200)));
    // The help list keeps the text as it is.
    QVERIFY(server.processManualMessage("help").contains("Say \\\"hi\\\" <b>&</b>"));

    // After a second add, the page served again is identical to the first: the page is built once
    // and reused.
    server.add(new Quoted(&server), server.categoryTree().miscellaneous);
    const QString again
        = QString::fromUtf8(rawRequest(quint16(server.portHTTP()), "GET", "/api").body);
    QCOMPARE(again, page);
}

void TestOrvexDataServer::minimalTemplate()
{
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    // The template file does not exist, so the builder falls back to a bare html skeleton around
    // the headings.
    server.setTemplate("/nonexistent/template.html");
    const QString page = APIReferenceBuilder("/nonexistent/template.html", &server).build();
    QVERIFY(page.startsWith("<html><head></head><body><h2>1. Intro</h2>"));
    QVERIFY(page.endsWith("</body></html>"));
}

void TestOrvexDataServer::controlOptionsPush()
{
    FakeApiContext context(true, "ru_RU");
    Server server(&context);
    // Before start there are no clients, so the call has nothing to send.
    server.sendControlOptions(); // no client: nothing happens
    server.start();
    auto first = connectedWebSocket(quint16(server.portWebSocket()));
    auto second = connectedWebSocket(quint16(server.portWebSocket()));
    QVERIFY(first && second);
    // Waits until both clients are counted before pushing, so that neither can miss the message.
    QTRY_COMPARE(server.clientCount(), 2);
    QSignalSpy firstTexts(first.get(), &QWebSocket::textMessageReceived);
    QSignalSpy secondTexts(second.get(), &QWebSocket::textMessageReceived);
    server.sendControlOptions();
    QTRY_COMPARE(firstTexts.size(), 1);
    QTRY_COMPARE(secondTexts.size(), 1);
    // Both clients receive the very same text.
    QCOMPARE(firstTexts.at(0).at(0), secondTexts.at(0).at(0));
    QCOMPARE(json(firstTexts.at(0).at(0).toString()).value("command").toString(), "controloptions");
}

void TestOrvexDataServer::textsTranslatedWhenMade()
{
    LanguageContext::UseFilesInRootDir = false;
    QCOMPARE(LanguageContext::setLanguage("ru_RU"), "ru_RU");
    FakeApiContext context;
    Server server(&context);
    // Category names are translated when the server is made, so a server made under ru_RU keeps
    // its Russian names.
    QCOMPARE(server.categoryTree().intro->name, QString::fromUtf8("Введение"));
    QCOMPARE(server.categoryTree().miscellaneous->name, QString::fromUtf8("Разное"));
    const QJsonObject reply = json(server.processManualMessage("help"));
    // The first help entry has a description that is not empty in Russian.
    QCOMPARE(reply.value("commands")
                 .toArray()
                 .at(0)
                 .toObject()
                 .value("description")
                 .toString()
                 .isEmpty(),
        false);
    QVERIFY(server.processManualMessage("help").contains(
        QString::fromUtf8("Возвращает все доступные команды")));
    // The page built from the resource template is translated as well.
    const QString page = APIReferenceBuilder(":/API/OrvexProAPI.proto.html", &server).build();
    QVERIFY(page.contains(QString::fromUtf8("Использование: ")));
    // English again: the English file renders two intro texts differently.
    QCOMPARE(LanguageContext::setLanguage("en_US"), "en_US");
    // A new server is needed because the texts were fixed when the first one was made.
    Server english(&context);
    QVERIFY(english.categoryTree().intro->description.contains(
        "OrvexPro is available across your local network as HTTP server at"));
}

QTEST_MAIN(TestOrvexDataServer)
#include "tst_orvexdataserver.moc"
