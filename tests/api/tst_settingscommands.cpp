// The settings commands: names, clamping and saving as the settings do; hidden and read-only keys
// are read but not written, and the keys that hold credentials are neither read nor written.
#include "commandtestserver.h"

#include "api/settingscommands.h"
#include "engine/devices/virtualdevicessettings.h"
#include "foundation/languagecontext.h"
#include "foundation/wktsettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtGlobal>

namespace {

// A visible number with limits (HPF, as the application declares it), a hidden text, a
// read-only number and a secret text.
class AppSettings : public WkTSettings
{
    Q_OBJECT
    Q_CLASSINFO("HPFEditable", "true")
    Q_CLASSINFO("HPFMinimum", "0")
    Q_CLASSINFO("HPFMaximum", "100")
    Q_PROPERTY(float HPF READ getHPF WRITE setHPF NOTIFY changedHPF)
    Q_CLASSINFO("FavoriteDeviceEditable", "true")
    Q_CLASSINFO("FavoriteDeviceNotVisible", "true")
    Q_PROPERTY(QString FavoriteDevice READ getFavoriteDevice WRITE setFavoriteDevice NOTIFY
            changedFavoriteDevice)
    Q_PROPERTY(int Fixed READ getFixed WRITE setFixed NOTIFY changedFixed)
    Q_CLASSINFO("HashedEditable", "true")
    Q_CLASSINFO("HashedSecret", "true")
    Q_PROPERTY(QString Hashed READ getHashed WRITE setHashed NOTIFY changedHashed)
    Q_CLASSINFO("LanguageEditable", "true")
    Q_CLASSINFO("LanguageDefault", "en_US")
    Q_PROPERTY(Lang Language READ getLanguage WRITE setLanguage NOTIFY changedLanguage)

public:
    // Q_ENUM lets the API show Language by its key name, so getSettings answers "ru_RU" rather
    // than 1; ru_RU is also the value a refused write leaves behind.
    enum Lang : int { en_US = 0, ru_RU = 1 };
    Q_ENUM(Lang)

    using WkTSettings::WkTSettings;
    float getHPF() const { return hpf; }
    // Clamping happens here, before set, so an out-of-range write is still accepted: HPF=500
    // stores 100, and the setSettings row for it expects result true.
    void setHPF(float v) { set(hpf, qBound(0.0f, v, 100.0f), &AppSettings::changedHPF, "HPF"); }
    QString getFavoriteDevice() const { return favorite; }
    // FavoriteDevice is editable but marked NotVisible. The tests expect getSettings to return its
    // value while setSettings refuses it and getAllSettings leaves it out.
    void setFavoriteDevice(const QString &v)
    {
        set(favorite, v, &AppSettings::changedFavoriteDevice, "FavoriteDevice");
    }
    // Fixed has no Editable class info, so the API treats it as read-only: it reads as 7, and a
    // write (even as "fixed") is refused.
    int getFixed() const { return fixed; }
    void setFixed(int v) { set(fixed, v, &AppSettings::changedFixed, "Fixed"); }
    QString getHashed() const { return hashed; }
    // Hashed is marked Secret. getSettings refuses it with the credentials error, and every reply
    // is checked for its stored text.
    void setHashed(const QString &v) { set(hashed, v, &AppSettings::changedHashed, "Hashed"); }

    Lang getLanguage() const { return language; }
    void setLanguage(Lang v) { set(language, v, &AppSettings::changedLanguage, "Language"); }

    // The tests compare against these starting values after refused writes: hpf 2, fixed 7,
    // favorite "Orvex (1234)" and hashed "stored-users".
    float hpf = 2;
    Lang language = ru_RU;
    QString favorite = QStringLiteral("Orvex (1234)");
    int fixed = 7;
    QString hashed = QStringLiteral("stored-users");

signals:
    void changedHPF(float);
    void changedFavoriteDevice(QString);
    void changedFixed(int);
    void changedHashed(QString);
    void changedLanguage(AppSettings::Lang);

private:
    // Shared setter for every property. It assigns the value, emits the property's own signal with
    // it, then reports the property by name to the base class.
    template <typename T>
    void set(T &member, T value, void (AppSettings::*signal)(T), const char *name)
    {
        // An equal value returns before changedProperty. setSavesOnlyChanges relies on this: HPF=2
        // while hpf is already 2 must produce no saved signal.
        if (member == value)
            return;
        member = value;
        emit(this->*signal)(value);
        changedProperty(QString::fromLatin1(name));
    }
};

// Collects each capability's "name" field in array order. An entry without one contributes an
// empty string.
QStringList names(const QJsonArray &capabilities)
{
    QStringList list;
    for (const QJsonValue &entry : capabilities)
        list << entry.toObject().value("name").toString();
    return list;
}

} // namespace

class TestSettingsCommands : public QObject
{
    Q_OBJECT
private slots:
    // Turns off every logging category under "orvex", so the tests' expected refusals do not flood
    // the output.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void init();
    void cleanup();
    void getSettings_data();
    void getSettings();
    void setSettings_data();
    void setSettings();
    void setSavesOnlyChanges();
    void jsonKeyIsLowerCased();
    void getAllListsOnlyOpenKeys();
    void enumerationTakesOnlyItsValues_data();
    void enumerationTakesOnlyItsValues();
    void russianTexts();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppSettings> m_app;
    std::unique_ptr<VirtualDevicesSettings> m_virtual;
    std::unique_ptr<FakeApiContext> m_context;
    std::unique_ptr<CommandTestServer> m_api;
};

// Each test gets a new temporary directory and new settings objects, so every test starts from the
// defaults above. The context only holds raw pointers to the settings, so they must exist before
// the server is built.
void TestSettingsCommands::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_app = std::make_unique<AppSettings>(m_dir->filePath("Settings.xml"));
    m_virtual = std::make_unique<VirtualDevicesSettings>(m_dir->filePath("VirtualDevices.xml"));
    m_context = std::make_unique<FakeApiContext>();
    m_context->settings = m_app.get();
    m_context->virtualDevices = m_virtual.get();
    m_api = std::make_unique<CommandTestServer>(m_context.get());
}

// The objects are released in reverse order of use: the server first, then the context, then the
// settings it points to. m_dir is replaced by the next init.
void TestSettingsCommands::cleanup()
{
    m_api.reset();
    m_context.reset();
    m_virtual.reset();
    m_app.reset();
}

void TestSettingsCommands::getSettings_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QJsonValue>("value"); // undefined: refused
    QTest::addColumn<QString>("error"); // the refusal's reason, empty for none
    const QJsonValue refused(QJsonValue::Undefined);
    // 2.0 is the starting hpf, since nothing has been written yet.
    QTest::newRow("HPF") << QByteArray("/getSettings?key=HPF") << QJsonValue(2.0) << "";
    QTest::newRow("Language by name")
        << QByteArray("/getSettings?key=Language") << QJsonValue("ru_RU") << "";
    // Key matching on getSettings is exact. The setSettings rows, by contrast, accept "hpf" in any
    // case.
    QTest::newRow("hpf: names match exactly")
        << QByteArray("/getSettings?key=hpf") << refused << "";
    // Over HTTP the query parameter name is case-sensitive. jsonKeyIsLowerCased shows that a
    // WebSocket JSON "Key" is accepted.
    QTest::newRow("Key over HTTP is not key")
        << QByteArray("/getSettings?Key=HPF") << refused << "";
    QTest::newRow("unknown") << QByteArray("/getSettings?key=Nope") << refused << "";
    QTest::newRow("no key") << QByteArray("/getSettings") << refused << "";
    // Hidden keys were refused, so the page never got its record labels.
    QTest::newRow("hidden") << QByteArray("/getSettings?key=FavoriteDevice")
                            << QJsonValue("Orvex (1234)") << "";
    QTest::newRow("read-only") << QByteArray("/getSettings?key=Fixed") << QJsonValue(7) << "";
    // This is the only row with an error text; the other refusals carry an empty error.
    QTest::newRow("secret") << QByteArray("/getSettings?key=Hashed") << refused
                            << "This setting holds credentials and cannot be read through the API";
}

void TestSettingsCommands::getSettings()
{
    QFETCH(QByteArray, target);
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    const QJsonObject reply = m_api->http(target);
    // result is true exactly when the row expects a value, and false when the value is undefined.
    QCOMPARE(reply.value("result").toBool(), !value.isUndefined());
    QCOMPARE(reply.value("error").toString(), error);
    QCOMPARE(reply.value("value"), value);
    // For every row, including the refusals, the secret's stored text must appear nowhere in the
    // serialized reply.
    QVERIFY(!QJsonDocument(reply).toJson().contains("stored-users"));
}

void TestSettingsCommands::setSettings_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("result");
    QTest::addColumn<float>("hpf");
    QTest::newRow("hpf=30 (any case)")
        << QByteArray("/setSettings?key=hpf&value=30") << true << 30.0f;
    // setHPF clamps 500 to its maximum, so the write succeeds and stores 100.
    QTest::newRow("HPF=500 clamps")
        << QByteArray("/setSettings?key=HPF&value=500") << true << 100.0f;
    QTest::newRow("HPF=abc") << QByteArray("/setSettings?key=HPF&value=abc") << false << 2.0f;
    // Both the non-number and "nan" are refused, and hpf keeps its starting 2.
    QTest::newRow("HPF=nan") << QByteArray("/setSettings?key=HPF&value=nan") << false << 2.0f;
    QTest::newRow("unknown key") << QByteArray("/setSettings?key=Nope&value=1") << false << 2.0f;
}

void TestSettingsCommands::setSettings()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, result);
    QFETCH(float, hpf);
    const QJsonObject reply = m_api->http(target);
    QCOMPARE(reply.value("result").toBool(), result);
    // A refused setSettings reports only result false and carries no error field.
    QVERIFY(!reply.contains("error"));
    QCOMPARE(m_app->hpf, hpf);
}

void TestSettingsCommands::setSavesOnlyChanges()
{
    QSignalSpy saved(m_app.get(), &WkTSettings::saved);
    // Writing 2 over 2 still answers true, but nothing is saved.
    QCOMPARE(m_api->bridge("setSettings?key=HPF&value=2").value("result"), QJsonValue(true));
    QCOMPARE(saved.size(), 0);
    QCOMPARE(m_api->bridge("setSettings?key=HPF&value=3").value("result"), QJsonValue(true));
    // Changing 2 to 3 saves once, and the settings file then exists in the temporary directory.
    QCOMPARE(saved.size(), 1);
    QVERIFY(QFile::exists(m_dir->filePath("Settings.xml")));

    // A key without a value is refused with this text rather than an empty write.
    QCOMPARE(m_api->bridge("setSettings?key=HPF").value("error").toString(),
        "Provide 'key' and 'value'");
    // Keys the program keeps to itself are not written, whatever the value.
    for (const char *message : {"setSettings?key=FavoriteDevice&value=Evil",
             "setSettings?key=fixed&value=9", "setSettings?key=Hashed&value=x",
             "setSettings?key=IsEnabled&value=true&type=VirtualDevices"}) {
        // Each request is refused: a hidden key, a read-only key in another case, a secret, and
        // IsEnabled, a virtual-device key that getAllSettings also leaves out.
        const QJsonObject reply = m_api->bridge(message);
        QCOMPARE(reply.value("result"), QJsonValue(false));
    }
    QCOMPARE(m_app->favorite, "Orvex (1234)");
    QCOMPARE(m_app->fixed, 7);
    QCOMPARE(m_app->hashed, "stored-users");
    QCOMPARE(m_virtual->getIsEnabled(), false);
    // A visible virtual-device key is written with type=VirtualDevices only.
    QCOMPARE(m_api->bridge("setSettings?key=GeneratorAmplitude&value=20").value("result"),
        QJsonValue(false));
    // The type argument matches in any case: "virtualdevices" selects the virtual-device settings.
    QCOMPARE(m_api->bridge("setSettings?key=GeneratorAmplitude&value=20&type=virtualdevices")
                 .value("result"),
        QJsonValue(true));
    QCOMPARE(m_virtual->getGeneratorAmplitude(), 20.0f);
}

void TestSettingsCommands::jsonKeyIsLowerCased()
{
    // The WebSocket JSON member "Key" is matched as "key", unlike the HTTP query parameter.
    const QJsonObject reply = m_api->webSocket("{\"command\": \"getSettings\", \"Key\": \"HPF\"}");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("value"), QJsonValue(2.0));
}

void TestSettingsCommands::getAllListsOnlyOpenKeys()
{
    const QJsonObject reply = m_api->http("/getAllSettings");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    // Only the two visible editable keys are listed, in this order. Hidden, read-only and secret
    // keys are absent.
    QCOMPARE(names(reply.value("settings").toArray()), QStringList({"HPF", "Language"}));
    const QStringList virtualNames = names(reply.value("virtualDeviceSettings").toArray());
    QVERIFY(virtualNames.contains("GeneratorAmplitude"));
    QVERIFY(!virtualNames.contains("IsEnabled"));
    QVERIFY(!reply.value("settings").toString().contains("stored-users"));
}

void TestSettingsCommands::enumerationTakesOnlyItsValues_data()
{
    // Qt's property write turns any integer into an enumeration value: 999 or -1, from the
    // settings file or setSettings, was stored, and getAllSettings then showed the setting as
    // null. Only the enumeration's keys and values are taken now; the rest leaves ru_RU (1).
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("taken");
    QTest::newRow("999") << "999" << false;
    QTest::newRow("-1") << "-1" << false;
    QTest::newRow("a name") << "en_US" << true;
    // Blanks around a name are ignored, but the name itself must match in case.
    QTest::newRow("a name with blanks") << " en_US " << true;
    QTest::newRow("a number") << "0" << true;
    QTest::newRow("garbage") << "garbage" << false;
    // A combination of names is refused even though each name alone would be taken.
    QTest::newRow("two names") << "en_US|ru_RU" << false;
    QTest::newRow("name in another case") << "EN_US" << false;
    QTest::newRow("fraction") << "0.5" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSettingsCommands::enumerationTakesOnlyItsValues()
{
    QFETCH(QString, value);
    QFETCH(bool, taken);
    // A taken value always means en_US here, since every taken row is en_US or its value 0. A
    // refused value leaves ru_RU.
    const AppSettings::Lang expected = taken ? AppSettings::en_US : AppSettings::ru_RU;
    // Reads Language as getAllSettings shows it. It returns undefined if the key is not listed,
    // which would fail the comparison.
    const auto shownLanguage = [this] {
        const QJsonObject reply = m_api->http("/getAllSettings");
        for (const QJsonValue &entry : reply.value("settings").toArray())
            if (entry.toObject().value("name") == QJsonValue("Language"))
                return entry.toObject().value("value");
        return QJsonValue(QJsonValue::Undefined);
    };

    // Over the API.
    const QJsonObject reply
        = m_api->http("/setSettings?key=Language&value=" + QUrl::toPercentEncoding(value));
    QCOMPARE(reply.value("result"), QJsonValue(taken));
    QCOMPARE(m_app->language, expected);
    QCOMPARE(shownLanguage(), QJsonValue(taken ? "en_US" : "ru_RU"));

    // From the settings file; the file's other settings are still read.
    m_app->language = AppSettings::ru_RU;
    m_app->hpf = 2;
    QVERIFY(m_app->save());
    QFile file(m_app->getFilepath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray xml = file.readAll();
    file.close();
    QVERIFY(xml.contains("<Language>ru_RU</Language>"));
    xml.replace("<Language>ru_RU</Language>", "<Language>" + value.toUtf8() + "</Language>");
    // HPF changes to 7 in the same file, to show that a refused Language does not stop the other
    // keys from loading.
    xml.replace("<HPF>2</HPF>", "<HPF>7</HPF>");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml);
    file.close();
    // reload reports false when Language is refused, yet hpf still becomes 7.
    QCOMPARE(m_app->reload(), taken);
    QCOMPARE(m_app->language, expected);
    QCOMPARE(m_app->hpf, 7.0f);
    QCOMPARE(shownLanguage(), QJsonValue(taken ? "en_US" : "ru_RU"));

    // A JSON settings text carries numbers as numbers.
    bool isNumber = false;
    // toInt succeeds only for "999", "-1" and "0" among the rows, so only those are also loaded as
    // JSON numbers.
    const int number = value.toInt(&isNumber);
    if (isNumber) {
        m_app->language = AppSettings::ru_RU;
        QCOMPARE(m_app->loadFromJson(QJsonDocument(QJsonObject {{"Language", number}})), taken);
        QCOMPARE(m_app->language, expected);
    }
}

void TestSettingsCommands::russianTexts()
{
    LanguageContext::UseFilesInRootDir = false;
    QCOMPARE(LanguageContext::setLanguage("ru_RU"), "ru_RU");
    const QString error = m_api->bridge("setSettings?key=HPF").value("error").toString();
    // The description is taken from a command built without a context.
    const QString description = SetSettings(nullptr).getDescription();
    // English is restored before the comparisons, so a failing QCOMPARE, which returns at once,
    // does not leave Russian active for later tests.
    QCOMPARE(LanguageContext::setLanguage("en_US"), "en_US");
    QCOMPARE(error, QString::fromUtf8("Предоставьте \"ключ\" и \"значение\""));
    QCOMPARE(description, QString::fromUtf8("Устанавливает значение по ключу"));
}

QTEST_MAIN(TestSettingsCommands)
#include "tst_settingscommands.moc"
