// Filter settings written by name reach the running nodes at once. The second notch has no
// command of its own: setsettings key=BSF2 (the web page's field) stored the value, but every
// engine kept its old notch, and getfilters showed it, until the next device search.
#include "commandtestserver.h"
#include "enginefeed.h"

#include "api/settingscommands.h"
#include "foundation/wktsettings.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QtGlobal>

namespace {

// The engine filter keys as the application declares them (0..100 Hz, orders 1..8).
class FilterSettings : public WkTSettings
{
    Q_OBJECT
    Q_CLASSINFO("LPFEditable", "true")
    Q_PROPERTY(float LPF READ getLPF WRITE setLPF NOTIFY changed)
    Q_CLASSINFO("BSFEditable", "true")
    Q_PROPERTY(float BSF READ getBSF WRITE setBSF NOTIFY changed)
    Q_CLASSINFO("BSF2Editable", "true")
    Q_PROPERTY(float BSF2 READ getBSF2 WRITE setBSF2 NOTIFY changed)
    Q_CLASSINFO("LPFOrderEditable", "true")
    Q_PROPERTY(int LPFOrder READ getLPFOrder WRITE setLPFOrder NOTIFY changed)
    Q_CLASSINFO("OtherEditable", "true")
    Q_PROPERTY(float Other READ getOther WRITE setOther NOTIFY changed)

public:
    using WkTSettings::WkTSettings;
    float getLPF() const { return lpf; }
    void setLPF(float v) { set(lpf, qBound(0.0f, v, 100.0f), "LPF"); }
    float getBSF() const { return bsf; }
    void setBSF(float v) { set(bsf, qBound(0.0f, v, 100.0f), "BSF"); }
    float getBSF2() const { return bsf2; }
    void setBSF2(float v) { set(bsf2, qBound(0.0f, v, 100.0f), "BSF2"); }
    int getLPFOrder() const { return lpfOrder; }
    void setLPFOrder(int v) { set(lpfOrder, qBound(1, v, 8), "LPFOrder"); }
    float getOther() const { return other; }
    void setOther(float v) { set(other, v, "Other"); }

    float lpf = 40;
    float bsf = 50;
    float bsf2 = 0;
    int lpfOrder = 4;
    float other = 0;

signals:
    void changed();

private:
    template <typename T> void set(T &member, T value, const char *name)
    {
        if (member == value)
            return;
        member = value;
        emit changed();
        changedProperty(QString::fromLatin1(name));
    }
};

} // namespace

class TestSettingsFilters : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void filterKeysReachEveryNode_data();
    void filterKeysReachEveryNode();
    void notchThatAmplifiesIsRefused_data();
    void notchThatAmplifiesIsRefused();
};

void TestSettingsFilters::filterKeysReachEveryNode_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("filter"); // getfilters key, or "" for none
    QTest::addColumn<double>("value");
    QTest::newRow("BSF2=60") << QByteArray("/setSettings?key=BSF2&value=60") << "BSF2" << 60.0;
    QTest::newRow("bsf2 clamped") << QByteArray("/setSettings?key=bsf2&value=500") << "BSF2"
                                  << 100.0;
    QTest::newRow("LPF=30") << QByteArray("/setSettings?key=LPF&value=30") << "LPF" << 30.0;
    QTest::newRow("other key") << QByteArray("/setSettings?key=Other&value=60") << QString() << 0.0;
}

void TestSettingsFilters::filterKeysReachEveryNode()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, filter);
    QFETCH(double, value);
    QTemporaryDir dir;
    FilterSettings settings(dir.filePath(QStringLiteral("Settings.xml")));
    FakeApiContext context(true, QStringLiteral("en_US"), 1);
    context.settings = &settings;
    // The first node runs a device: its montage channels carry the filters that are applied.
    EngineFeed feed(context.core(0), 2, 250);
    QVERIFY(feed.ready);
    CommandTestServer api(&context);

    QCOMPARE(api.http(request).value("result"), QJsonValue(true));
    for (int node = 0; node < 2; ++node) {
        const QJsonObject filters
            = api.http(QByteArrayLiteral("/getfilters?node=") + QByteArray::number(node));
        QCOMPARE(filters.value("result"), QJsonValue(true));
        for (const char *key : {"LPF", "BSF", "BSF2"}) {
            const double expected = QLatin1String(key) == filter
                ? value
                : QJsonObject {{"LPF", 40}, {"BSF", 50}, {"BSF2", 0}}.value(key).toDouble();
            QCOMPARE(filters.value(key).toDouble(), expected);
        }
    }
    if (filter.isEmpty())
        return;
    // Applied, not only stored: the channels' filter chains were rebuilt with the new value.
    const QList<MontageChannel> montage = context.core(0)->getCurrentMontage();
    QCOMPARE(montage.size(), 2);
    for (const MontageChannel &channel : montage) {
        QCOMPARE(channel.bsf2, filter == "BSF2" ? value : 0.0);
        QCOMPARE(channel.lpf, filter == "LPF" ? value : 40.0);
    }
}

void TestSettingsFilters::notchThatAmplifiesIsRefused_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("BSF 0.0001") << QByteArray("BSF") << QByteArray("0.0001");
    QTest::newRow("bsf 1") << QByteArray("bsf") << QByteArray("1");
    QTest::newRow("BSF2 1.5") << QByteArray("BSF2") << QByteArray("1.5");
}

void TestSettingsFilters::notchThatAmplifiesIsRefused()
{
    // A notch centred far below its 1 Hz bandwidth amplifies the whole signal: stored and
    // applied to every node, it clipped every recording.
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    FilterSettings settings(dir.filePath(QStringLiteral("Settings.xml")));
    FakeApiContext context(true, QStringLiteral("en_US"), 1);
    context.settings = &settings;
    CommandTestServer api(&context);
    const QJsonObject reply = api.http("/setSettings?key=" + key + "&value=" + value);
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(),
        QStringLiteral("Band-stop filter should be 0 (off) or at least 2 Hz: below 2 Hz it is no "
                       "notch and amplifies the whole signal, '%1' given")
            .arg(QString::fromLatin1(value)));
    QCOMPARE(settings.bsf, 50.0f);
    QCOMPARE(settings.bsf2, 0.0f);
    for (int node = 0; node < 2; ++node) {
        float lpf, hpf, bsf, bsf2;
        context.core(node)->getFilters(lpf, hpf, bsf, bsf2);
        QCOMPARE(bsf, 50.0f);
        QCOMPARE(bsf2, 0.0f);
    }
}

QTEST_MAIN(TestSettingsFilters)
#include "tst_settingsfilters.moc"
