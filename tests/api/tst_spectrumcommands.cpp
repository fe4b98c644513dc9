// Spectrum and rhythm commands on a real engine: the last spectrum without grab mode, the
// history kept and taken, the storage-time span, the rhythm objects and their history.
#include "commandtestserver.h"
#include "enginefeed.h"

#include "api/spectrumcommands.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace {

// This is the exact text that both GrabSpectrum and GetSpectrum return while grab mode is off.
const QString grabModeError
    = "For general optimisation this data is available in data grab mode only. Use command "
      "'enableDataGrabMode' to start grabbing data history";

} // namespace

class TestSpectrumCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void init();
    void cleanup();
    void lastSpectrumWithoutGrabMode();
    void historyNeedsGrabMode();
    void getKeepsGrabTakes();
    void historySpansStorageTime();
    void rhythms();
    void rhythmsHistory();
    void checksThroughServer();
    void sampleJson();

private:
    std::unique_ptr<FakeApiContext> m_context;
    std::unique_ptr<EngineFeed> m_feed;
};

// Two channels are fed at 125 Hz. The spectrum uses a 1 s window, a 0.5 s step and 10 % Hanning,
// the figures lastSpectrumWithoutGrabMode reads back.
void TestSpectrumCommands::init()
{
    m_context = std::make_unique<FakeApiContext>();
    m_feed = std::make_unique<EngineFeed>(m_context->engine.get(), 2, 125);
    QVERIFY(m_feed->ready);
    m_context->engine->startSpectrumCalculation(1, 0.5, 10);
}

// The feed is released before the context, because it writes into the context's engine.
void TestSpectrumCommands::cleanup()
{
    m_feed.reset();
    m_context.reset();
}

void TestSpectrumCommands::lastSpectrumWithoutGrabMode()
{
    LastSpectrum last(m_context.get(), nullptr, nullptr);
    // Before the first full window: one empty array per channel.
    bool ok = false;
    // Before any data the command still succeeds, which is why ok is checked here.
    QJsonObject reply = runNodeCommand(last, m_context->engine.get(), &ok);
    QVERIFY(ok);
    // 10 blocks of 25 samples is 250 samples, which is 2 s at 125 Hz and enough for a full 1 s
    // window.
    m_feed->feed(10, 25); // 2 s
    reply = runNodeCommand(last, m_context->engine.get(), &ok);
    QVERIFY(ok);
    const QJsonArray spectrum = reply.value("spectrum").toArray();
    QCOMPARE(spectrum.size(), 2);
    QVERIFY(!spectrum.at(0).toArray().isEmpty());
    QCOMPARE(reply.value("deviceFrequencyHz").toDouble(), 125.0);
    QCOMPARE(reply.value("windowSeconds").toDouble(), 1.0);
    QCOMPARE(reply.value("windowStepSeconds").toDouble(), 0.5);
    QCOMPARE(reply.value("hanningPercent").toDouble(), 10.0);
    QCOMPARE(reply.value("frequencyStepHz").toDouble(),
        double(m_context->engine->getSpectrumFrequencyStep()));
}

void TestSpectrumCommands::historyNeedsGrabMode()
{
    m_feed->feed(10, 25);
    GrabSpectrum grab(m_context.get(), nullptr, nullptr);
    GetSpectrum get(m_context.get(), nullptr, nullptr);
    // Both history commands must refuse, with the same text and no spectrum field, while grab mode
    // is off.
    for (SpectrumGrabCommand *command :
        {static_cast<SpectrumGrabCommand *>(&grab), static_cast<SpectrumGrabCommand *>(&get)}) {
        bool ok = true;
        const QJsonObject reply = runNodeCommand(*command, m_context->engine.get(), &ok);
        QVERIFY(!ok);
        QCOMPARE(reply.value("error").toString(), grabModeError);
        QVERIFY(!reply.contains("spectrum"));
    }
}

void TestSpectrumCommands::getKeepsGrabTakes()
{
    m_context->engine->enableDataGrabMode(true);
    // 4 s of data with a 1 s window stepped every 0.5 s gives at least 4 spectra, which the next
    // check expects.
    m_feed->feed(20, 25); // 4 s, a spectrum every 0.5 s
    GrabSpectrum grab(m_context.get(), nullptr, nullptr);
    GetSpectrum get(m_context.get(), nullptr, nullptr);
    const QJsonArray first
        = runNodeCommand(get, m_context->engine.get()).value("spectrum").toArray();
    QVERIFY(first.size() >= 4);
    // GetSpectrum leaves the history in place, so a second call returns the same entries.
    QCOMPARE(runNodeCommand(get, m_context->engine.get()).value("spectrum").toArray(), first);
    const QJsonArray taken
        = runNodeCommand(grab, m_context->engine.get()).value("spectrum").toArray();
    // GrabSpectrum returns the same history and then empties it, so the next grab returns nothing.
    QCOMPARE(taken, first);
    const QJsonObject entry = taken.first().toObject();
    QVERIFY(entry.value("t").toInteger() > 0);
    QCOMPARE(entry.value("d").toArray().size(), 2);
    QVERIFY(runNodeCommand(grab, m_context->engine.get()).value("spectrum").toArray().isEmpty());
    // 5 more blocks is 1 s. The check below allows at most one entry per block.
    m_feed->feed(5, 25);
    const QJsonArray later
        = runNodeCommand(grab, m_context->engine.get()).value("spectrum").toArray();
    QVERIFY(!later.isEmpty() && later.size() <= 5); // one entry per block at most
}

void TestSpectrumCommands::historySpansStorageTime()
{
    m_context->engine->enableDataGrabMode(true);
    m_context->engine->setStorageTimeSeconds(2);
    // Storage time is 2 s while 8 s is fed. The kept history's first and last "t" must then lie
    // within 2000 apart, read as milliseconds.
    m_feed->feed(40, 25); // 8 s
    GetSpectrum get(m_context.get(), nullptr, nullptr);
    const QJsonArray history
        = runNodeCommand(get, m_context->engine.get()).value("spectrum").toArray();
    QVERIFY(history.size() >= 2);
    const qint64 span = history.last().toObject().value("t").toInteger()
        - history.first().toObject().value("t").toInteger();
    QVERIFY2(span <= 2000, qPrintable(QString::number(span)));
}

void TestSpectrumCommands::rhythms()
{
    Rhythms rhythms(m_context.get(), nullptr, nullptr);
    bool ok = false;
    // With no data yet, the command succeeds with an empty list.
    QCOMPARE(runNodeCommand(rhythms, m_context->engine.get(), &ok).value("rhythms"),
        QJsonValue(QJsonArray()));
    QVERIFY(ok);
    m_feed->feed(10, 25);
    const QJsonArray list
        = runNodeCommand(rhythms, m_context->engine.get()).value("rhythms").toArray();
    // There is one rhythm object per channel.
    QCOMPARE(list.size(), 2);
    const QJsonObject sample = list.first().toObject();
    QCOMPARE(
        QStringList(sample.keys()), QStringList({"alpha", "beta", "delta", "gamma", "t", "theta"}));
    // A 10 Hz sine is alpha.
    QVERIFY(sample.value("alpha").toDouble() > 50);
    QCOMPARE(sample.value("alpha").toDouble(),
        double(m_context->engine->getLastStandartRhythms().first().alpha));
}

void TestSpectrumCommands::rhythmsHistory()
{
    m_context->engine->enableDataGrabMode(true);
    m_feed->feed(10, 25);
    RhythmsHistory history(m_context.get(), nullptr, nullptr);
    const QJsonArray steps
        = runNodeCommand(history, m_context->engine.get()).value("history").toArray();
    QVERIFY(!steps.isEmpty());
    QCOMPARE(steps.first().toArray().size(), 2);
    // The rhythm history is taken like GrabSpectrum: a second call right away returns nothing.
    QVERIFY(runNodeCommand(history, m_context->engine.get()).value("history").toArray().isEmpty());
    m_feed->feed(5, 25);
    const QJsonArray later
        = runNodeCommand(history, m_context->engine.get()).value("history").toArray();
    QVERIFY(!later.isEmpty() && later.size() < steps.size() + 3);
}

// The test context has no connected device, so every node command answers with the connection
// error, and node -1 is refused as out of range.
void TestSpectrumCommands::checksThroughServer()
{
    CommandTestServer api(m_context.get());
    for (const char *target :
        {"/lastspectrum", "/grabspectrum", "/getspectrum", "/rhythms", "/rhythmshistory"}) {
        QCOMPARE(api.http(target).value("error").toString(), "Device is not connected");
        QCOMPARE(api.http(QByteArray(target) + "?node=-1").value("error").toString(),
            "This node index does not exist");
    }
    // The frequency axis is not reachable from clients.
    QVERIFY(api.http("/spectrumfrequencies").value("error").toString().startsWith("Unsupported"));
}

void TestSpectrumCommands::sampleJson()
{
    StandartRhythmSample sample;
    sample.alpha = 37.456f;
    sample.time = 1700000000123;
    const QJsonObject json = rhythmSampleToJson(sample);
    QCOMPARE(json.value("alpha").toDouble(), double(37.456f));
    QCOMPARE(json.value("t").toInteger(), 1700000000123);
    QVERIFY(!json.contains("spectrumPower"));
    const QJsonArray entries = timestampedDataToJson({TimestampedData(5, {{0.1234f}})});
    // 0.1234 appears as 0.12 in the timestamped data, while the rhythm's alpha keeps its full
    // float value.
    QCOMPARE(entries.first().toObject().value("d"), QJsonValue(QJsonArray({QJsonArray({0.12})})));
}

QTEST_MAIN(TestSpectrumCommands)
#include "tst_spectrumcommands.moc"
