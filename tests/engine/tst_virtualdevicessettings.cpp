/*
 * Checks the generator settings of VirtualDevicesSettings. Each setter must clamp, store, notify
 * and save to an XML file, and resets and a fresh default file must hold the expected values.
 * Loading must clamp values without writing back, and the settings must describe themselves as
 * JSON and accept text by name. Reads from another thread must never see a torn value. init gives
 * every test a new temporary directory, so whether the file exists afterwards tells whether that
 * test saved.
 */
#include "engine/devices/virtualdevicessettings.h"
#include "tests/support/settingsxml.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <atomic>
#include <limits>
#include <thread>

class TestVirtualDevicesSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void setterClampsStoresAndSaves_data();
    void setterClampsStoresAndSaves();
    void unchangedValueIsSilent();
    void resets();
    void defaultFile();
    void loadingClampsOutOfRangeValues();
    void describesItsSettings();
    void apiTextIsRangeChecked();
    void readsFromAnotherThreadDuringChanges();

private:
    // Held through a pointer so init can replace it, which deletes the previous test's directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestVirtualDevicesSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The config subfolder does not exist yet; the first save has to create it.
    m_path = m_dir->filePath(QStringLiteral("config/VirtualDevices.xml"));
}

void TestVirtualDevicesSettings::setterClampsStoresAndSaves_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("changes");

    // NaN fails every range comparison, so these rows pin that it lands on each property's
    // minimum.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 125 is both the minimum rate and the default, so clamping 50 leaves the value unchanged and
    // nothing is signalled or saved.
    QTest::newRow("rate 50 -> 125, already 125")
        << "GeneratorSamplingRate" << QVariant(50) << QVariant(125) << false;
    QTest::newRow("rate 2000 -> 1000")
        << "GeneratorSamplingRate" << QVariant(2000) << QVariant(1000) << true;
    QTest::newRow("rate 250 kept")
        << "GeneratorSamplingRate" << QVariant(250) << QVariant(250) << true;
    QTest::newRow("amplitude 20000 -> 10000")
        << "GeneratorAmplitude" << QVariant(20000.0f) << QVariant(10000.0f) << true;
    QTest::newRow("HRV -1 -> 0") << "GeneratorECGHRV" << QVariant(-1.0f) << QVariant(0.0f) << true;
    QTest::newRow("bpm 0 -> 1") << "GeneratorECGbpm" << QVariant(0.0f) << QVariant(1.0f) << true;
    QTest::newRow("base NaN -> minimum 0")
        << "GeneratorBaseFrequency" << QVariant(nan) << QVariant(0.0f) << true;
    QTest::newRow("amplitude NaN -> minimum 1")
        << "GeneratorAmplitude" << QVariant(nan) << QVariant(1.0f) << true;
    QTest::newRow("second 100.5 -> 100")
        << "GeneratorSecondFrequency" << QVariant(100.5f) << QVariant(100.0f) << true;
    QTest::newRow("increment 3.5 kept")
        << "GeneratorFrequencyIncrement" << QVariant(3.5f) << QVariant(3.5f) << true;
    // Signal type is stored without a range check, even for a number with no enumerator.
    QTest::newRow("signal type 42 stored as it comes")
        << "SignalType" << QVariant::fromValue(GeneratorVirtualDevice::GeneratorType(42))
        << QVariant::fromValue(GeneratorVirtualDevice::GeneratorType(42)) << true;
    QTest::newRow("enabled") << "IsEnabled" << QVariant(true) << QVariant(true) << true;
    // Paths are not trimmed.
    QTest::newRow("path with blanks kept exactly")
        << "EDFPath" << QVariant(" /data/a b.edf ") << QVariant(" /data/a b.edf ") << true;
}

void TestVirtualDevicesSettings::setterClampsStoresAndSaves()
{
    QFETCH(QString, property);
    QFETCH(QVariant, input);
    QFETCH(QVariant, stored);
    QFETCH(bool, changes);

    VirtualDevicesSettings settings(m_path);
    // Writing through QMetaProperty uses the property's WRITE accessor and lets one test body
    // serve every property named in the rows.
    const QMetaProperty meta = settings.metaObject()->property(
        settings.metaObject()->indexOfProperty(qPrintable(property)));
    // Three spies: the property's own notify signal, the generic propertyChanged carrying the
    // name, and saved.
    QSignalSpy changed(&settings, meta.notifySignal());
    QSignalSpy named(&settings, &AbstractSettings::propertyChanged);
    QSignalSpy saved(&settings, &WkTSettings::saved);

    QVERIFY(meta.write(&settings, input));
    QCOMPARE(settings.property(qPrintable(property)), stored);
    QCOMPARE(changed.count(), changes ? 1 : 0);
    if (changes) {
        // The notify signal carries the clamped value, not the input.
        QCOMPARE(changed.first().first(), stored);
        QCOMPARE(named.first().first().toString(), property);
    }
    QCOMPARE(saved.count(), changes ? 1 : 0);
    QCOMPARE(QFile::exists(m_path), changes);
    // A type number without a name is written as an empty text, which the file reader rejects.
    if (changes && property != u"SignalType") {
        // A second object on the same path must read back the clamped value, proving the file
        // holds it.
        VirtualDevicesSettings reread(m_path);
        reread.reload();
        QCOMPARE(reread.property(qPrintable(property)), stored);
    }
}

void TestVirtualDevicesSettings::unchangedValueIsSilent()
{
    VirtualDevicesSettings settings(m_path);
    QSignalSpy named(&settings, &AbstractSettings::propertyChanged);
    // Each call passes the value already held by default, so no signal fires and no file is
    // written.
    settings.setGeneratorAmplitude(250);
    settings.setGeneratorChannelNames(QStringLiteral("O1,T3,Fp1,Fp2,T4,O2"));
    settings.setSignalType(GeneratorVirtualDevice::Random);
    settings.setIsEnabled(false);
    settings.setEDFPath(QString());
    settings.setGeneratorSamplingRate(10); // clamps to the 125 already stored
    QCOMPARE(named.count(), 0);
    QVERIFY(!QFile::exists(m_path));
}

void TestVirtualDevicesSettings::resets()
{
    VirtualDevicesSettings settings(m_path);
    settings.setGeneratorChannelNames(QStringLiteral("Cz"));
    settings.setSignalType(GeneratorVirtualDevice::ECG);
    settings.setIsEnabled(true);
    settings.setGeneratorECGbpm(90);
    // Removing the file lets the next existence check prove that the reset itself saved.
    QFile::remove(m_path);

    QSignalSpy names(&settings, &VirtualDevicesSettings::changedGeneratorChannelNames);
    QSignalSpy saved(&settings, &WkTSettings::saved);
    settings.resetGeneratorChannelNames();
    QCOMPARE(settings.getGeneratorChannelNames(), QStringLiteral("O1,T3,Fp1,Fp2,T4,O2"));
    QCOMPARE(names.count(), 1);
    QCOMPARE(saved.count(), 1);
    QVERIFY(QFile::exists(m_path));

    settings.resetSignalType();
    settings.resetIsEnabled();
    settings.resetGeneratorECGbpm();
    QCOMPARE(settings.getSignalType(), GeneratorVirtualDevice::Random);
    QCOMPARE(settings.getIsEnabled(), false);
    QCOMPARE(settings.getGeneratorECGbpm(), 60.0f);
    // One save from the channel-name reset plus one for each of the three resets that changed a
    // value.
    QCOMPARE(saved.count(), 4);
    settings.resetEDFPath(); // already empty
    // A reset to a value already held saves nothing.
    QCOMPARE(saved.count(), 4);
}

void TestVirtualDevicesSettings::defaultFile()
{
    VirtualDevicesSettings settings(m_path);
    // save writes even when nothing changed, giving every element with its default text.
    QVERIFY(settings.save());
    // The file lists the root and then each setting in exactly this order, with the signal type
    // written by name.
    const QList<QPair<QString, QString>> expected {
        {"VirtualDevicesSettings", ""},
        {"IsEnabled", "false"},
        {"SignalType", "Random"},
        {"GeneratorECGbpm", "60"},
        {"GeneratorECGHRV", "0.1"},
        {"GeneratorSamplingRate", "125"},
        {"GeneratorBaseFrequency", "10"},
        {"GeneratorSecondFrequency", "2"},
        {"GeneratorAmplitude", "250"},
        {"GeneratorFrequencyIncrement", "0"},
        {"GeneratorChannelNames", "O1,T3,Fp1,Fp2,T4,O2"},
        {"EDFPath", ""},
    };
    QCOMPARE(xmlElements(m_path), expected);
}

void TestVirtualDevicesSettings::loadingClampsOutOfRangeValues()
{
    // The file is written by hand so it can hold out-of-range values and leave most settings out.
    QDir().mkpath(QFileInfo(m_path).path());
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?>\n<VirtualDevicesSettings>\n"
               "<IsEnabled>true</IsEnabled>\n<SignalType>ECG</SignalType>\n"
               "<GeneratorAmplitude>0</GeneratorAmplitude>\n"
               "<GeneratorSamplingRate>5000</GeneratorSamplingRate>\n"
               "<EDFPath>/records/night.edf</EDFPath>\n</VirtualDevicesSettings>\n");
    file.close();
    // The exact bytes are kept to prove below that reload does not rewrite the file.
    const QByteArray written = [&] {
        QFile f(m_path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    VirtualDevicesSettings settings(m_path);
    QVERIFY(settings.reload());
    // 0 is below the amplitude minimum of 1 and 5000 above the rate maximum of 1000, so loading
    // clamps both.
    QCOMPARE(settings.getGeneratorAmplitude(), 1.0f);
    QCOMPARE(settings.getGeneratorSamplingRate(), 1000);
    QCOMPARE(settings.getIsEnabled(), true);
    QCOMPARE(settings.getSignalType(), GeneratorVirtualDevice::ECG);
    QCOMPARE(settings.getEDFPath(), QStringLiteral("/records/night.edf"));
    // Settings absent from the file keep their defaults.
    QCOMPARE(settings.getGeneratorECGbpm(), 60.0f);
    // Loading saves nothing back.
    QFile again(m_path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), written);
}

void TestVirtualDevicesSettings::describesItsSettings()
{
    VirtualDevicesSettings settings(m_path);
    const QMetaObject *meta = settings.metaObject();
    // Subtracting the offset leaves only class infos declared by this class, not inherited ones.
    QCOMPARE(meta->classInfoCount() - meta->classInfoOffset(), 73);

    // false leaves out hidden settings, which is why IsEnabled is missing from the ten.
    const QJsonArray listed = settings.getAllCapabilitiesJson(false);
    QCOMPARE(listed.size(), 10); // IsEnabled is not shown
    QJsonObject amplitude;
    for (const QJsonValue &value : listed) {
        QCOMPARE(value[QStringLiteral("category")].toString(), QStringLiteral("VirtualDevices"));
        if (value[QStringLiteral("name")] == QStringLiteral("GeneratorAmplitude"))
            amplitude = value.toObject();
    }
    // Each entry carries display metadata: prefix, suffix and the same bounds the setters clamp
    // to.
    QCOMPARE(amplitude[QStringLiteral("prefix")].toString(), QStringLiteral("±"));
    QCOMPARE(amplitude[QStringLiteral("suffix")].toString(), QStringLiteral("µV"));
    QCOMPARE(amplitude[QStringLiteral("min")].toDouble(), 1.0);
    QCOMPARE(amplitude[QStringLiteral("max")].toDouble(), 10000.0);

    const QJsonArray all = settings.getAllCapabilitiesJson(true);
    QCOMPARE(all.size(), 11);
    // With hidden settings included, IsEnabled comes first and is marked hidden.
    QCOMPARE(all.first()[QStringLiteral("name")].toString(), QStringLiteral("IsEnabled"));
    QCOMPARE(all.first()[QStringLiteral("hidden")].toBool(), true);

    // The API writes settings from text by name, ignoring case.
    QVERIFY(settings.setTextValue(QStringLiteral("generatorsamplingrate"), QStringLiteral("500")));
    QCOMPARE(settings.getGeneratorSamplingRate(), 500);
    // Enum values are accepted by their names.
    QVERIFY(settings.setTextValue(QStringLiteral("SignalType"), QStringLiteral("DoubleSine")));
    QCOMPARE(settings.getSignalType(), GeneratorVirtualDevice::DoubleSine);
}

void TestVirtualDevicesSettings::apiTextIsRangeChecked()
{
    // The API's text went to Qt's conversion, which wraps integers modulo 2^32: "4294967546"
    // set the rate to 250 and reported success instead of clamping to the maximum.
    VirtualDevicesSettings settings(m_path);
    // Out-of-range text is clamped to the rate bounds, and setTextValue still reports success.
    QVERIFY(settings.setTextValue(u"GeneratorSamplingRate"_qs, u"4294967546"_qs));
    QCOMPARE(settings.getGeneratorSamplingRate(), 1000);
    QVERIFY(settings.setTextValue(u"GeneratorSamplingRate"_qs, u"-4294966296"_qs));
    QCOMPARE(settings.getGeneratorSamplingRate(), 125);
    // Text that is not a boolean is refused with false and leaves the value as it was.
    QVERIFY(!settings.setTextValue(u"IsEnabled"_qs, u"no"_qs));
    QCOMPARE(settings.getIsEnabled(), false);
    // Blanks around the text and letter case are ignored for booleans.
    QVERIFY(settings.setTextValue(u"IsEnabled"_qs, u" TRUE "_qs));
    QCOMPARE(settings.getIsEnabled(), true);
}

void TestVirtualDevicesSettings::readsFromAnotherThreadDuringChanges()
{
    // An engine thread reads the settings after a queued notification while the GUI thread may
    // already change them again; every read must see one whole value.
    VirtualDevicesSettings settings(QString(), nullptr);
    const QString a = QStringLiteral("O1,T3,Fp1,Fp2,T4,O2");
    const QString b = QStringLiteral("Cz,Pz,Oz,Fz");
    std::atomic<bool> done = false;
    std::atomic<int> bad = 0;
    // The reader spins until done, counting any value that is neither of the two written; the
    // defaults are a and 250, so reads before the first write also pass.
    std::thread reader([&] {
        while (!done) {
            const QString names = settings.getGeneratorChannelNames();
            if (names != a && names != b)
                ++bad;
            const float amplitude = settings.getGeneratorAmplitude();
            if (amplitude != 250.0f && amplitude != 100.0f)
                ++bad;
        }
    });
    // 2000 rounds alternate both settings, starting with b and 100, so the reader meets many
    // changes while it runs.
    for (int i = 0; i < 2000; ++i) {
        settings.setGeneratorChannelNames(i % 2 ? a : b);
        settings.setGeneratorAmplitude(i % 2 ? 250.0f : 100.0f);
    }
    // done is atomic so the reader's loop sees the store, and bad is only read after join.
    done = true;
    reader.join(); // a join ThreadSanitizer sees, unlike QThread::wait
    QCOMPARE(bad.load(), 0);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestVirtualDevicesSettings)
#include "tst_virtualdevicessettings.moc"
