/*
 * Checks WkTSettings through ProcessingSettings, a subclass whose class-information entries, keyed
 * as property name plus attribute, give editability, defaults, ranges, texts and visibility. Each
 * setter clamps where needed, returns early when the value is unchanged, otherwise stores it,
 * emits its own signal and calls changedProperty(); the tests show that this emits propertyChanged
 * and writes the whole file. Values are read in only by reload(), loadFromXMLString() and
 * loadDefaults(), which emit reloaded. The capability tests turn the class information into JSON
 * and text maps, with FakeTranslator answering for an installed translation. Every test keeps its
 * files in one QTemporaryDir owned by the fixture.
 */
#include "foundation/abstractmetadescriptor.h"
#include "foundation/wktsettings.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPoint>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include <algorithm>

// A settings class written the way every settings class of the program is: property, getter,
// clamping setter that returns early on no change, reset, change signal, class information.
class ProcessingSettings : public WkTSettings
{
    Q_OBJECT
public:
    // Registered with Q_ENUM, so the names Slow and Fast serve as text values and appear in the
    // capability lists.
    enum Mode { Slow, Fast };
    Q_ENUM(Mode)

private:
    // HPFVisibleBinded comes out as "visibleBound" in the JSON capabilities; the default "0.5f" is
    // reported as "0.5" and the step "0.1f" as 0.1.
    Q_CLASSINFO("HPFEditable", "true")
    Q_CLASSINFO("HPFDefault", "0.5f")
    Q_CLASSINFO("HPFMinimum", "0")
    Q_CLASSINFO("HPFMaximum", "100")
    Q_CLASSINFO("HPFStep", "0.1f")
    Q_CLASSINFO("HPFSuffix", "Hz")
    Q_CLASSINFO("HPFCategory", "2.DataProcessing")
    Q_CLASSINFO("HPFPrecision", "1")
    Q_CLASSINFO("HPFDescription", "High-pass cut-off")
    Q_CLASSINFO("HPFVisibleBinded", "AdvancedSettings:true")
    Q_PROPERTY(float HPF READ getHPF WRITE setHPF RESET resetHPF NOTIFY changedHPF)

    Q_CLASSINFO("TitleEditable", "true")
    Q_CLASSINFO("TitleDefault", "\"Orvex\"")
    Q_PROPERTY(QString Title READ getTitle WRITE setTitle RESET resetTitle NOTIFY changedTitle)

    Q_CLASSINFO("ModeEditable", "true")
    Q_CLASSINFO("ModeDefault", "ProcessingSettings::Mode::Fast")
    Q_PROPERTY(Mode Mode READ getMode WRITE setMode RESET resetMode NOTIFY changedMode)

    Q_CLASSINFO("AmplitudeEditable", "true")
    Q_CLASSINFO("AmplitudeDefault", "100")
    Q_CLASSINFO("AmplitudePrefix", "!-±")
    Q_CLASSINFO("AmplitudeSuffix", "!-µV")
    Q_CLASSINFO("AmplitudeNoDefault", "")
    Q_PROPERTY(double Amplitude READ getAmplitude WRITE setAmplitude RESET resetAmplitude NOTIFY
            changedAmplitude)

    Q_CLASSINFO("SecretEditable", "true")
    Q_CLASSINFO("SecretNotVisible", "true")
    Q_CLASSINFO("SecretDefault", "7")
    Q_PROPERTY(int Secret READ getSecret WRITE setSecret RESET resetSecret NOTIFY changedSecret)

    Q_CLASSINFO("PositionEditable", "true")
    Q_CLASSINFO("PositionDefault", "QPoint(1, 2)")
    Q_PROPERTY(QPoint Position READ getPosition WRITE setPosition RESET resetPosition NOTIFY
            changedPosition)

    Q_PROPERTY(int Unlisted READ getUnlisted WRITE setUnlisted NOTIFY changedUnlisted)

public:
    // Files are XML unless a format is given; the constructor makes the folder but neither reads
    // nor writes the file.
    explicit ProcessingSettings(const QString &path = QString(), WkTSettingsFormat format = XML)
        : WkTSettings(path, true, nullptr, format)
    { }

    using WkTSettings::writeComponentsToFile;
    using WkTSettings::writeComponentsToString;

    float getHPF() const { return hpf; }
    void setHPF(float value)
    {
        // Clamping comes before the comparison, so 500 and then 100 count as one change, both
        // storing 100.
        value = std::clamp(value, 0.0f, 100.0f);
        if (value == hpf)
            return;
        hpf = value;
        emit changedHPF(value);
        // The property name given here has to match the Q_PROPERTY name: it is the name
        // propertyChanged carries.
        changedProperty(u"HPF"_qs);
    }
    // Resets go through the setter, so a reset that changes the value also signals and saves.
    void resetHPF() { setHPF(0.5f); }

    QString getTitle() const { return title; }
    void setTitle(const QString &value)
    {
        if (value == title)
            return;
        title = value;
        emit changedTitle(value);
        changedProperty(u"Title"_qs);
    }
    void resetTitle() { setTitle(u"Orvex"_qs); }

    Mode getMode() const { return mode; }
    void setMode(Mode value)
    {
        if (value == mode)
            return;
        mode = value;
        emit changedMode(value);
        changedProperty(u"Mode"_qs);
    }
    void resetMode() { setMode(Fast); }

    double getAmplitude() const { return amplitude; }
    void setAmplitude(double value)
    {
        value = std::clamp(value, 0.0, 1000.0);
        if (value == amplitude)
            return;
        amplitude = value;
        emit changedAmplitude(value);
        changedProperty(u"Amplitude"_qs);
    }
    void resetAmplitude() { setAmplitude(100); }

    int getSecret() const { return secret; }
    void setSecret(int value)
    {
        if (value == secret)
            return;
        secret = value;
        emit changedSecret(value);
        changedProperty(u"Secret"_qs);
    }
    void resetSecret() { setSecret(7); }

    QPoint getPosition() const { return position; }
    void setPosition(const QPoint &value)
    {
        if (value == position)
            return;
        position = value;
        emit changedPosition(value);
        changedProperty(u"Position"_qs);
    }
    void resetPosition() { setPosition(QPoint(1, 2)); }

    int getUnlisted() const { return unlisted; }
    void setUnlisted(int value)
    {
        if (value == unlisted)
            return;
        unlisted = value;
        emit changedUnlisted(value);
        changedProperty(u"Unlisted"_qs);
    }

signals:
    void changedHPF(float value);
    void changedTitle(const QString &value);
    void changedMode(ProcessingSettings::Mode value);
    void changedAmplitude(double value);
    void changedSecret(int value);
    void changedPosition(const QPoint &value);
    void changedUnlisted(int value);

private:
    // Each starting value equals its class-information default, so in a new object "value" and
    // "default" agree in the capabilities.
    float hpf = 0.5f;
    QString title = u"Orvex"_qs;
    Mode mode = Fast;
    double amplitude = 100;
    int secret = 7;
    QPoint position {1, 2};
    int unlisted = 0;
};

// A MEMBER property with no setter, used only as the second object in the component document.
class DisplaySettings : public WkTSettings
{
    Q_OBJECT
    Q_CLASSINFO("ScaleEditable", "true")
    Q_PROPERTY(int Scale MEMBER scale)
public:
    int scale = 3;
};

// Answers a few texts the way an installed Russian translation file would.
class FakeTranslator : public QTranslator
{
public:
    // Looks up "context|source"; an unknown key gives an empty string, which leaves a text
    // untranslated (Title gets no nameTranslated).
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
        int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        const QString key = QString::fromUtf8(context) + u'|' + QString::fromUtf8(sourceText);
        // Names, categories, suffixes and descriptions come in the context "Generic", while an
        // enum value comes in the context of its enum's name, "Mode".
        static const QMap<QString, QString> texts {{u"Generic|HPF"_qs, u"ФВЧ"_qs},
            {u"Generic|2.DataProcessing"_qs, u"2.Обработка"_qs}, {u"Generic|Hz"_qs, u"Гц"_qs},
            {u"Generic|High-pass cut-off"_qs, u"Срез ФВЧ"_qs}, {u"Mode|Fast"_qs, u"Быстро"_qs}};
        return texts.value(key);
    }
    bool isEmpty() const override { return false; }
};

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fails when the file cannot be opened or when fewer bytes are written than given.
bool writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class tst_WkTSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The folder lives as long as the test object, so files from earlier tests and earlier data
    // rows stay in it.
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }

private slots:
    void constructorCreatesTheFolder();
    void clamping_data();
    void clamping();
    void unchangedValueNeitherSignalsNorSaves();
    void everyChangeSavesTheWholeFile();
    void reloadDoesNotSave();
    void objectWithoutFile();
    void missingFileIsReported();
    void malformedFileKeepsValues();
    void failedSaveIsReported();
    void jsonFormat();
    void namesAndTexts();
    void loadDefaults();
    void loadFromXmlString();
    void capabilities();
    void capabilitiesTranslated();
    void capabilityTexts();
    void toogleItemInStringList_data();
    void toogleItemInStringList();
    void componentDocuments();
};

void tst_WkTSettings::constructorCreatesTheFolder()
{
    const QString file = path("deep/er/Settings.xml");
    ProcessingSettings settings(file);
    // The missing folders "deep/er" are created even though the file is not.
    QVERIFY(QFileInfo(dir.filePath(u"deep/er"_qs)).isDir());
    QVERIFY(!QFile::exists(file)); // the file is only read by reload and written on change
    QCOMPARE(settings.getFilepath(), file);
    // Two calls return the same descriptor.
    QCOMPARE(settings.metaDescriptor(), settings.metaDescriptor());
}

void tst_WkTSettings::clamping_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<float>("stored");
    QTest::newRow("above maximum") << 150.0f << 100.0f;
    QTest::newRow("below minimum") << -5.0f << 0.0f;
    QTest::newRow("inside") << 42.5f << 42.5f;
}

void tst_WkTSettings::clamping()
{
    QFETCH(float, value);
    QFETCH(float, stored);
    const QString file = path("clamping.xml");
    QFile::remove(file);
    ProcessingSettings settings(file);
    // setValue() goes through the setter, so setting by name is clamped too, and the clamped value
    // is what the file holds.
    QVERIFY(settings.setValue(u"HPF"_qs, value));
    QCOMPARE(settings.getHPF(), stored);
    ProcessingSettings reread(file);
    QVERIFY(reread.reload());
    QCOMPARE(reread.getHPF(), stored);
}

void tst_WkTSettings::unchangedValueNeitherSignalsNorSaves()
{
    const QString file = path("unchanged.xml");
    ProcessingSettings settings(file);
    QSignalSpy changed(&settings, &AbstractSettings::propertyChanged);
    QSignalSpy saved(&settings, &WkTSettings::saved);
    // 0.5 and the default title equal the stored values; 500 clamps to 100, a change; 100 then
    // equals it: one change and one save in all.
    settings.setHPF(0.5f);
    settings.setTextValue(u"Title"_qs, u"Orvex"_qs);
    settings.setHPF(500.0f);
    settings.setHPF(100.0f); // clamped value equals the stored one
    QCOMPARE(changed.count(), 1);
    QCOMPARE(saved.count(), 1);
}

void tst_WkTSettings::everyChangeSavesTheWholeFile()
{
    const QString file = path("changes.xml");
    ProcessingSettings settings(file);
    QSignalSpy changed(&settings, &AbstractSettings::propertyChanged);
    QSignalSpy saved(&settings, &WkTSettings::saved);
    settings.setTitle(u"first"_qs);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), u"Title"_qs);
    QCOMPARE(saved.count(), 1);
    // The file holds exactly what saveToString() gives, so each save writes every setting.
    QCOMPARE(readAll(file), settings.saveToString().toUtf8());
    settings.setMode(ProcessingSettings::Slow);
    QCOMPARE(saved.count(), 2);

    ProcessingSettings reread(file);
    QVERIFY(reread.reload());
    QCOMPARE(reread.getTitle(), u"first"_qs);
    QCOMPARE(reread.getMode(), ProcessingSettings::Slow);
}

void tst_WkTSettings::reloadDoesNotSave()
{
    const QString file = path("reload.xml");
    const QByteArray handWritten = "<ProcessingSettings><HPF>3</HPF><Title>by hand</Title>"
                                   "<Unlisted>5</Unlisted></ProcessingSettings>";
    QVERIFY(writeAll(file, handWritten));
    ProcessingSettings settings(file);
    QSignalSpy saved(&settings, &WkTSettings::saved);
    QSignalSpy reloaded(&settings, &WkTSettings::reloaded);
    QSignalSpy changed(&settings, &AbstractSettings::propertyChanged);
    QVERIFY(settings.reload());
    QCOMPARE(settings.getHPF(), 3.0f);
    QCOMPARE(settings.getTitle(), u"by hand"_qs);
    QCOMPARE(settings.getUnlisted(), 0); // not editable: not read
    // Only HPF and Title differ from the current values, so two changes are signalled.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(reloaded.count(), 1);
    QCOMPARE(saved.count(), 0);
    // Reading leaves the hand-written file byte for byte as it was.
    QCOMPARE(readAll(file), handWritten);

    settings.setSecret(9); // the first change writes every setting
    QCOMPARE(saved.count(), 1);
    ProcessingSettings reread(file);
    QVERIFY(reread.reload());
    // The title read from the file survives because saving writes the values held in memory.
    QCOMPARE(reread.getTitle(), u"by hand"_qs);
    QCOMPARE(reread.getSecret(), 9);
}

void tst_WkTSettings::objectWithoutFile()
{
    ProcessingSettings settings;
    QSignalSpy saved(&settings, &WkTSettings::saved);
    QSignalSpy reloaded(&settings, &WkTSettings::reloaded);
    // Without a path reload() fails and emits nothing, while save() succeeds and emits saved.
    QVERIFY(!settings.reload());
    QCOMPARE(reloaded.count(), 0);
    QVERIFY(settings.save());
    QCOMPARE(saved.count(), 1);
    settings.setTitle(u"x"_qs);
    QCOMPARE(saved.count(), 2);
}

void tst_WkTSettings::missingFileIsReported()
{
    // reload used to report success for a file that does not exist or cannot be read.
    ProcessingSettings settings(path("missing/none.xml"));
    QSignalSpy reloaded(&settings, &WkTSettings::reloaded);
    QVERIFY(!settings.reload());
    // For a path that cannot be read, reloaded is still emitted though reload() fails, and the
    // values stay as they were.
    QCOMPARE(reloaded.count(), 1);
    QCOMPARE(settings.getHPF(), 0.5f);

    ProcessingSettings folder(dir.path()); // a folder is not a readable settings file
    QVERIFY(!folder.reload());
}

void tst_WkTSettings::malformedFileKeepsValues()
{
    // A damaged file used to be applied up to the damage and reported as read.
    const QString file = path("malformed.xml");
    ProcessingSettings settings(file);
    settings.setTitle(u"kept"_qs);
    settings.setHPF(12.0f);
    const QByteArray good = readAll(file);
    // Adding 8 to the index of "<Amplitude>" keeps "<Amplitu", cutting the file inside a tag name
    // after the altered Title and HPF.
    QByteArray damaged = good.left(good.indexOf("<Amplitude>") + 8); // cut inside a later element
    damaged.replace("<Title>kept</Title>", "<Title>lost</Title>").replace("<HPF>12", "<HPF>50");
    QVERIFY(damaged.contains("<Title>lost</Title>") && damaged.contains("<HPF>50"));
    QVERIFY(writeAll(file, damaged));
    QSignalSpy saved(&settings, &WkTSettings::saved);
    // Nothing of the damaged file is applied: both values already read before the cut keep their
    // old values.
    QVERIFY(!settings.reload());
    QCOMPARE(settings.getTitle(), u"kept"_qs);
    QCOMPARE(settings.getHPF(), 12.0f);
    QCOMPARE(saved.count(), 0);
}

void tst_WkTSettings::failedSaveIsReported()
{
    // saved used to be emitted after a write that failed, so listeners took it for stored.
    const QString blocker = path("blocker");
    // A plain file where the folder should be makes both creating the folder and writing the
    // settings file fail.
    QVERIFY(writeAll(blocker, "a file where the folder should be"));
    ProcessingSettings settings(blocker + QLatin1String("/Settings.xml"));
    QSignalSpy saved(&settings, &WkTSettings::saved);
    QSignalSpy changed(&settings, &AbstractSettings::propertyChanged);
    settings.setTitle(u"in memory"_qs);
    // The change still takes effect in memory and is signalled; only saved is withheld.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(saved.count(), 0);
    QCOMPARE(settings.getTitle(), u"in memory"_qs);
    QVERIFY(!settings.save());
    QCOMPARE(saved.count(), 0);
}

void tst_WkTSettings::jsonFormat()
{
    const QString file = path("settings.json");
    ProcessingSettings settings(file, WkTSettings::JSON);
    settings.setPosition(QPoint(-4, 5));
    const QByteArray json = readAll(file);
    // The JSON is written on one line, and a point is stored as the text "x,y".
    QVERIFY(json.startsWith('{'));
    QVERIFY(!json.contains('\n'));
    QVERIFY2(json.contains("\"Position\":\"-4,5\""), json.constData());

    ProcessingSettings reread(file, WkTSettings::JSON);
    QVERIFY(reread.reload());
    QCOMPARE(reread.getPosition(), QPoint(-4, 5));

    reread.setFormat(WkTSettings::XML); // applies to the next reload
    // An XML read of the JSON file fails.
    QVERIFY(!reread.reload());
}

void tst_WkTSettings::namesAndTexts()
{
    ProcessingSettings settings;
    // Reading by name and containsProperty() need the exact case; setTextValue(), setValue() and
    // getPropertyByName() ignore it.
    QVERIFY(!settings.getValue(u"hpf"_qs).isValid()); // reading needs the exact name
    QCOMPARE(settings.getValue(u"HPF"_qs), QVariant(0.5f));
    QVERIFY(settings.setTextValue(u"hpf"_qs, u"3"_qs)); // writing ignores case
    QCOMPARE(settings.getHPF(), 3.0f);
    // A float is given back in its shortest form: "3", not "3.0".
    QCOMPARE(settings.getTextValue(u"HPF"_qs), u"3"_qs);
    QVERIFY(settings.setTextValue(u"HPF"_qs, u"0.1"_qs));
    QCOMPARE(settings.getTextValue(u"HPF"_qs), u"0.1"_qs);
    QVERIFY(settings.setTextValue(u"position"_qs, u"5, 6"_qs));
    // "5, 6" with a space is accepted and given back as "5,6", which setTextValue() accepts again.
    QCOMPARE(settings.getTextValue(u"Position"_qs), u"5,6"_qs); // readable by setTextValue
    QVERIFY(settings.setTextValue(u"Position"_qs, settings.getTextValue(u"Position"_qs)));
    QCOMPARE(settings.getPosition(), QPoint(5, 6));
    QVERIFY(settings.setTextValue(u"Mode"_qs, u"Slow"_qs));
    QCOMPARE(settings.getTextValue(u"Mode"_qs), u"Slow"_qs);

    // Text that cannot be read as a number returns false and leaves the value alone.
    QVERIFY(!settings.setTextValue(u"HPF"_qs, u"fast"_qs));
    QCOMPARE(settings.getHPF(), 0.1f);
    QVERIFY(!settings.setValue(u"Nothing"_qs, 1));
    QVERIFY(!settings.setTextValue(u"Nothing"_qs, u"1"_qs));
    QVERIFY(settings.getTextValue(u"Nothing"_qs).isEmpty());
    QVERIFY(!settings.containsProperty(u"hpf"_qs));
    QVERIFY(settings.containsProperty(u"HPF"_qs));
    QVERIFY(settings.getPropertyByName(u"hpf"_qs));
    QVERIFY(!settings.getPropertyByName(u"Nothing"_qs));
    // Names come in declaration order and include every property, editable or not.
    QCOMPARE(settings.getPropertiesNames(),
        (QList<QString> {u"HPF"_qs, u"Title"_qs, u"Mode"_qs, u"Amplitude"_qs, u"Secret"_qs,
            u"Position"_qs, u"Unlisted"_qs}));
    QCOMPARE(settings.getClassName(), u"ProcessingSettings"_qs);
    QVERIFY(settings.setValue(u"unlisted"_qs, 4)); // not editable, still writable by name
    QCOMPARE(settings.getUnlisted(), 4);
}

void tst_WkTSettings::loadDefaults()
{
    const QString file = path("defaults.xml");
    ProcessingSettings settings(file);
    settings.setHPF(20);
    settings.setTitle(u"changed"_qs);
    settings.setMode(ProcessingSettings::Slow);
    settings.setPosition(QPoint(9, 9));
    settings.setUnlisted(3);
    QSignalSpy reloaded(&settings, &WkTSettings::reloaded);
    // Each property with a RESET method is reset, which saves through its setter; Unlisted has
    // none and keeps 3; reloaded is emitted once.
    settings.loadDefaults();
    QCOMPARE(reloaded.count(), 1);
    QCOMPARE(settings.getHPF(), 0.5f);
    QCOMPARE(settings.getTitle(), u"Orvex"_qs);
    QCOMPARE(settings.getMode(), ProcessingSettings::Fast);
    QCOMPARE(settings.getPosition(), QPoint(1, 2));
    QCOMPARE(settings.getUnlisted(), 3);

    ProcessingSettings reread(file); // each reset saved the file
    QVERIFY(reread.reload());
    QCOMPARE(reread.getTitle(), u"Orvex"_qs);
    QCOMPARE(reread.getPosition(), QPoint(1, 2));
}

void tst_WkTSettings::loadFromXmlString()
{
    ProcessingSettings settings;
    QSignalSpy reloaded(&settings, &WkTSettings::reloaded);
    QVERIFY(
        settings.loadFromXMLString(u"<ProcessingSettings><HPF>2</HPF></ProcessingSettings>"_qs));
    QCOMPARE(settings.getHPF(), 2.0f);
    // A root element that is never closed fails and leaves HPF at 2, yet reloaded is emitted for
    // both calls.
    QVERIFY(!settings.loadFromXMLString(u"<ProcessingSettings><HPF>3</HPF>"_qs));
    QCOMPARE(settings.getHPF(), 2.0f);
    QCOMPARE(reloaded.count(), 2);
}

void tst_WkTSettings::capabilities()
{
    ProcessingSettings settings;
    // Without hidden entries the list leaves out Secret, marked NotVisible, and Unlisted, which
    // has no Editable entry.
    const QJsonArray listed = settings.getAllCapabilitiesJson(false);
    QList<QString> names;
    for (const QJsonValue &item : listed)
        names.append(item.toObject().value(u"name"_qs).toString());
    QCOMPARE(names,
        (QList<QString> {u"HPF"_qs, u"Title"_qs, u"Mode"_qs, u"Amplitude"_qs, u"Position"_qs}));

    const QJsonObject hpf = listed.at(0).toObject();
    // "default" is a string while "value", "min", "max" and "step" are numbers; Precision and
    // Description keep the capital letter of their class-information keys, next to a lowercase
    // "description".
    QCOMPARE(hpf,
        QJsonObject({{u"name"_qs, u"HPF"_qs}, {u"type"_qs, u"float"_qs}, {u"value"_qs, 0.5},
            {u"default"_qs, u"0.5"_qs}, {u"min"_qs, 0}, {u"max"_qs, 100}, {u"step"_qs, 0.1},
            {u"category"_qs, u"2.DataProcessing"_qs}, {u"suffix"_qs, u"Hz"_qs},
            {u"Precision"_qs, u"1"_qs}, {u"Description"_qs, u"High-pass cut-off"_qs},
            {u"description"_qs, u"High-pass cut-off"_qs},
            {u"visibleBound"_qs, u"AdvancedSettings:true"_qs}}));

    const QJsonObject mode = listed.at(2).toObject();
    QCOMPARE(mode.value(u"type"_qs).toString(), u"Enum"_qs);
    QCOMPARE(mode.value(u"value"_qs).toString(), u"Fast"_qs);
    QCOMPARE(mode.value(u"default"_qs).toString(), u"Fast"_qs);
    QCOMPARE(mode.value(u"enum"_qs).toArray(), QJsonArray({u"Slow"_qs, u"Fast"_qs}));
    // Without a translator the enum translations equal the names.
    QCOMPARE(mode.value(u"enumTranslations"_qs).toArray(), QJsonArray({u"Slow"_qs, u"Fast"_qs}));

    const QJsonObject amplitude = listed.at(3).toObject();
    // Prefix and suffix lose their leading "!-", and no translated prefix is added for them.
    QCOMPARE(amplitude.value(u"prefix"_qs).toString(), u"±"_qs);
    QCOMPARE(amplitude.value(u"suffix"_qs).toString(), u"µV"_qs);
    QCOMPARE(amplitude.value(u"default"_qs).toString(), u"100"_qs); // always a string
    // An empty NoDefault entry gives "hideDefault": true.
    QCOMPARE(amplitude.value(u"hideDefault"_qs), QJsonValue(true));
    QVERIFY(!amplitude.contains(u"min"_qs));
    QVERIFY(!amplitude.contains(u"prefixTranslated"_qs));
    QCOMPARE(listed.at(4).toObject().value(u"value"_qs).toString(), u"1,2"_qs);

    const QJsonArray all = settings.getAllCapabilitiesJson(true);
    // With hidden entries included all seven properties are listed, Secret fifth with "hidden":
    // true.
    QCOMPARE(all.size(), 7);
    const QJsonObject secret = all.at(4).toObject();
    QCOMPARE(secret.value(u"name"_qs).toString(), u"Secret"_qs);
    QCOMPARE(secret.value(u"hidden"_qs), QJsonValue(true));
    QVERIFY(!hpf.contains(u"hidden"_qs));
}

void tst_WkTSettings::capabilitiesTranslated()
{
    FakeTranslator translator;
    // The translator is installed only while the JSON is built and then removed, so other tests
    // see untranslated texts.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    ProcessingSettings settings;
    const QJsonArray listed = settings.getAllCapabilitiesJson(false);
    QCoreApplication::removeTranslator(&translator);

    const QJsonObject hpf = listed.at(0).toObject();
    QCOMPARE(hpf.value(u"nameTranslated"_qs).toString(), u"ФВЧ"_qs);
    QCOMPARE(hpf.value(u"categoryTranslated"_qs).toString(), u"2.Обработка"_qs);
    QCOMPARE(hpf.value(u"suffixTranslated"_qs).toString(), u"Гц"_qs);
    // The lowercase "description" carries the translated text while "Description" keeps the
    // class-information text.
    QCOMPARE(hpf.value(u"description"_qs).toString(), u"Срез ФВЧ"_qs);
    QCOMPARE(hpf.value(u"Description"_qs).toString(), u"High-pass cut-off"_qs);
    const QJsonObject title = listed.at(1).toObject();
    QVERIFY(!title.contains(u"nameTranslated"_qs));
    // Only Fast has a translation in the Mode context; Slow keeps its name.
    QCOMPARE(listed.at(2).toObject().value(u"enumTranslations"_qs).toArray(),
        QJsonArray({u"Slow"_qs, u"Быстро"_qs}));
}

void tst_WkTSettings::capabilityTexts()
{
    ProcessingSettings settings;
    const QMap<QString, QString> hpf = settings.getPropertyCapabilities(u"HPF"_qs);
    // Each entry is a bracketed list of "key"="value" pairs, with "minimum" and "maximum" where
    // the JSON has "min" and "max", keyed by the property name.
    QCOMPARE(hpf.value(u"HPF"_qs),
        uR"(["name"="HPF", "type"="float", "default"="0.5", "value"="0.5", "minimum"="0", )"
        uR"("maximum"="100", "step"="0.1"])"_qs);
    QCOMPARE(settings.getPropertyCapabilities(u"Title"_qs).value(u"Title"_qs),
        uR"(["name"="Title", "type"="QString", "default"="Orvex", "value"="Orvex"])"_qs);
    // The lookup needs the exact name, so "hpf" gives an empty map.
    QVERIFY(settings.getPropertyCapabilities(u"hpf"_qs).isEmpty());
    const QList<QMap<QString, QString>> all = settings.getAllCapabilities();
    // Unlike the JSON list without hidden entries, this one holds all seven properties, HPF first.
    QCOMPARE(all.size(), 7);
    QCOMPARE(all.first(), hpf);
}

void tst_WkTSettings::toogleItemInStringList_data()
{
    QTest::addColumn<QList<QString>>("list");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("add");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QList<QString>>("after");

    const QList<QString> a {u"a"_qs};
    // The item is trimmed before any comparison, so " a " matches "a"; a blank item is refused,
    // and the comparison keeps case.
    QTest::newRow("add present") << a << " a " << true << false << a;
    QTest::newRow("add to empty") << QList<QString>() << " a " << true << true << a;
    QTest::newRow("remove present") << a << "a " << false << true << QList<QString>();
    QTest::newRow("remove absent") << a << "b" << false << false << a;
    QTest::newRow("blank item") << a << "  " << true << false << a;
    QTest::newRow("case counts") << a << "A" << true << true << (QList<QString> {u"a"_qs, u"A"_qs});
}

void tst_WkTSettings::toogleItemInStringList()
{
    QFETCH(QList<QString>, list);
    QFETCH(QString, item);
    QFETCH(bool, add);
    QFETCH(bool, result);
    QFETCH(QList<QString>, after);
    QCOMPARE(WkTSettings::toogleItemInStringList(list, item, add), result);
    QCOMPARE(list, after);
}

void tst_WkTSettings::componentDocuments()
{
    ProcessingSettings processing;
    processing.setTitle(u"a<b"_qs);
    DisplaySettings display;
    QList<WkTSettings *> objects {&processing, &display};

    const QString file = path("components.xml");
    // The file holds the same text as writeComponentsToString() for the same objects.
    QVERIFY(WkTSettings::saveListFromString(objects, file));
    const QString text = QString::fromUtf8(readAll(file));
    QCOMPARE(text, ProcessingSettings::writeComponentsToString(objects));
    QXmlStreamReader reader(text);
    QList<QString> classes;
    // Stepping into each Component element and skipping any other records the class names in
    // order, and the escaped "<" in the title must parse without error.
    while (reader.readNextStartElement()) {
        if (reader.name() == u"Component")
            continue;
        classes.append(reader.name().toString());
        reader.skipCurrentElement();
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(classes, (QList<QString> {u"ProcessingSettings"_qs, u"DisplaySettings"_qs}));

    QBuffer buffer;
    ProcessingSettings::writeComponentsToFile(buffer, objects);
    QCOMPARE(QString::fromUtf8(buffer.data()), text);

    // A folder path cannot be written, so saving the list fails.
    QVERIFY(!WkTSettings::saveListFromString(objects, dir.path()));
}

QTEST_GUILESS_MAIN(tst_WkTSettings)
#include "tst_wktsettings.moc"
