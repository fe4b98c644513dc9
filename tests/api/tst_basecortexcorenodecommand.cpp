// The command base classes: node lookup and preconditions, argument helpers, the required-argument
// reader and the two-decimal conversion of sample lists.
#include "fakeapicontext.h"

#include "api/argumentreader.h"
#include "api/basecortexcorenodecommand.h"
#include "engine/cortexcore.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>
#include <limits>

using Args = QMap<QString, QString>;

namespace {

// Records which core it was handed.
class NodeProbe : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseCortexCoreNodeCommand::BaseCortexCoreNodeCommand;
    // Stays null when the base class refuses the request before calling processNodeCommand. The
    // tests compare it with the fake context's engine.
    CortexCore *seen = nullptr;
    // Always succeeds, so any failure seen through processCommand comes from the base class's own
    // checks.
    bool processNodeCommand(CortexCore *core, Referrer, QJsonObject &, Args &) override
    {
        seen = core;
        return true;
    }
};

// A bare command whose class name yields the name "startsearch". ArgumentReader puts that name
// into its example error texts.
class StartSearch : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject &, Args &) override { return true; }
};

} // namespace

class TestBaseCortexCoreNodeCommand : public QObject
{
    Q_OBJECT
private slots:
    void nodeArgument_data();
    void nodeArgument();
    void deviceCheckComesFirst();
    void grabModeCheck();
    void bodyWithoutBodyHandlerFails();
    void nameFromClass();
    void argumentCaseInsensitive();
    void anyArgument();
    void argumentReader_data();
    void argumentReader();
    void floatLists();
};

// A missing node, a non-number and an empty value (what a JSON number becomes, see the JSON rows
// in tst_apimessage) all fall back to node 0. Only the exact key "node" counts, so "Node" is
// ignored. The fake context has one node, so 1 and -1 are refused.
void TestBaseCortexCoreNodeCommand::nodeArgument_data()
{
    QTest::addColumn<Args>("args");
    QTest::addColumn<bool>("ok");
    QTest::newRow("no node is node 0") << Args {} << true;
    QTest::newRow("node 0") << Args {{"node", "0"}} << true;
    QTest::newRow("node 1 on one node") << Args {{"node", "1"}} << false;
    QTest::newRow("node -1") << Args {{"node", "-1"}} << false;
    QTest::newRow("not a number is node 0") << Args {{"node", "x"}} << true;
    QTest::newRow("empty (JSON number) is node 0") << Args {{"node", ""}} << true;
    QTest::newRow("Node is not node") << Args {{"Node", "5"}} << true;
}

// On success the probe must have been handed context.engine. On failure it must never have been
// called, and result carries the lookup error.
void TestBaseCortexCoreNodeCommand::nodeArgument()
{
    QFETCH(Args, args);
    QFETCH(bool, ok);
    FakeApiContext context;
    // Flags 0 ask for no device or grab mode, so only the node lookup is under test.
    NodeProbe probe(0, &context);
    QJsonObject result;
    QCOMPARE(probe.processCommand(Referrer::HTTP, result, args), ok);
    QCOMPARE(probe.seen, ok ? context.engine.get() : nullptr);
    QCOMPARE(result.value("error").toString(), ok ? "" : "This node index does not exist");
}

// Both preconditions are asked for, and the fake context has no device. The device error is the
// one reported, and the node command is never reached.
void TestBaseCortexCoreNodeCommand::deviceCheckComesFirst()
{
    FakeApiContext context;
    NodeProbe probe(
        BaseCortexCoreNodeCommand::NeedsDevice | BaseCortexCoreNodeCommand::NeedsDataGrabMode,
        &context);
    QJsonObject result;
    Args args;
    QVERIFY(!probe.processCommand(Referrer::HTTP, result, args));
    QCOMPARE(result.value("error").toString(), "Device is not connected");
    QCOMPARE(probe.seen, nullptr);
}

void TestBaseCortexCoreNodeCommand::grabModeCheck()
{
    FakeApiContext context;
    NodeProbe probe(BaseCortexCoreNodeCommand::NeedsDataGrabMode, &context);
    QJsonObject result;
    Args args;
    QVERIFY(!probe.processCommand(Referrer::HTTP, result, args));
    QCOMPARE(result.value("error").toString(),
        "For general optimisation this data is available in data grab mode only. Use command "
        "'enableDataGrabMode' to start grabbing data history");
    // Once grab mode is on, the same probe succeeds. result is reset first so the earlier error
    // cannot linger.
    context.engine->enableDataGrabMode(true);
    result = {};
    QVERIFY(probe.processCommand(Referrer::HTTP, result, args));
    QVERIFY(!result.contains("error"));
}

// The base command refuses a body when the command does not handle one, and writes no error into
// result.
void TestBaseCortexCoreNodeCommand::bodyWithoutBodyHandlerFails()
{
    FakeApiContext context;
    NodeProbe probe(0, &context);
    QJsonObject result;
    Args args;
    QByteArray body("x");
    QVERIFY(!probe.processCommandWithBody(Referrer::HTTP, result, args, body));
    QVERIFY(result.isEmpty());
}

// name() is the class name lower-cased. By default a command is not secret and has no description.
void TestBaseCortexCoreNodeCommand::nameFromClass()
{
    StartSearch command;
    QCOMPARE(command.name(), "startsearch");
    QCOMPARE(command.declaredName(), "StartSearch");
    QVERIFY(!command.isSecret());
    QVERIFY(command.getDescription().isEmpty());
}

void TestBaseCortexCoreNodeCommand::argumentCaseInsensitive()
{
    // Three keys differ only in case. The map orders them upper-case first, and the first match
    // wins, so "INDEX" gives "1". With no match the default "d" comes back.
    Args args {{"index", "3"}, {"INDEX", "1"}, {"Index", "2"}};
    // Upper-case letters sort first: INDEX, Index, index.
    QCOMPARE(HTWSCommand::argumentCaseInsensitive(args, "index", "d"), "1");
    Args none {{"other", "1"}};
    QCOMPARE(HTWSCommand::argumentCaseInsensitive(none, "index", "d"), "d");
}

void TestBaseCortexCoreNodeCommand::anyArgument()
{
    // Names are tried in list order, so "id" wins over "sn" although both are present, and found
    // reports the name used.
    Args both {{"sn", "S"}, {"id", "I"}};
    QString found;
    QJsonObject result;
    QCOMPARE(
        HTWSCommand::getAnyArgumentOrErrorIfNeeded({"id", "sn"}, found, result, both).toString(),
        "I");
    QCOMPARE(found, "id");
    QVERIFY(result.isEmpty());

    // Matching is case-sensitive here, so "ID" does not count. The result is QVariant(0) plus an
    // error listing the names.
    Args none {{"ID", "x"}};
    found.clear();
    const QVariant missing
        = HTWSCommand::getAnyArgumentOrErrorIfNeeded({"id", "sn"}, found, result, none);
    QVERIFY(found.isEmpty());
    QCOMPARE(missing, QVariant(0));
    QCOMPARE(result.value("error").toString(), "Please specify any of 'id' or 'sn' as an argument");

    // When createArgs gets duplicate keys, the later pair replaces the earlier one, so a=3.
    const auto map = HTWSCommand::createArgs({{"a", "1"}, {"b", "2"}, {"a", "3"}});
    QCOMPARE(map, (Args {{"a", "3"}, {"b", "2"}}));
}

void TestBaseCortexCoreNodeCommand::argumentReader_data()
{
    // referrer 0 is cast to the HTTP referrer and 1 to WebSocket. The WebSocket error adds the
    // JSON form of the example. An empty value counts as present. Lookup is case-sensitive, unlike
    // argumentCaseInsensitive, so "Value" is missing.
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("referrer");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("present") << Args {{"value", "12"}} << 0 << QVariant("12") << "";
    QTest::newRow("present empty") << Args {{"value", ""}} << 0 << QVariant("") << "";
    QTest::newRow("missing over HTTP")
        << Args {} << 0 << QVariant()
        << "Please specify 'value' as an argument (e.g. 'startsearch?value=XXX)";
    QTest::newRow("case counts") << Args {{"Value", "1"}} << 0 << QVariant()
                                 << "Please specify 'value' as an argument (e.g. "
                                    "'startsearch?value=XXX)";
    QTest::newRow("missing over WebSocket")
        << Args {} << 1 << QVariant()
        << "Please specify 'value' as an argument (e.g. 'startsearch?value=XXX or "
           "{\"command\": \"startsearch\", \"value\": \"XXX\"})";
}

void TestBaseCortexCoreNodeCommand::argumentReader()
{
    QFETCH(Args, args);
    QFETCH(int, referrer);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    StartSearch command;
    const ArgumentReader reader {args, &command, Referrer(referrer)};
    QJsonObject result;
    // A missing argument gives an invalid QVariant and an error in result. A present one leaves
    // result without an error.
    const QVariant read = reader.getArgumentOrError("value", result);
    QCOMPARE(read.isValid(), value.isValid());
    if (value.isValid())
        QCOMPARE(read.toString(), value.toString());
    QCOMPARE(result.value("error").toString(), error);
}

// Values are cut, not rounded, to two decimals: 1.239 gives 1.23 and -1.239 gives -1.23. NaN
// becomes 0.0, and an empty list stays an empty array.
void TestBaseCortexCoreNodeCommand::floatLists()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const QJsonArray array = floatListsToJson({{1.239f, -1.239f, 0.0f, 2.0f}, {}, {3e10f, nan}});
    QCOMPARE(array.size(), 3);
    const QJsonArray first = array.at(0).toArray();
    QCOMPARE(first.at(0).toDouble(), 1.23);
    QCOMPARE(first.at(1).toDouble(), -1.23);
    QCOMPARE(first.at(2).toDouble(), 0.0);
    QCOMPARE(first.at(3).toDouble(), 2.0);
    QVERIFY(array.at(1).toArray().isEmpty());
    // Out of the 32-bit range of the hundredfold: the value stays, cut to two decimals.
    QCOMPARE(array.at(2).toArray().at(0).toDouble(), double(3e10f));
    QCOMPARE(array.at(2).toArray().at(1).toDouble(), 0.0);
}

QTEST_GUILESS_MAIN(TestBaseCortexCoreNodeCommand)
#include "tst_basecortexcorenodecommand.moc"
