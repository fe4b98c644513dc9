// The filter commands: values accepted and refused with their exact texts, the node they reach,
// the settings they leave behind, and the reset.
#include "commandtestserver.h"

#include "foundation/wktsettings.h"

#include <QLoggingCategory>
#include <QtGlobal>

namespace {

// The four filter settings as the application declares them (0..100 Hz, clamped by the setter).
class FilterSettings : public WkTSettings
{
    Q_OBJECT
    Q_CLASSINFO("LPFEditable", "true")
    Q_PROPERTY(float LPF READ getLPF WRITE setLPF NOTIFY changedLPF)
    Q_CLASSINFO("HPFEditable", "true")
    Q_PROPERTY(float HPF READ getHPF WRITE setHPF NOTIFY changedHPF)
    Q_CLASSINFO("BSFEditable", "true")
    Q_PROPERTY(float BSF READ getBSF WRITE setBSF NOTIFY changedBSF)
    Q_CLASSINFO("BSF2Editable", "true")
    Q_PROPERTY(float BSF2 READ getBSF2 WRITE setBSF2 NOTIFY changedBSF2)

public:
    using WkTSettings::WkTSettings;
    // Each getter returns its field. Each setter goes through set, which clamps the value and
    // emits both change signals.
    float getLPF() const { return lpf; }
    void setLPF(float v) { set(lpf, v, &FilterSettings::changedLPF, "LPF"); }
    float getHPF() const { return hpf; }
    void setHPF(float v) { set(hpf, v, &FilterSettings::changedHPF, "HPF"); }
    float getBSF() const { return bsf; }
    void setBSF(float v) { set(bsf, v, &FilterSettings::changedBSF, "BSF"); }
    float getBSF2() const { return bsf2; }
    void setBSF2(float v) { set(bsf2, v, &FilterSettings::changedBSF2, "BSF2"); }

    // These defaults, LPF 40, HPF 2, BSF 50 and BSF2 0, are the values the tests compare against.
    float lpf = 40, hpf = 2, bsf = 50, bsf2 = 0;

signals:
    void changedLPF(float);
    void changedHPF(float);
    void changedBSF(float);
    void changedBSF2(float);

private:
    // Clamps the value to 0..100, so setLPF(150) stores 100. An unchanged value returns early and
    // emits nothing. Otherwise it stores the value, emits the property's own signal and then
    // reports the property name through changedProperty.
    void set(float &member, float value, void (FilterSettings::*signal)(float), const char *name)
    {
        value = qBound(0.0f, value, 100.0f);
        if (member == value)
            return;
        member = value;
        emit(this->*signal)(value);
        changedProperty(QString::fromLatin1(name));
    }
};

// A snapshot of one engine's four filter values.
struct Filters
{
    float lpf, hpf, bsf, bsf2;
};

// Zero-initialises the snapshot, then fills it from getFilters through its output parameters.
Filters filtersOf(CortexCore *core)
{
    Filters f {};
    core->getFilters(f.lpf, f.hpf, f.bsf, f.bsf2);
    return f;
}

} // namespace

class TestFilterCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void setOneFilter_data();
    void setOneFilter();
    void passBandWithFilterOff();
    void missingValue();
    void otherNodeOnly();
    void getFiltersWidensSinglePrecision();
    void setFiltersResets();
};

// Each row gives the command, the value sent, the expected error (empty when accepted) and the
// name of the settings property the command writes.
void TestFilterCommands::setOneFilter_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("key");
    const QString range = "Filter value should be between 0 (off) and 100 Hz, '%1' given";
    const QString parse = "Could not parse '%1' as float";
    QTest::newRow("setlpf 0 switches off") << "setlpf"
                                           << "0" << QString() << "LPF";
    QTest::newRow("setlpf 100") << "setlpf"
                                << "100" << QString() << "LPF";
    QTest::newRow("sethpf 0.5") << "sethpf"
                                << "0.5" << QString() << "HPF";
    QTest::newRow("setbsf 60") << "setbsf"
                               << "60" << QString() << "BSF";
    QTest::newRow("sethpf abc") << "sethpf"
                                << "abc" << parse.arg("abc") << "HPF";
    QTest::newRow("sethpf 100.5") << "sethpf"
                                  << "100.5" << range.arg("100.5") << "HPF";
    QTest::newRow("setlpf -1") << "setlpf"
                               << "-1" << range.arg("-1") << "LPF";
    // "nan" passed both range tests and reached the filter chains; "inf" does not fit either.
    QTest::newRow("setbsf nan") << "setbsf"
                                << "nan" << parse.arg("nan") << "BSF";
    QTest::newRow("setbsf inf") << "setbsf"
                                << "inf" << parse.arg("inf") << "BSF";
    QTest::newRow("setlpf empty") << "setlpf"
                                  << "" << parse.arg("") << "LPF";
    // Against the defaults LPF 40 and HPF 2: a cut-off pair without a pass band is refused.
    const QString empty
        = "High-pass filter %1 Hz is not below low-pass filter %2 Hz: the pass band would be empty";
    QTest::newRow("sethpf 45 above LPF") << "sethpf"
                                         << "45" << empty.arg(45).arg(40) << "HPF";
    QTest::newRow("sethpf 40 at LPF") << "sethpf"
                                      << "40" << empty.arg(40).arg(40) << "HPF";
    // The message names the high-pass first, so setting LPF 1.5 against HPF 2 gives
    // arg(2).arg(1.5).
    QTest::newRow("setlpf 1.5 below HPF") << "setlpf"
                                          << "1.5" << empty.arg(2).arg(1.5) << "LPF";
    // 39.5 lies below LPF 40, so a pass band remains and the value is accepted.
    QTest::newRow("sethpf 39.5 below LPF") << "sethpf"
                                           << "39.5" << QString() << "HPF";
    // A notch centred far below its 1 Hz bandwidth amplified the whole signal (x2.45e7 at
    // 0.0001 Hz) and was accepted.
    const QString notch
        = "Band-stop filter should be 0 (off) or at least 2 Hz: below 2 Hz it is no "
          "notch and amplifies the whole signal, '%1' given";
    QTest::newRow("setbsf 0.0001") << "setbsf"
                                   << "0.0001" << notch.arg("0.0001") << "BSF";
    QTest::newRow("setbsf 1.99") << "setbsf"
                                 << "1.99" << notch.arg("1.99") << "BSF";
    // 2 Hz is the lowest band-stop value accepted besides 0.
    QTest::newRow("setbsf 2, the lowest") << "setbsf"
                                          << "2" << QString() << "BSF";
    QTest::newRow("setbsf 0 switches off") << "setbsf"
                                           << "0" << QString() << "BSF";
}

// Takes a snapshot of the engine's filters before and after one command, then checks the reply,
// the engine and the settings.
void TestFilterCommands::setOneFilter()
{
    QFETCH(QString, command);
    QFETCH(QString, value);
    QFETCH(QString, error);
    QFETCH(QString, key);
    FakeApiContext context;
    FilterSettings settings;
    context.settings = &settings;
    CommandTestServer api(&context);
    const Filters before = filtersOf(context.engine.get());
    const QJsonObject reply = api.http(("/" + command + "?value=" + value).toUtf8());
    const Filters after = filtersOf(context.engine.get());
    // A refused value leaves the engine's filters and the settings at their defaults.
    if (!error.isEmpty()) {
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QCOMPARE(reply.value("error").toString(), error);
        QCOMPARE(after.lpf, before.lpf);
        QCOMPARE(after.hpf, before.hpf);
        QCOMPARE(after.bsf, before.bsf);
        QCOMPARE(settings.lpf, 40.0f);
        QCOMPARE(settings.hpf, 2.0f);
        QCOMPARE(settings.bsf, 50.0f);
        return;
    }
    QCOMPARE(reply.value("result"), QJsonValue(true));
    // The value the engine should now hold, parsed the same way the test's text parses.
    const float expected = value.toFloat();
    // The own filter takes the value; the other three keep theirs.
    QCOMPARE(after.lpf, key == "LPF" ? expected : before.lpf);
    QCOMPARE(after.hpf, key == "HPF" ? expected : before.hpf);
    QCOMPARE(after.bsf, key == "BSF" ? expected : before.bsf);
    QCOMPARE(after.bsf2, before.bsf2);
    // The settings property is looked up by the row's key, such as "LPF".
    QCOMPARE(settings.property(key.toLatin1()).toFloat(), expected);
    const QJsonObject got = api.http("/getfilters");
    // /getfilters reports the new value under the same key.
    QCOMPARE(got.value(key).toDouble(), double(expected));
}

void TestFilterCommands::passBandWithFilterOff()
{
    // With the low-pass filter off any high-pass cut-off leaves a pass band, and the low-pass
    // filter cannot come back below it.
    FakeApiContext context;
    FilterSettings settings;
    context.settings = &settings;
    CommandTestServer api(&context);
    // LPF 0 switches the low-pass off, so HPF 45 is accepted.
    QVERIFY(api.http("/setlpf?value=0").value("result").toBool());
    QVERIFY(api.http("/sethpf?value=45").value("result").toBool());
    QCOMPARE(filtersOf(context.engine.get()).hpf, 45.0f);
    const QJsonObject refused = api.http("/setlpf?value=30");
    QCOMPARE(refused.value("result"), QJsonValue(false));
    QCOMPARE(refused.value("error").toString(),
        "High-pass filter 45 Hz is not below low-pass filter 30 Hz: the pass band would be empty");
    // The refused setlpf leaves LPF off in both the engine and the settings.
    QCOMPARE(filtersOf(context.engine.get()).lpf, 0.0f);
    QCOMPARE(settings.lpf, 0.0f);
    // After the high-pass is cleared, LPF 30 is accepted.
    QVERIFY(api.http("/sethpf?value=0").value("result").toBool());
    QVERIFY(api.http("/setlpf?value=30").value("result").toBool());
}

void TestFilterCommands::missingValue()
{
    FakeApiContext context;
    CommandTestServer api(&context);
    QCOMPARE(api.http("/setlpf").value("error").toString(),
        "Please specify 'value' as an argument (e.g. 'setlpf?value=XXX)");
    // The argument name is matched case-sensitively, so "Value" counts as missing.
    QCOMPARE(api.http("/setlpf?Value=3").value("result"), QJsonValue(false));
}

void TestFilterCommands::otherNodeOnly()
{
    // This context has a node 1 but no node 2.
    FakeApiContext context(true, "en_US", 1);
    FilterSettings settings;
    context.settings = &settings;
    CommandTestServer api(&context);
    QCOMPARE(api.bridge("setbsf?value=60&node=1").value("result"), QJsonValue(true));
    // Only node 1's engine changes, while the shared settings take the new value.
    QCOMPARE(filtersOf(context.core(1)).bsf, 60.0f);
    QCOMPARE(filtersOf(context.core(0)).bsf, 50.0f);
    QCOMPARE(settings.bsf, 60.0f);
    QCOMPARE(api.bridge("setbsf?value=60&node=2").value("error").toString(),
        "This node index does not exist");
}

// The reply is compared with double(0.3f), not 0.3, so it carries the stored float widened to
// double.
void TestFilterCommands::getFiltersWidensSinglePrecision()
{
    FakeApiContext context;
    CommandTestServer api(&context);
    QVERIFY(api.bridge("sethpf?value=0.3").value("result").toBool());
    const QJsonObject reply = api.bridge("getfilters");
    QCOMPARE(reply.value("HPF").toDouble(), double(0.3f));
    QCOMPARE(reply.value("LPF").toDouble(), 40.0);
    QCOMPARE(reply.value("BSF").toDouble(), 50.0);
    QCOMPARE(reply.value("BSF2").toDouble(), 0.0);
}

void TestFilterCommands::setFiltersResets()
{
    FakeApiContext context(true, "en_US", 1);
    FilterSettings settings;
    context.settings = &settings;
    CommandTestServer api(&context);
    // Changes LPF on node 0, HPF on node 1 and BSF2 directly in the settings before the reset.
    api.bridge("setlpf?value=12");
    api.bridge("sethpf?value=7&node=1");
    settings.setBSF2(9);
    // setfilters without arguments puts node 0 and the settings back to the defaults and returns
    // them.
    const QJsonObject reply = api.bridge("setfilters");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("LPF").toDouble(), 40.0);
    QCOMPARE(reply.value("HPF").toDouble(), 2.0);
    QCOMPARE(reply.value("BSF").toDouble(), 50.0);
    QCOMPARE(reply.value("BSF2").toDouble(), 0.0);
    QCOMPARE(filtersOf(context.core(0)).lpf, 40.0f);
    QCOMPARE(settings.lpf, 40.0f);
    QCOMPARE(settings.bsf2, 0.0f);
    // Other nodes keep their values.
    QCOMPARE(filtersOf(context.core(1)).hpf, 7.0f);
}

QTEST_MAIN(TestFilterCommands)
#include "tst_filtercommands.moc"
