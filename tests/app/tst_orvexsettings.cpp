/*
 * Tests OrvexSettings and two related settings classes. Each test writes to its own temporary
 * folder, so every settings object made in it reads and writes the same Settings.xml under that
 * folder. The tests go through the meta-object to check declared defaults and ranges, class
 * information entries and capability JSON. They also check the stored file: its key order, round
 * trips and secret keys. Change-only signalling and saving are checked too, along with translated
 * display texts.
 */
#include "app/appglobals.h"
#include "app/orvexsettings.h"
#include "app/postprocessingsettings.h"
#include "engine/devices/virtualdevicessettings.h"
#include "foundation/languagecontext.h"
#include "foundation/metadescription.h"
#include "tests/support/settingsxml.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <limits>
#include <memory>

namespace {

// Looks up a Q_CLASSINFO entry by its name and returns its text, or an empty string when there is
// no such entry, so an absent entry fails the comparison in classInformationAsDeclared instead of
// reading an invalid index.
QString classInfo(const QMetaObject *meta, const QString &name)
{
    const int index = meta->indexOfClassInfo(name.toUtf8().constData());
    return index < 0 ? QString() : QString::fromUtf8(meta->classInfo(index).value());
}

} // namespace

class TestOrvexSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshDefaults_data();
    void freshDefaults();
    void settersClamp_data();
    void settersClamp();
    void repeatedValueIsSilentAndWritesNothing();
    void resetEmitsOnlyOnChange();
    void textsAreStoredUnchanged();
    void fileHoldsEveryKeyInOrder();
    void everyKeyRoundTrips();
    void languageIsStoredByName();
    void classInformationAsDeclared_data();
    void classInformationAsDeclared();
    void everyKeyIsDescribedAndVisibilityHolds();
    void virtualDevicesSettingsBesideTheFile();
    void postProcessingKeys();
    void storedUserListIsSecret();
    void displayTextsTranslated_data();
    void displayTextsTranslated();

private:
    // Owns the temporary folder; replacing it in init deletes the previous folder and every file a
    // test left there, so no test sees another's Settings.xml.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOrvexSettings::init()
{
    // init runs before each test function and each data row, so every row starts with a new empty
    // folder.
    m_dir = std::make_unique<QTemporaryDir>();
    // settingsFilePath is the shared path every OrvexSettings uses; the config subfolder and file
    // do not exist yet, which freshDefaults relies on.
    settingsFilePath = m_dir->filePath(QStringLiteral("config/Settings.xml"));
}

void TestOrvexSettings::freshDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    // Stored through fromValue so the expected QVariant holds the same enum type the Language
    // property returns, letting QCOMPARE match type and value.
    QTest::newRow("Language") << "Language" << QVariant::fromValue(BaseOrvexSettings::ru_RU);
    QTest::newRow("HPF") << "HPF" << QVariant(2.0f);
    QTest::newRow("LPF") << "LPF" << QVariant(40.0f);
    QTest::newRow("BSF") << "BSF" << QVariant(50.0f);
    QTest::newRow("BSF2") << "BSF2" << QVariant(0.0f);
    QTest::newRow("ConcentrationChannels") << "ConcentrationChannels" << QVariant("F3,F4,Fp1,Fp2");
    QTest::newRow("SpectrumWindowSizeSeconds") << "SpectrumWindowSizeSeconds" << QVariant(4.0);
    QTest::newRow("MultipleDevices") << "MultipleDevices" << QVariant(1);
    QTest::newRow("CheckForNewVersion") << "CheckForNewVersion" << QVariant(true);
    // ORVEX_ACCOUNT_HOST is a string literal macro, joined with "/orvex-app" at compile time into
    // one default text.
    QTest::newRow("CognaportServer")
        << "CognaportServer" << QVariant(QStringLiteral(ORVEX_ACCOUNT_HOST "/orvex-app"));
}

void TestOrvexSettings::freshDefaults()
{
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    OrvexSettings settings;
    // reload returns false when there is no file to read, and the object keeps its declared
    // defaults; the check below shows neither constructing nor reloading creates the file.
    QVERIFY(!settings.reload()); // no file yet: the defaults stay
    QCOMPARE(settings.property(key.toUtf8().constData()), expected);
    QVERIFY(!QFileInfo::exists(settingsFilePath));
}

void TestOrvexSettings::settersClamp_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("stored");
    // NaN fails every comparison with the range bounds; the row expects the setter to store the
    // minimum for it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("HPF 150 -> 100") << "HPF" << QVariant(150.0f) << QVariant(100.0f);
    QTest::newRow("HPF -3 -> 0") << "HPF" << QVariant(-3.0f) << QVariant(0.0f);
    QTest::newRow("HPF NaN -> minimum 0") << "HPF" << QVariant(nan) << QVariant(0.0f);
    // MultipleDevices is kept within 1 to 4, so both 0 and 9 are pulled to the nearer bound.
    QTest::newRow("MultipleDevices 0 -> 1") << "MultipleDevices" << QVariant(0) << QVariant(1);
    QTest::newRow("MultipleDevices 9 -> 4") << "MultipleDevices" << QVariant(9) << QVariant(4);
    QTest::newRow("MentalStatesMax 1 -> 2") << "MentalStatesMax" << QVariant(1) << QVariant(2);
    QTest::newRow("offline scale 0.001 -> 0.01")
        << "VisualYOfflineScaleMKVPerMM" << QVariant(0.001f) << QVariant(0.01f);
    QTest::newRow("HPFOrder 20 -> 8") << "HPFOrder" << QVariant(20) << QVariant(8);
    QTest::newRow("overlap 5 -> 1")
        << "SpectrumWindowOverlapSeconds" << QVariant(5.0) << QVariant(1.0);
    QTest::newRow("threshold 4 above 100 -> 100")
        << "ConcentrationTopThreshold4" << QVariant(250.0f) << QVariant(100.0f);
}

void TestOrvexSettings::settersClamp()
{
    QFETCH(QString, key);
    QFETCH(QVariant, input);
    QFETCH(QVariant, stored);
    OrvexSettings settings;
    // setProperty still reports success when the setter clamps: the write is accepted and only the
    // stored value differs from the input.
    QVERIFY(settings.setProperty(key.toUtf8().constData(), input));
    QCOMPARE(settings.property(key.toUtf8().constData()), stored);
}

void TestOrvexSettings::repeatedValueIsSilentAndWritesNothing()
{
    OrvexSettings settings;
    QSignalSpy changed(&settings, &OrvexSettings::changedHPF);
    QSignalSpy saved(&settings, &WkTSettings::saved);
    // 150 is above HPF's maximum of 100, so one change signal carrying 100 is emitted and one save
    // writes the file for the first time.
    settings.setHPF(150);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toFloat(), 100.0f); // the signal carries the clamped value
    QCOMPARE(saved.count(), 1);
    QVERIFY(QFileInfo::exists(settingsFilePath));

    // Removing the file turns any later save into a visible file; 150 clamps to the stored 100
    // again and 100 equals it, so neither call emits, saves or recreates the file.
    QFile::remove(settingsFilePath);
    settings.setHPF(150);
    settings.setHPF(100);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(saved.count(), 1);
    QVERIFY(!QFileInfo::exists(settingsFilePath));
}

void TestOrvexSettings::resetEmitsOnlyOnChange()
{
    OrvexSettings settings;
    // Set before the spies exist so this change is not counted; only the reset's move back to the
    // default of 40 is.
    settings.setLPF(30);
    QSignalSpy changed(&settings, &OrvexSettings::changedLPF);
    QSignalSpy saved(&settings, &WkTSettings::saved);
    settings.resetLPF();
    QCOMPARE(settings.getLPF(), 40.0f);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toFloat(), 40.0f);
    QCOMPARE(saved.count(), 1);
    // The second reset finds LPF already at its default and does nothing.
    settings.resetLPF();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(saved.count(), 1);
}

void TestOrvexSettings::textsAreStoredUnchanged()
{
    OrvexSettings settings;
    // Leading and trailing spaces are kept both in memory and in the file that the second object
    // reads back.
    settings.setMeditationChannels(QStringLiteral(" O1,O2 "));
    QCOMPARE(settings.getMeditationChannels(), QStringLiteral(" O1,O2 "));
    OrvexSettings reread;
    QVERIFY(reread.reload());
    QCOMPARE(reread.getMeditationChannels(), QStringLiteral(" O1,O2 "));
}

void TestOrvexSettings::fileHoldsEveryKeyInOrder()
{
    OrvexSettings settings;
    // One change writes the whole file; xmlElements gives name and text pairs, with the root
    // element first.
    settings.setBSF2(25);
    const auto elements = xmlElements(settingsFilePath);
    QVERIFY(!elements.isEmpty());
    QCOMPARE(elements.first().first, QStringLiteral("OrvexSettings"));

    // One element per key in declaration order, the common keys first.
    QStringList expected;
    const QMetaObject *meta = settings.metaObject();
    // Starting at WkTSettings' own property count skips that base class's properties, leaving only
    // the keys declared below it in declaration order.
    for (int i = WkTSettings::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        expected << QString::fromLatin1(meta->property(i).name());
    QStringList written;
    for (int i = 1; i < elements.size(); ++i)
        written << elements.at(i).first;
    QCOMPARE(written, expected);
    // The key count is pinned at 70, so adding or removing a key makes this test fail until the
    // number is updated.
    QCOMPARE(expected.size(), 23 + 47);
    QCOMPARE(expected.first(), QStringLiteral("Language"));
    QCOMPARE(expected.last(), QStringLiteral("MentalStatesMax"));
    QVERIFY(elements.contains({QStringLiteral("BSF2"), QStringLiteral("25")}));
    // HPF is still at its default, so the file shows every key, not only the changed one; the
    // float 2 is written as "2".
    QVERIFY(elements.contains({QStringLiteral("HPF"), QStringLiteral("2")}));
}

void TestOrvexSettings::everyKeyRoundTrips()
{
    // A value different from the default for every key: written, then read by a new object.
    OrvexSettings settings;
    const QMetaObject *meta = settings.metaObject();
    QMap<QString, QVariant> written;
    for (int i = WkTSettings::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        QVariant value;
        // Each type gets a value unlike its default; for example HPF's default 2 becomes 2.5 and a
        // bool is negated.
        switch (property.typeId()) {
        case QMetaType::Bool:
            value = !property.read(&settings).toBool();
            break;
        case QMetaType::Int:
            value = property.read(&settings).toInt() + 1;
            break;
        case QMetaType::Float:
            value = property.read(&settings).toFloat() + 0.5f;
            break;
        case QMetaType::Double:
            value = property.read(&settings).toDouble() + 0.5;
            break;
        case QMetaType::QString:
            value = QStringLiteral("text ") + property.name();
            break;
        default:
            // Any other property type is taken to be the language enum, written as en_US, which
            // differs from the ru_RU default.
            value = QVariant::fromValue(BaseOrvexSettings::en_US);
            break;
        }
        QVERIFY2(property.write(&settings, value), property.name());
        // The value read back after writing is kept, not the value written, because a setter may
        // clamp it, such as an integer already at its maximum before the +1.
        written.insert(QString::fromLatin1(property.name()), property.read(&settings));
    }

    OrvexSettings reread;
    QVERIFY(reread.reload());
    // Each value must come back unchanged from the file through a fresh object.
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        QVERIFY2(
            reread.property(it.key().toUtf8().constData()) == it.value(), qPrintable(it.key()));
}

void TestOrvexSettings::languageIsStoredByName()
{
    OrvexSettings settings;
    QSignalSpy changed(&settings, &BaseOrvexSettings::changedLanguage);
    // en_US differs from the default ru_RU, so one signal is emitted, and the file holds the
    // enum's name rather than a number.
    settings.setLanguage(BaseOrvexSettings::en_US);
    QCOMPARE(changed.count(), 1);
    QVERIFY(xmlElements(settingsFilePath)
                .contains({QStringLiteral("Language"), QStringLiteral("en_US")}));
    // The key is looked up regardless of case, and the text "ru_RU" is parsed into the enum; the
    // reread object shows the change was also saved.
    QVERIFY(settings.setTextValue(QStringLiteral("language"), QStringLiteral("ru_RU")));
    QCOMPARE(settings.getLanguage(), BaseOrvexSettings::ru_RU);
    OrvexSettings reread;
    QVERIFY(reread.reload());
    QCOMPARE(reread.getLanguage(), BaseOrvexSettings::ru_RU);
}

void TestOrvexSettings::classInformationAsDeclared_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("value");
    QTest::newRow("HPF default") << "HPFDefault"
                                 << "2";
    // Class information keeps the default and step exactly as declared, including a float's "f"
    // suffix.
    QTest::newRow("HPF step keeps its letter") << "HPFStep"
                                               << "0.1f";
    QTest::newRow("offline scale default") << "VisualYOfflineScaleMKVPerMMDefault"
                                           << "0.1f";
    // Text defaults keep their quotes, so an empty text default is two quote marks, not an empty
    // string.
    QTest::newRow("text default quoted") << "MeditationChannelsDefault"
                                         << "\"O1,O2\"";
    QTest::newRow("empty text default") << "FavoriteDeviceDefault"
                                        << "\"\"";
    QTest::newRow("bool default") << "StartDeviceSearchOnStartupDefault"
                                  << "true";
    QTest::newRow("language default") << "LanguageDefault"
                                      << "OrvexLanguage::ru_RU";
    // The base class writes conditions under the "VisibleBinded" name and the derived class under
    // "VisibleBound"; several conditions are name:value pairs joined by semicolons.
    QTest::newRow("base writes VisibleBinded") << "HPFVisibleBinded"
                                               << "AdvancedSettings:true";
    QTest::newRow("derived writes VisibleBound")
        << "MultipleDevicesVisibleBound"
        << "AdvancedSettings:true;AllowMultipleDevices:true";
    QTest::newRow("inherited key's condition") << "StartDeviceSearchOnStartupVisibleBound"
                                               << "ServiceAppMode:false";
    QTest::newRow("hidden") << "HashedNotVisible"
                            << "true";
    QTest::newRow("multiline") << "CustomAlgorithmsSpecialType"
                               << "Multiline";
    QTest::newRow("every key editable") << "MentalStatesMaxEditable"
                                        << "true";
    QTest::newRow("service page") << "CognaportServerDefault"
                                  << "\"" ORVEX_ACCOUNT_HOST "/orvex-app\"";
}

void TestOrvexSettings::classInformationAsDeclared()
{
    QFETCH(QString, entry);
    QFETCH(QString, value);
    QCOMPARE(classInfo(&OrvexSettings::staticMetaObject, entry), value);
}

void TestOrvexSettings::everyKeyIsDescribedAndVisibilityHolds()
{
    OrvexSettings settings;
    // true asks for every key including hidden ones, yet two keys are still left out, giving 70
    // minus 2.
    const QJsonArray all = settings.getAllCapabilitiesJson(true);
    QCOMPARE(all.size(), 68); // every key but the secret user list and user identity
    QStringList visible;
    for (const QJsonValue &value : settings.getAllCapabilitiesJson(false))
        visible << value.toObject().value(QStringLiteral("name")).toString();
    QVERIFY(visible.contains(QStringLiteral("HPF")));
    // These keys are left out of the capability list when hidden keys are excluded.
    for (const char *hidden : {"FavoriteDevice", "Hashed", "UserGuid", "MeditationLowThreshold1",
             "ConcentrationTopThreshold4", "CustomAlgorithms", "RecordLabels", "LastVersion"})
        QVERIFY2(!visible.contains(QLatin1String(hidden)), hidden);

    // Found by a lowercase name, so this lookup ignores case; the description carries the same
    // maximum of 100 the setter clamps to.
    MetaDescription *hpf = settings.getPropertyByName(QStringLiteral("hpf"));
    QVERIFY(hpf);
    QVERIFY(hpf->hasDefault && hpf->hasMinimum && hpf->hasMaximum && hpf->hasStep);
    QCOMPARE(hpf->maximum, 100.0);
    // The step is compared as a float because the declared 0.1f, held as a double, is not the same
    // number as the double 0.1.
    QCOMPARE(float(hpf->step), 0.1f);
    QCOMPARE(hpf->category, QStringLiteral("2.DataProcessing"));
    // visibleBound holds the parsed "AdvancedSettings:true" condition as a map from key to
    // required text.
    QCOMPARE(hpf->visibleBound.value(QStringLiteral("AdvancedSettings")), QStringLiteral("true"));
    MetaDescription *search
        = settings.getPropertyByName(QStringLiteral("StartDeviceSearchOnStartup"));
    QVERIFY(search);
    QCOMPARE(search->visibleBound.value(QStringLiteral("ServiceAppMode")), QStringLiteral("false"));
}

void TestOrvexSettings::virtualDevicesSettingsBesideTheFile()
{
    // A stored value in VirtualDevices.xml is read when the settings object is made.
    {
        // The block ends before OrvexSettings is made, so this object has already stored 500 in
        // the file before it is destroyed.
        VirtualDevicesSettings first(m_dir->filePath(QStringLiteral("config/VirtualDevices.xml")));
        first.setGeneratorSamplingRate(500);
    }
    OrvexSettings settings;
    VirtualDevicesSettings *devices = settings.getVirtualDevicesSettings();
    QVERIFY(devices);
    // The virtual-device file sits in the same folder as Settings.xml, found from
    // settingsFilePath.
    QCOMPARE(devices->getFilepath(),
        QFileInfo(settingsFilePath).absolutePath() + QStringLiteral("/VirtualDevices.xml"));
    QCOMPARE(devices->getGeneratorSamplingRate(), 500);
}

void TestOrvexSettings::postProcessingKeys()
{
    // PostProcessingSettings has its own ranges: scale is kept at -100 or above and HPF at 200 or
    // below, and it describes four keys.
    PostProcessingSettings settings;
    QCOMPARE(settings.getScale(), 1.0f);
    settings.setScale(-500);
    QCOMPARE(settings.getScale(), -100.0f);
    settings.setHPF(300);
    QCOMPARE(settings.getHPF(), 200.0f);
    QCOMPARE(settings.getAllCapabilitiesJson(true).size(), 4);
}

void TestOrvexSettings::storedUserListIsSecret()
{
    OrvexSettings settings;
    settings.setHashed(QStringLiteral("scrambled-user-list"));
    // The secret value is kept in the XML file, but getValue, setTextValue and the JSON text
    // neither expose nor accept it.
    QVERIFY(settings.isSecret(QStringLiteral("Hashed")));
    QVERIFY(!settings.getValue(QStringLiteral("Hashed")).isValid());
    QVERIFY(!settings.setTextValue(QStringLiteral("Hashed"), QStringLiteral("x")));
    QVERIFY(!settings.saveToJsonString().contains(QLatin1String("scrambled-user-list")));
    QVERIFY(xmlElements(settingsFilePath)
                .contains({QStringLiteral("Hashed"), QStringLiteral("scrambled-user-list")}));
}

void TestOrvexSettings::displayTextsTranslated_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("ru name") << "ru_RU"
                             << "HPF"
                             << "nameTranslated"
                             << "ФВЧ";
    QTest::newRow("ru category") << "ru_RU"
                                 << "HPF"
                                 << "categoryTranslated"
                                 << "Обработка данных";
    QTest::newRow("ru suffix") << "ru_RU"
                               << "VisualYScale"
                               << "suffixTranslated"
                               << "мкВ/мм";
    QTest::newRow("ru description") << "ru_RU"
                                    << "BSF2"
                                    << "description"
                                    << "Второй полосный фильтр";
    QTest::newRow("en name") << "en_US"
                             << "MultipleDevices"
                             << "nameTranslated"
                             << "Max EEG headsets";
    QTest::newRow("en suffix") << "en_US"
                               << "VisualYScale"
                               << "suffixTranslated"
                               << "μV/mm";
    // Without an entry the name stands as written and no translation is listed.
    QTest::newRow("en without entry") << "en_US"
                                      << "HPF"
                                      << "nameTranslated"
                                      << "";
}

void TestOrvexSettings::displayTextsTranslated()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, field);
    QFETCH(QString, text);
    // A static flag set before the language is chosen; it stays set for the later rows as well.
    LanguageContext::UseFilesInRootDir = false;
    // setLanguage returns the language now in use, so a mismatch means the requested one was not
    // taken.
    QCOMPARE(LanguageContext::setLanguage(language), language);
    OrvexSettings settings;
    QJsonObject capabilities;
    // Picks the capability whose name matches; if none matches, the object stays empty and every
    // field reads as an empty string.
    for (const QJsonValue &value : settings.getAllCapabilitiesJson(true)) {
        if (value.toObject().value(QStringLiteral("name")).toString() == key)
            capabilities = value.toObject();
    }
    QCOMPARE(capabilities.value(field).toString(), text);
}

// Runs the tests under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestOrvexSettings)
#include "tst_orvexsettings.moc"
