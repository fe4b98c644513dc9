// Meditation, concentration and the shorthand on a real engine: -1 before the first value, the
// history taken once, the visible algorithms with a value, and every node in bcis.
#include "commandtestserver.h"
#include "enginefeed.h"

#include "api/indexcommands.h"
#include "signal/custombcialgorithm.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace {

// An algorithm with a fixed value on every block.
class FixedAlgorithm : public CustomBCIAlgorithm
{
public:
    FixedAlgorithm(QString name, double value)
        : m_name(std::move(name))
        , m_value(value)
    { }
    QString name() const override { return m_name; }
    QString color() const override { return QStringLiteral("#000"); }
    CustomBCIAlgorithm_DataType dataType() const override { return DataType_Data; }

protected:
    // Ignores the block and returns the same number every time, so the reply value depends only on
    // how the command formats it.
    double internalProcessData(const QList<QList<float>> &) override { return m_value; }

private:
    QString m_name;
    double m_value;
};

// Starts the spectrum, then meta-index metering for index 0 on channel 0 and index 1 on channel 1;
// neither has a result until blocks are fed. Index 0 backs meditation, as the comparison with
// getLastMetaIndexResult(0) below shows.
void meter(CortexCore *core)
{
    core->startSpectrumCalculation(1, 0.5, 10);
    core->startMetaIndexMetering(
        0, QList<int>({0}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 1, true);
    core->startMetaIndexMetering(
        1, QList<int>({1}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 1, true);
}

} // namespace

class TestIndexCommands : public QObject
{
    Q_OBJECT
private slots:
    // Silences every orvex logging category so the test output holds only QtTest lines.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void minusOneBeforeTheFirstValue();
    void historyTakenOnce();
    void bciValues();
    void bcisCoversEveryNode();
    void checksThroughServer();
};

void TestIndexCommands::minusOneBeforeTheFirstValue()
{
    FakeApiContext context;
    EngineFeed feed(context.engine.get(), 2, 125);
    QVERIFY(feed.ready);
    meter(context.engine.get());
    Meditation meditation(&context, nullptr, nullptr);
    Concentration concentration(&context, nullptr, nullptr);
    QCOMPARE(
        runNodeCommand(meditation, context.engine.get()).value("meditation"), QJsonValue(-1.0));
    QCOMPARE(runNodeCommand(concentration, context.engine.get()).value("concentration"),
        QJsonValue(-1.0));
    // Twenty blocks of 25 samples give the metering enough data to produce a first result, which
    // the command must then report unchanged.
    feed.feed(20, 25);
    const double value
        = runNodeCommand(meditation, context.engine.get()).value("meditation").toDouble();
    QVERIFY(value >= 0 && value <= 100);
    QCOMPARE(value, double(context.engine->getLastMetaIndexResult(0).result));
}

void TestIndexCommands::historyTakenOnce()
{
    FakeApiContext context;
    EngineFeed feed(context.engine.get(), 2, 125);
    QVERIFY(feed.ready);
    meter(context.engine.get());
    // Switched on before the feed, so that the blocks fed next are the ones the history commands
    // hand out.
    context.engine->enableDataGrabMode(true);
    feed.feed(20, 25);
    MeditationHistory meditation(&context, nullptr, nullptr);
    ConcentrationHistory concentration(&context, nullptr, nullptr);
    const QJsonArray first
        = runNodeCommand(meditation, context.engine.get()).value("history").toArray();
    QVERIFY(!first.isEmpty());
    const QJsonObject sample = first.first().toObject();
    QVERIFY(sample.value("t").toInteger() > 0);
    QVERIFY(sample.contains("v"));
    // A second read of the same index comes back empty: the history is handed out once and then
    // dropped.
    QVERIFY(runNodeCommand(meditation, context.engine.get()).value("history").toArray().isEmpty());
    // The other index keeps its own history.
    QVERIFY(
        !runNodeCommand(concentration, context.engine.get()).value("history").toArray().isEmpty());
}

void TestIndexCommands::bciValues()
{
    FakeApiContext context;
    EngineFeed feed(context.engine.get(), 2, 125);
    QVERIFY(feed.ready);
    // The expected values below match rounding down to two decimals: 12.349 gives 12.34 and -0.005
    // gives -0.01.
    FixedAlgorithm shown("Shown", 12.349);
    FixedAlgorithm negative("Negative", -0.005);
    FixedAlgorithm hidden("Hidden", 5);
    // An algorithm hidden from control must not appear in the reply even once it has a value.
    hidden.setVisibleToControl(false);
    BCI bci(&context, nullptr, nullptr);
    context.engine->addCustomBCIAlgorithm(&shown);
    context.engine->addCustomBCIAlgorithm(&negative);
    context.engine->addCustomBCIAlgorithm(&hidden);
    // No block yet: no algorithm has a value.
    QJsonObject reply = runNodeCommand(bci, context.engine.get());
    QCOMPARE(reply.value("mental_state"), QJsonValue(-1));
    QCOMPARE(reply.value("meditation"), QJsonValue(-1));
    QCOMPARE(reply.value("concentration"), QJsonValue(-1));
    QVERIFY(!reply.contains("Shown"));
    feed.feed(1, 25);
    // The mental state comes from the context's table, not from the engine, so it can be set
    // directly.
    context.mentalStates[0] = 2;
    reply = runNodeCommand(bci, context.engine.get());
    QCOMPARE(reply.value("mental_state"), QJsonValue(2));
    QCOMPARE(reply.value("Shown").toDouble(), 12.34);
    QCOMPARE(reply.value("Negative").toDouble(), -0.01);
    QVERIFY(!reply.contains("Hidden"));
    // The algorithms are locals whose addresses were handed to the engine, so they are removed
    // before the function returns.
    context.engine->clearCustomBCIAlgorithms();
}

void TestIndexCommands::bcisCoversEveryNode()
{
    // This context has two nodes, as the size check below confirms, and only node 1 is given a
    // mental state.
    FakeApiContext context(true, "en_US", 1);
    context.mentalStates[1] = 3;
    CommandTestServer api(&context);
    const QJsonObject reply = api.http("/bcis");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QJsonArray results = reply.value("results").toArray();
    QCOMPARE(results.size(), 2);
    QCOMPARE(results.at(0).toObject().value("node"), QJsonValue(0));
    QCOMPARE(results.at(1).toObject().value("node"), QJsonValue(1));
    QCOMPARE(results.at(0).toObject().value("mental_state"), QJsonValue(-1));
    QCOMPARE(results.at(1).toObject().value("mental_state"), QJsonValue(3));
}

void TestIndexCommands::checksThroughServer()
{
    FakeApiContext context;
    CommandTestServer api(&context);
    // The default context has no connected device, so each of these commands must refuse with the
    // same error.
    for (const char *target :
        {"/meditation", "/concentration", "/bci", "/meditationhistory", "/concentrationhistory"})
        QCOMPARE(api.http(target).value("error").toString(), "Device is not connected");
    // The default context has a single node, so node 1 is out of range before the device check is
    // reached.
    QCOMPARE(api.http("/bci?node=1").value("error").toString(), "This node index does not exist");
}

QTEST_MAIN(TestIndexCommands)
#include "tst_indexcommands.moc"
