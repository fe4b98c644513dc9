// The sample commands on a real engine: rolling buffers left in place, grabs that hand out every
// sample once, the grab mode and device checks, and the two-decimal cut.
#include "commandtestserver.h"
#include "enginefeed.h"

#include "api/samplecommands.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace {

int samplesIn(const QJsonObject &reply, int channel)
{
    return int(reply.value("data").toArray().at(channel).toArray().size());
}

} // namespace

class TestSampleCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void deviceAndNodeChecks_data();
    void deviceAndNodeChecks();
    void rollingBuffersStay();
    void grabsHandOutEverySampleOnce();
    void grabNeedsGrabMode();
    void valuesCutToHundredths();
};

void TestSampleCommands::deviceAndNodeChecks_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("error");
    for (const char *name : {"filtereddata", "rawdata", "grabfiltereddata", "grabrawdata"}) {
        const QByteArray command = QByteArray("/") + name;
        QTest::newRow(QByteArray(name) + ", no device") << command << "Device is not connected";
        QTest::newRow(QByteArray(name) + ", node 5") << command + "?node=5"
                                                     << "This node index does not exist";
    }
}

void TestSampleCommands::deviceAndNodeChecks()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, error);
    FakeApiContext context;
    CommandTestServer api(&context);
    context.engine->enableDataGrabMode(true);
    const QJsonObject reply = api.http(target);
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), error);
}

void TestSampleCommands::rollingBuffersStay()
{
    FakeApiContext context;
    EngineFeed feed(context.engine.get(), 3, 250);
    QVERIFY(feed.ready);
    context.engine->setStorageTimeSeconds(1);
    feed.feed(20, 25); // 2 s: the buffers keep the last second
    FilteredData filtered(&context, nullptr, nullptr);
    RawData raw(&context, nullptr, nullptr);
    bool ok = false;
    const QJsonObject first = runNodeCommand(filtered, context.engine.get(), &ok);
    QVERIFY(ok);
    QCOMPARE(first.value("data").toArray().size(), 3);
    QCOMPARE(samplesIn(first, 2), 250);
    QCOMPARE(runNodeCommand(filtered, context.engine.get()), first);
    const QJsonObject rawReply = runNodeCommand(raw, context.engine.get());
    QCOMPARE(samplesIn(rawReply, 0), 250);
    // Raw samples are the sine itself: the last one of the block.
    const double last = rawReply.value("data").toArray().at(0).toArray().last().toDouble();
    const float expected
        = cortexfixtures::sine(1, 1, feed.position - 1, 250, 10, 20).first().first();
    QCOMPARE(last, std::trunc(double(expected * 100.0f)) / 100.0);
}

void TestSampleCommands::grabsHandOutEverySampleOnce()
{
    FakeApiContext context;
    EngineFeed feed(context.engine.get(), 2, 250);
    QVERIFY(feed.ready);
    context.engine->enableDataGrabMode(true);
    GrabFilteredData grabFiltered(&context, nullptr, nullptr);
    GrabRawData grabRaw(&context, nullptr, nullptr);
    feed.feed(4, 25);
    QCOMPARE(samplesIn(runNodeCommand(grabFiltered, context.engine.get()), 1), 100);
    // Nothing arrived in between: empty arrays, one per channel.
    const QJsonObject again = runNodeCommand(grabFiltered, context.engine.get());
    QCOMPARE(again.value("data").toArray(), QJsonArray({QJsonArray(), QJsonArray()}));
    feed.feed(1, 25);
    QCOMPARE(samplesIn(runNodeCommand(grabFiltered, context.engine.get()), 0), 25);
    // The unfiltered collection is separate and still holds everything.
    QCOMPARE(samplesIn(runNodeCommand(grabRaw, context.engine.get()), 0), 125);
}

void TestSampleCommands::grabNeedsGrabMode()
{
    FakeApiContext context;
    EngineFeed feed(context.engine.get(), 2, 250);
    QVERIFY(feed.ready);
    context.engine->enableDataGrabMode(true);
    feed.feed(2, 25);
    context.engine->enableDataGrabMode(false);
    GrabRawData grabRaw(&context, nullptr, nullptr);
    bool ok = true;
    const QJsonObject refused = runNodeCommand(grabRaw, context.engine.get(), &ok);
    QVERIFY(!ok);
    QCOMPARE(refused.value("error").toString(),
        "For general optimisation this data is available in data grab mode only. Use command "
        "'enableDataGrabMode' to start grabbing data history");
    // Nothing was taken.
    context.engine->enableDataGrabMode(true);
    QCOMPARE(samplesIn(runNodeCommand(grabRaw, context.engine.get()), 0), 50);
}

void TestSampleCommands::valuesCutToHundredths()
{
    const QJsonArray json = floatListsToJson({{12.3456f, -0.019f, 0.1234f}, {}});
    QCOMPARE(json, QJsonArray({QJsonArray({12.34, -0.01, 0.12}), QJsonArray()}));
}

QTEST_MAIN(TestSampleCommands)
#include "tst_samplecommands.moc"
