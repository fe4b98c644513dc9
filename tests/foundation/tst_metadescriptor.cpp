/*
 * Tests MetaDescriptor, which collects a description for each writable property of a QObject and
 * reads or writes them together as XML, JSON or a QVariantMap. AllTypes declares one property for
 * each value type the tests round-trip, plus a non-editable property and a read-only one;
 * OtherTypes is a second class for a document that holds two objects. Each test builds a
 * Described, whose descriptor is bound to its own object at construction, writes through one path
 * and checks the object's fields or reads back through another path. Data rows drive the round
 * trips and the range checks, so the same values pass through text, XML and JSON alike.
 */
#include "foundation/metadescriptor.h"
#include "foundation/stringmap.h"

#include <cfloat>
#include <climits>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QPointF>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// One editable setting of every supported type, plus a hidden one and a read-only one.
class AllTypes : public QObject
{
    Q_OBJECT
public:
    // Q_ENUM lets the enum be saved and read by key name, "Slow" or "Fast", in both XML and JSON.
    enum Mode { Off, Slow, Fast };
    Q_ENUM(Mode)

private:
    // Every property except Internal has an Editable attribute. Internal has only a Default, so it
    // is described but left out of saved documents and of getQVariantMap. Version is editable but
    // read-only, so it is not described at all.
    Q_CLASSINFO("EnabledEditable", "true")
    Q_CLASSINFO("CountEditable", "true")
    Q_CLASSINFO("CountDefault", "10")
    Q_CLASSINFO("GainEditable", "true")
    Q_CLASSINFO("RatioEditable", "true")
    Q_CLASSINFO("LabelEditable", "true")
    Q_CLASSINFO("ModeEditable", "true")
    Q_CLASSINFO("PositionEditable", "true")
    Q_CLASSINFO("OffsetEditable", "true")
    Q_CLASSINFO("AreaEditable", "true")
    Q_CLASSINFO("BlobEditable", "true")
    Q_CLASSINFO("PairsEditable", "true")
    Q_CLASSINFO("LevelEditable", "true")
    Q_CLASSINFO("SmallEditable", "true")
    Q_CLASSINFO("InternalDefault", "1")
    Q_CLASSINFO("VersionEditable", "true")
    Q_PROPERTY(bool Enabled MEMBER enabled)
    Q_PROPERTY(int Count MEMBER count RESET resetCount)
    Q_PROPERTY(float Gain MEMBER gain)
    Q_PROPERTY(double Ratio MEMBER ratio)
    Q_PROPERTY(QString Label MEMBER label)
    Q_PROPERTY(Mode Mode MEMBER mode)
    Q_PROPERTY(QPoint Position MEMBER position)
    Q_PROPERTY(QPointF Offset MEMBER offset)
    Q_PROPERTY(QSize Area MEMBER area)
    Q_PROPERTY(QByteArray Blob MEMBER blob)
    Q_PROPERTY(StringMap Pairs MEMBER pairs)
    Q_PROPERTY(uchar Level MEMBER level)
    Q_PROPERTY(char Small MEMBER small)
    Q_PROPERTY(int Internal MEMBER internal)
    Q_PROPERTY(int Version READ getVersion)

public:
    // Version has only this READ accessor, which is why the descriptor skips it.
    int getVersion() const { return 2; }
    // RESET function of Count, matching CountDefault; defaults() expects count back at 10 through
    // it.
    void resetCount() { count = 10; }

    // These initial values are what a fresh Described holds, and what loads that fail are checked
    // to leave unchanged.
    bool enabled = false;
    int count = 10;
    float gain = 1.0f;
    double ratio = 0.5;
    QString label = QStringLiteral("label");
    Mode mode = Off;
    QPoint position;
    QPointF offset;
    QSize area;
    QByteArray blob;
    StringMap pairs;
    uchar level = 0;
    char small = 0;
    int internal = 1;
};

// A second described class, used to write and read two objects in one XML document.
class OtherTypes : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("NameEditable", "true")
    Q_PROPERTY(QString Name MEMBER name)
public:
    QString name;
};

namespace {

// A described object with its descriptor.
struct Described
{
    // The object is declared before the descriptor, so it is built first and destroyed last; the
    // constructor's set(&object) therefore binds to a live object that outlives the descriptor.
    AllTypes object;
    MetaDescriptor descriptor;
    Described() { descriptor.set(&object); }
};

// Builds U+0001 through U+001F, 31 characters: every C0 control except NUL. Of these, only tab,
// line feed and carriage return may appear in XML 1.0 text.
QString allBytes()
{
    QString text;
    for (int c = 1; c < 0x20; ++c)
        text.append(QChar(c));
    return text;
}

} // namespace

class tst_MetaDescriptor : public QObject
{
    Q_OBJECT

private slots:
    void describesWritablePropertiesOnly();
    void roundTrip_data();
    void xmlRoundTrip_data() { roundTrip_data(); }
    void xmlRoundTrip();
    void jsonRoundTrip_data() { roundTrip_data(); }
    void jsonRoundTrip();
    void xmlForms();
    void jsonForms();
    void independentParserReadsTheDocument();
    void elementNamesAreExact();
    void malformedXmlChangesNothing_data();
    void malformedXmlChangesNothing();
    void rejectedValueIsReported();
    void unknownElementsAreIgnored();
    void foreignRootIsRefused();
    void everyPathReadsValuesAlike_data();
    void everyPathReadsValuesAlike();
    void indentedBooleanIsTrimmed();
    void pointBeyondIntIsRefused();
    void loadJson_data();
    void loadJson();
    void variantMapWithRejectedValue();
    void fileFailures();
    void saveReplacesTheFile();
    void componentFragments();
    void defaults();
};

// Only writable properties are described, in declaration order; objectName and the read-only
// Version are left out, while the non-editable Internal stays in the list.
void tst_MetaDescriptor::describesWritablePropertiesOnly()
{
    Described d;
    const QList<QString> expected {u"Enabled"_qs, u"Count"_qs, u"Gain"_qs, u"Ratio"_qs, u"Label"_qs,
        u"Mode"_qs, u"Position"_qs, u"Offset"_qs, u"Area"_qs, u"Blob"_qs, u"Pairs"_qs, u"Level"_qs,
        u"Small"_qs, u"Internal"_qs};
    QList<QString> names;
    for (AbstractMetaDescription *description : d.descriptor.getProperties())
        names.append(description->name);
    QCOMPARE(names, expected); // no objectName, no read-only Version
    QCOMPARE(d.descriptor.count(), expected.size());
    // at() returns null outside 0 to count()-1, at both ends.
    QVERIFY(!d.descriptor.at(-1));
    QVERIFY(!d.descriptor.at(expected.size()));
    // propertyByName is case-sensitive, while setValue and setTextValue by name ignore case, as
    // elementNamesAreExact shows.
    QVERIFY(!d.descriptor.propertyByName(u"count"_qs));
    QCOMPARE(d.descriptor.propertyByName(u"Count"_qs)->name, u"Count"_qs);
    // A custom value type is reported under its registered name.
    QCOMPARE(d.descriptor.getPropertiesNameAndType().value(u"Pairs"_qs), u"StringMap"_qs);
    QCOMPARE(d.descriptor.getClassName(), u"AllTypes"_qs);
    QVERIFY(!d.descriptor.getQVariantMap().contains(u"Internal"_qs)); // not editable
}

// Shared by the XML and JSON round trips: each row sets one property and expects it back unchanged
// after a save and a load.
void tst_MetaDescriptor::roundTrip_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("bool") << "Enabled" << QVariant(true);
    // INT_MIN is spelt -2147483647 - 1 because 2147483648 does not fit an int, so negating that
    // literal would not give an int.
    QTest::newRow("int negative") << "Count" << QVariant(-2147483647 - 1);
    QTest::newRow("float 0.1f") << "Gain" << QVariant(0.1f);
    // The smallest normal float; the text written must carry enough digits to read back the
    // identical bits.
    QTest::newRow("float tiny") << "Gain" << QVariant(1.17549435e-38f);
    QTest::newRow("double 1/3") << "Ratio" << QVariant(1.0 / 3.0);
    QTest::newRow("double 1e-300") << "Ratio" << QVariant(1e-300);
    QTest::newRow("text with markup") << "Label" << QVariant(u"a&b<c>\"d\" 'e' ]]>"_qs);
    QTest::newRow("text with blanks and lines")
        << "Label" << QVariant(u"  two\n\tlines \r\n end "_qs);
    QTest::newRow("text with carriage return") << "Label" << QVariant(u"a\rb\r"_qs);
    // Control characters cannot stand in XML 1.0, not even as character references.
    QTest::newRow("text with control characters") << "Label" << QVariant(allBytes());
    // U+FFFE and U+FFFF are not XML characters either, and the value must still survive the round
    // trip.
    QTest::newRow("text with U+FFFE") << "Label" << QVariant(u"x\uFFFEy\uFFFF"_qs);
    // The first character lies outside the BMP, so it is stored as a surrogate pair.
    QTest::newRow("text outside the BMP") << "Label" << QVariant(u"𝄞 ёж"_qs);
    QTest::newRow("empty text") << "Label" << QVariant(u""_qs);
    QTest::newRow("enum") << "Mode" << QVariant::fromValue(AllTypes::Fast);
    QTest::newRow("QPoint") << "Position" << QVariant(QPoint(-3, 7));
    QTest::newRow("QPointF") << "Offset" << QVariant(QPointF(1.5, -2.25));
    QTest::newRow("QSize") << "Area" << QVariant(QSize(640, 480));
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    // All 256 byte values; XML carries a byte array as base64, as xmlForms shows with "hi".
    QTest::newRow("QByteArray all bytes") << "Blob" << QVariant(bytes);
    QTest::newRow("StringMap plain keys")
        << "Pairs"
        << QVariant::fromValue(StringMap {{u"alpha"_qs, u"1"_qs}, {u"beta"_qs, u"<2>"_qs}});
    // Some keys cannot be written directly as element names (a blank, a leading digit, xmlns, an
    // empty key, a colon, a control character); they sit beside plain keys such as entry, and
    // every pair must come back unchanged.
    QTest::newRow("StringMap keys that are no XML names")
        << "Pairs"
        << QVariant::fromValue(StringMap {{u"two words"_qs, u"a"_qs}, {u"1st"_qs, u"b"_qs},
               {u"xmlns"_qs, u"c"_qs}, {u""_qs, u"d"_qs}, {u"a:b"_qs, u"e"_qs},
               {u"ключ"_qs, u"f"_qs}, {u"\u0001bell"_qs, u"\u0007"_qs}, {u"entry"_qs, u"g"_qs}});
    QTest::newRow("StringMap empty") << "Pairs" << QVariant::fromValue(StringMap());
    // uchar and char are stored through fromValue, so the variant keeps those exact types when
    // compared.
    QTest::newRow("uchar 200") << "Level" << QVariant::fromValue(uchar(200));
    QTest::newRow("char -5") << "Small" << QVariant::fromValue(char(-5));
}

void tst_MetaDescriptor::xmlRoundTrip()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);

    Described source;
    QVERIFY(source.descriptor.setValue(property, value));
    // The object must hold the value before saving; otherwise a failed set would make the round
    // trip compare defaults with defaults.
    QCOMPARE(source.object.property(property.toLatin1().constData()), value);
    const QString xml = source.descriptor.saveAsXmlString();

    Described target;
    if (property != u"Pairs")
        target.object.pairs = {{u"stale"_qs, u"entry"_qs}}; // a read map replaces, not merges
    QVERIFY2(target.descriptor.loadFromXmlString(xml), qPrintable(xml));
    QCOMPARE(target.object.property(property.toLatin1().constData()), value);
    // Comparing the whole map also proves that reading one setting disturbed no other.
    QCOMPARE(target.descriptor.getQVariantMap(), source.descriptor.getQVariantMap());
}

void tst_MetaDescriptor::jsonRoundTrip()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);

    Described source;
    QVERIFY(source.descriptor.setValue(property, value));
    const QByteArray json = source.descriptor.saveToJsonByteArray();

    Described target;
    QVERIFY2(target.descriptor.loadFromJson(json), json.constData());
    QCOMPARE(target.object.property(property.toLatin1().constData()), value);
    QCOMPARE(target.descriptor.getQVariantMap(), source.descriptor.getQVariantMap());
}

void tst_MetaDescriptor::xmlForms()
{
    Described d;
    d.object.area = QSize(640, 480);
    d.object.offset = QPointF(1.23456789, 2);
    d.object.gain = 0.1f;
    d.object.mode = AllTypes::Slow;
    d.object.blob = "hi";
    d.object.level = 255;
    d.object.small = -128;
    d.object.pairs = {{u"b"_qs, u"2"_qs}, {u"a"_qs, u"1"_qs}};
    const QString xml = d.descriptor.saveAsXmlString();
    // A version-only XML declaration is followed by a root element named after the class, with
    // children indented by four blanks.
    QVERIFY2(xml.startsWith(u"<?xml version=\"1.0\"?>\n<AllTypes>\n"), qPrintable(xml));
    // Sizes and points are written with ';'. The QPointF loses digits beyond six significant ones
    // (1.23456789 becomes 1.23457). The 0.1f gain is written as "0.1". Bytes are written in
    // base64. Pairs appear in key order a then b, although the initializer lists b first.
    for (const char *line : {"    <Area>640;480</Area>", "    <Offset>1.23457;2</Offset>",
             "    <Gain>0.1</Gain>", "    <Mode>Slow</Mode>", "    <Blob>aGk=</Blob>",
             "    <Level>255</Level>", "    <Small>-128</Small>", "    <Enabled>false</Enabled>",
             "    <Pairs>\n        <a>1</a>\n        <b>2</b>\n    </Pairs>"})
        QVERIFY2(xml.contains(QLatin1String(line)), line);
    QVERIFY(!xml.contains(u"Internal"));
    QVERIFY(!xml.contains(u"Version"));
    QVERIFY(xml.endsWith(u"</AllTypes>\n"));
}

void tst_MetaDescriptor::jsonForms()
{
    Described d;
    d.object.gain = 0.1f;
    d.object.area = QSize(640, 480);
    d.object.mode = AllTypes::Fast;
    const QByteArray compact = d.descriptor.saveToJsonByteArray();
    // Compact JSON by default: no line breaks, and keys and values are joined without blanks.
    QVERIFY(!compact.contains('\n'));
    QVERIFY2(compact.contains("\"Gain\":0.1,"), compact.constData());
    // JSON joins size coordinates with ',' where XML uses ';'; the enum is written by key.
    QVERIFY(compact.contains("\"Area\":\"640,480\""));
    QVERIFY(compact.contains("\"Mode\":\"Fast\""));
    QVERIFY(compact.contains("\"Enabled\":false"));
    QVERIFY(!compact.contains("Internal"));
    QVERIFY(d.descriptor.saveToJsonString(QJsonDocument::Indented).contains(u'\n'));
    // The default format of saveToJsonString yields the same text as the byte-array output decoded
    // as UTF-8.
    QCOMPARE(d.descriptor.saveToJsonString(), QString::fromUtf8(compact));
}

void tst_MetaDescriptor::independentParserReadsTheDocument()
{
    const QString python = u"/usr/bin/python3"_qs;
    const QString xmllint = QStandardPaths::findExecutable(u"xmllint"_qs);
    // Skipped only when neither external reader is present; either one alone is enough to run the
    // checks it covers.
    if (!QFileInfo::exists(python) && xmllint.isEmpty())
        QSKIP("neither /usr/bin/python3 nor xmllint is available");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"AllTypes.xml"_qs);
    Described d;
    // The label mixes markup characters, CR LF and two control characters that XML cannot hold, so
    // an outside parser must still recover the exact text.
    d.object.label = u"a&b<c>\r\n\"q\"\u0001\u001F end"_qs;
    d.object.pairs = {
        {u"plain"_qs, u"x\ry"_qs}, {u"two words"_qs, u"<&>"_qs}, {u"\u0002key"_qs, u"\u0003"_qs}};
    d.object.area = QSize(640, 480);
    QVERIFY(d.descriptor.save(file));

    if (!xmllint.isEmpty()) {
        QProcess lint;
        lint.start(xmllint, {u"--noout"_qs, file});
        QVERIFY(lint.waitForFinished(30000));
        // xmllint --noout prints nothing on success, so a zero exit code means the file parsed as
        // well-formed XML.
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
    }
    if (QFileInfo::exists(python)) {
        QProcess reader;
        // A helper script in the test data folder reads the file and prints the values as JSON,
        // reporting the root element's name under the empty key.
        reader.start(python, {QStringLiteral(ORVEX_TEST_DATA_DIR "/read_settings_xml.py"), file});
        QVERIFY(reader.waitForFinished(30000));
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        const QJsonObject values = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        QCOMPARE(values.value(u""_qs).toString(), u"AllTypes"_qs);
        QCOMPARE(values.value(u"Label"_qs).toString(), d.object.label);
        QCOMPARE(values.value(u"Area"_qs).toString(), u"640;480"_qs);
        QCOMPARE(values.value(u"Count"_qs).toString(), u"10"_qs);
        const QJsonObject pairs = values.value(u"Pairs"_qs).toObject();
        // All three pairs must be present, including the key that begins with a control character.
        QCOMPARE(pairs.size(), 3);
        for (auto it = d.object.pairs.cbegin(); it != d.object.pairs.cend(); ++it)
            QCOMPARE(pairs.value(it.key()).toString(), it.value());
    }
}

void tst_MetaDescriptor::elementNamesAreExact()
{
    Described d;
    // XML element names must match exactly, so "count" is ignored while the load itself still
    // succeeds.
    QVERIFY(d.descriptor.loadFromXmlString(u"<AllTypes><count>5</count></AllTypes>"_qs));
    QCOMPARE(d.object.count, 10);
    QVERIFY(d.descriptor.setValue(u"count"_qs, 5)); // by name, case is ignored
    QCOMPARE(d.object.count, 5);
    QVERIFY(d.descriptor.setTextValue(u"COUNT"_qs, u"6"_qs));
    QCOMPARE(d.object.count, 6);
    // An unknown name returns false instead of creating anything.
    QVERIFY(!d.descriptor.setValue(u"Missing"_qs, 1));
}

// Each row is broken XML that must fail as a whole; the valid document serves as the source of the
// truncated row.
void tst_MetaDescriptor::malformedXmlChangesNothing_data()
{
    QTest::addColumn<QString>("xml");
    const QString valid = u"<?xml version=\"1.0\"?>\n<AllTypes>\n    <Count>5</Count>\n"
                          "    <Label>new</Label>\n    <Enabled>true</Enabled>\n</AllTypes>\n"_qs;
    // indexOf returns the start of "<Enabled>" (9 characters); keeping 12 more ends the text at
    // "<Enabled>tru", after Count and Label are already complete.
    QTest::newRow("truncated document") << valid.left(valid.indexOf(u"<Enabled>") + 12);
    QTest::newRow("mismatched tag") << u"<AllTypes><Count>5</Label></AllTypes>"_qs;
    QTest::newRow("empty text") << QString();
    QTest::newRow("no XML at all") << u"Count=5"_qs;
    QTest::newRow("undefined entity")
        << u"<AllTypes><Count>5</Count><Label>&x;</Label></AllTypes>"_qs;
    QTest::newRow("second root") << u"<AllTypes><Count>5</Count></AllTypes><AllTypes/>"_qs;
    QTest::newRow("child in a text setting")
        << u"<AllTypes><Count>5</Count><Label><b/></Label></AllTypes>"_qs;
}

void tst_MetaDescriptor::malformedXmlChangesNothing()
{
    // The reader used to apply every setting it met before the error and report success, so a
    // damaged file left a half-loaded object that looked loaded.
    QFETCH(QString, xml);
    Described d;
    // Snapshot before the load; equality afterwards shows that even the settings before the error
    // were not applied.
    const QMap<QString, QVariant> before = d.descriptor.getQVariantMap();
    QVERIFY(!d.descriptor.loadFromXmlString(xml));
    QCOMPARE(d.descriptor.getQVariantMap(), before);
}

void tst_MetaDescriptor::rejectedValueIsReported()
{
    Described d;
    // A value that is refused makes the load return false, yet unlike malformed XML the remaining
    // settings are still applied.
    QVERIFY(!d.descriptor.loadFromXmlString(
        u"<AllTypes><Count>abc</Count><Label>applied</Label><Level>300</Level></AllTypes>"_qs));
    QCOMPARE(d.object.count, 10);
    // 300 does not fit a uchar and clamps to 255 instead of being refused.
    QCOMPARE(d.object.level, uchar(255)); // out of range clamps, as on the text and JSON paths
    QCOMPARE(d.object.label, u"applied"_qs); // the other settings are still read
}

void tst_MetaDescriptor::unknownElementsAreIgnored()
{
    Described d;
    QVERIFY(
        d.descriptor.loadFromXmlString(u"<AllTypes><Group><Count>4</Count></Group>"
                                       "<Internal>9</Internal><Version>5</Version></AllTypes>"_qs));
    QCOMPARE(d.object.count, 4); // children of unknown elements are visited
    QCOMPARE(d.object.internal, 1); // not editable
    // A root with no settings loads successfully, unlike an empty JSON object in loadJson_data.
    QVERIFY(d.descriptor.loadFromXmlString(u"<AllTypes/>"_qs));
}

void tst_MetaDescriptor::foreignRootIsRefused()
{
    // Every start element was looked up, the root included, so another class's document (or
    // any XML file) whose elements happened to match was applied to this object.
    Described d;
    // The root element must carry the class name; another root fails the load even when its
    // children match this object's properties.
    QVERIFY(!d.descriptor.loadFromXmlString(
        u"<Other><Enabled>true</Enabled><Count>4</Count></Other>"_qs));
    QCOMPARE(d.object.enabled, false);
    QCOMPARE(d.object.count, 10);
}

// Each row feeds one value through setTextValue, an XML element and a JSON member, and expects the
// same result and final value from all three.
void tst_MetaDescriptor::everyPathReadsValuesAlike_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // for setTextValue and the XML element
    QTest::addColumn<QByteArray>("json"); // the JSON value
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariant>("value"); // expected afterwards

    QTest::newRow("int beyond 32 bits")
        << u"Count"_qs << u"4294967546"_qs << QByteArray("4294967546") << true << QVariant(INT_MAX);
    QTest::newRow("int below 32 bits") << u"Count"_qs << u"-4294966296"_qs
                                       << QByteArray("-4294966296") << true << QVariant(INT_MIN);
    // The JSON form is the number literal 3e9 while the text form is written out in digits; both
    // clamp to INT_MAX.
    QTest::newRow("int 3e9") << u"Count"_qs << u"3000000000"_qs << QByteArray("3e9") << true
                             << QVariant(INT_MAX);
    QTest::newRow("int garbage") << u"Count"_qs << u"abc"_qs << QByteArray("\"abc\"") << false
                                 << QVariant(10);
    QTest::newRow("uchar 300") << u"Level"_qs << u"300"_qs << QByteArray("300") << true
                               << QVariant::fromValue(uchar(255));
    // Below zero a uchar clamps to 0.
    QTest::newRow("uchar -5") << u"Level"_qs << u"-5"_qs << QByteArray("-5") << true
                              << QVariant::fromValue(uchar(0));
    QTest::newRow("char 200") << u"Small"_qs << u"200"_qs << QByteArray("200") << true
                              << QVariant::fromValue(char(127));
    QTest::newRow("bool no") << u"Enabled"_qs << u"no"_qs << QByteArray("\"no\"") << false
                             << QVariant(false);
    QTest::newRow("bool off") << u"Enabled"_qs << u"off"_qs << QByteArray("\"off\"") << false
                              << QVariant(false);
    // Among numbers only 1 reads as true for a bool; 2 is refused like any other text.
    QTest::newRow("bool 2") << u"Enabled"_qs << u"2"_qs << QByteArray("2") << false
                            << QVariant(false);
    QTest::newRow("bool TRUE") << u"Enabled"_qs << u"TRUE"_qs << QByteArray("\"TRUE\"") << true
                               << QVariant(true);
    QTest::newRow("bool 1") << u"Enabled"_qs << u"1"_qs << QByteArray("1") << true
                            << QVariant(true);
    // JSON has no NaN literal, so the row passes it as a string, which is refused as well.
    QTest::newRow("double nan") << u"Ratio"_qs << u"nan"_qs << QByteArray("\"nan\"") << false
                                << QVariant(0.5);
    QTest::newRow("float 1e300") << u"Gain"_qs << u"1e300"_qs << QByteArray("1e300") << true
                                 << QVariant(FLT_MAX);
}

void tst_MetaDescriptor::everyPathReadsValuesAlike()
{
    // Values went to Qt's conversion: integers wrapped modulo 2^32, a uchar of 300 became 44
    // through text and JSON but was refused in XML, and any text read as true for a bool.
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QVariant, value);

    Described byText;
    QCOMPARE(byText.descriptor.setTextValue(name, text), ok);
    QCOMPARE(byText.descriptor.getQVariantMap().value(name), value);

    Described byXml;
    // The element is built from the name and the text by substitution; none of the row texts
    // contain markup, so the document stays well-formed.
    const QString xml = u"<AllTypes><%1>%2</%1></AllTypes>"_qs.arg(name, text);
    QCOMPARE(byXml.descriptor.loadFromXmlString(xml), ok);
    QCOMPARE(byXml.descriptor.getQVariantMap().value(name), value);

    Described byJson;
    // The json column already holds a JSON value literal, quoted where it is a string, so it is
    // spliced in unchanged.
    QCOMPARE(byJson.descriptor.loadFromJson("{\"" + name.toUtf8() + "\": " + json + "}"), ok);
    QCOMPARE(byJson.descriptor.getQVariantMap().value(name), value);
}

void tst_MetaDescriptor::indentedBooleanIsTrimmed()
{
    // The element text of an indented document keeps its line break and blanks, and Qt reads
    // any text but "false", "0" and the empty text as true.
    Described d;
    d.object.enabled = true;
    // The element text includes line breaks and blanks around false; the expected result shows it
    // is trimmed before the bool is read.
    QVERIFY(d.descriptor.loadFromXmlString(
        u"<AllTypes>\n  <Enabled>\n      false\n  </Enabled>\n</AllTypes>"_qs));
    QCOMPARE(d.object.enabled, false);
}

void tst_MetaDescriptor::pointBeyondIntIsRefused()
{
    // The coordinates were cast from double to int unchecked: undefined for 3e9 or NaN.
    Described d;
    d.object.position = QPoint(1, 2);
    d.object.area = QSize(3, 4);
    // 3e9 exceeds INT_MAX and NaN is no number, so both elements are refused and both fields keep
    // their values.
    QVERIFY(!d.descriptor.loadFromXmlString(
        u"<AllTypes><Position>3e9;1</Position><Area>nan;1</Area></AllTypes>"_qs));
    QCOMPARE(d.object.position, QPoint(1, 2));
    QCOMPARE(d.object.area, QSize(3, 4));
    // The same limit holds for JSON, where a point is a single "x,y" string.
    QVERIFY(!d.descriptor.loadFromJson(QByteArray(R"({"Position": "1e300,5"})")));
    QCOMPARE(d.object.position, QPoint(1, 2));
}

// Each row gives JSON bytes, the expected result, and the Count value afterwards, which starts at
// 10.
void tst_MetaDescriptor::loadJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count"); // expected afterwards

    QTest::newRow("object") << QByteArray(R"({"Count": 4})") << true << 4;
    // Keys that match no property are ignored, and the load still succeeds.
    QTest::newRow("unknown keys only") << QByteArray(R"({"Nothing": 4})") << true << 10;
    // JSON keys must match the property name exactly, unlike setValue by name.
    QTest::newRow("key in other case") << QByteArray(R"({"count": 4})") << true << 10;
    QTest::newRow("not editable") << QByteArray(R"({"Internal": 4})") << true << 10;
    // An empty object fails, while an object whose keys are all unknown succeeds.
    QTest::newRow("empty object") << QByteArray("{}") << false << 10;
    QTest::newRow("array") << QByteArray("[1, 2]") << false << 10;
    QTest::newRow("broken") << QByteArray(R"({"Count": )") << false << 10;
    QTest::newRow("empty") << QByteArray() << false << 10;
    QTest::newRow("rejected value")
        << QByteArray(R"({"Count": "abc", "Label": "x"})") << false << 10;
    // "7" is only one number, so the size is refused and the load fails; Count is still applied,
    // giving 3.
    QTest::newRow("unreadable size") << QByteArray(R"({"Area": "7", "Count": 3})") << false << 3;
}

void tst_MetaDescriptor::loadJson()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(int, count);

    Described d;
    QCOMPARE(d.descriptor.loadFromJson(json), ok);
    QCOMPARE(d.object.count, count);
    Described fromText;
    // The QString overload must give the same result as the byte-array overload for every row.
    QCOMPARE(fromText.descriptor.loadFromJson(QString::fromUtf8(json)), ok);
    QCOMPARE(fromText.object.count, count);
}

void tst_MetaDescriptor::variantMapWithRejectedValue()
{
    // Loading a map used to report success whatever the settings did with the values.
    Described d;
    // Count's "abc" is refused, so the load fails, but Mode is still applied and the unknown key
    // is passed over.
    QVERIFY(!d.descriptor.loadFromQVariantMap(
        {{u"Count"_qs, u"abc"_qs}, {u"Mode"_qs, u"Fast"_qs}, {u"Unknown"_qs, 1}}));
    QCOMPARE(d.object.count, 10);
    QCOMPARE(d.object.mode, AllTypes::Fast);
    // An unknown key alone does not make a map load fail.
    QVERIFY(d.descriptor.loadFromQVariantMap({{u"Count"_qs, 3}, {u"Unknown"_qs, 1}}));
    QCOMPARE(d.object.count, 3);
}

void tst_MetaDescriptor::fileFailures()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Described d;
    const QMap<QString, QVariant> before = d.descriptor.getQVariantMap();
    QVERIFY(!d.descriptor.load(dir.filePath(u"missing.xml"_qs)));
    QVERIFY(!d.descriptor.load(dir.path())); // a folder cannot be read as a file
    QVERIFY(!d.descriptor.loadFromJsonFile(dir.filePath(u"missing.json"_qs)));
    // Failing to open a file changes no setting.
    QCOMPARE(d.descriptor.getQVariantMap(), before);

    // Saving fails for a folder path, and a missing parent folder is not created.
    QVERIFY(!d.descriptor.save(dir.path()));
    QVERIFY(!d.descriptor.save(dir.filePath(u"no/such/folder/a.xml"_qs)));
    QVERIFY(!d.descriptor.saveToJsonFile(dir.path()));
}

void tst_MetaDescriptor::saveReplacesTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"AllTypes.xml"_qs);
    {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x')); // longer than the document: no tail may remain
    }
    Described d;
    d.object.count = 77;
    QVERIFY(d.descriptor.save(file));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file contents, decoded as UTF-8, equal the XML string exactly, so the old, longer
    // contents were truncated rather than overwritten in place.
    QCOMPARE(QString::fromUtf8(saved.readAll()), d.descriptor.saveAsXmlString());
    // Only the target file remains in the folder: no temporary or backup copy is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QList<QString> {u"AllTypes.xml"_qs});

    Described reread;
    QVERIFY(reread.descriptor.load(file));
    QCOMPARE(reread.object.count, 77);

    const QString json = dir.filePath(u"AllTypes.json"_qs);
    QVERIFY(d.descriptor.saveToJsonFile(json));
    Described fromJson;
    QVERIFY(fromJson.descriptor.loadFromJsonFile(json));
    QCOMPARE(fromJson.object.count, 77);
}

void tst_MetaDescriptor::componentFragments()
{
    Described first;
    first.object.position = QPoint(4, -5);
    // A control character in the label checks that the fragment path handles characters XML cannot
    // hold, just as whole documents do.
    first.object.label = u"x\u0001"_qs;
    OtherTypes second;
    second.name = u"second"_qs;
    MetaDescriptor secondDescriptor;
    secondDescriptor.set(&second);

    QString text;
    QXmlStreamWriter writer(&text);
    // The caller owns the document: it writes the start and the enclosing Component element, and
    // each descriptor adds its own class element inside.
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(u"Component"_qs);
    QVERIFY(first.descriptor.saveXmlContent(writer));
    QVERIFY(secondDescriptor.saveXmlContent(writer));
    // writeEndDocument closes the Component element that is still open.
    writer.writeEndDocument();

    Described firstCopy;
    OtherTypes secondCopy;
    MetaDescriptor secondCopyDescriptor;
    secondCopyDescriptor.set(&secondCopy);
    QXmlStreamReader reader(text);
    // The first descriptor reads until it meets the start of an OtherTypes element, and leaves the
    // reader positioned on that element.
    firstCopy.descriptor.loadXmlContent(u"OtherTypes"_qs, reader); // stops at the second class
    QVERIFY(reader.isStartElement());
    QCOMPARE(reader.name(), u"OtherTypes");
    // An empty stop name reads on to the end of the document.
    secondCopyDescriptor.loadXmlContent(QString(), reader);
    QVERIFY(!reader.hasError());
    QCOMPARE(firstCopy.descriptor.getQVariantMap(), first.descriptor.getQVariantMap());
    QCOMPARE(secondCopy.name, u"second"_qs);
}

// defaults() resets every editable setting; Internal has a Default of 1 but is not editable, so
// its 5 stays.
void tst_MetaDescriptor::defaults()
{
    Described d;
    d.object.count = 3;
    d.object.internal = 5;
    d.descriptor.defaults();
    QCOMPARE(d.object.count, 10);
    QCOMPARE(d.object.internal, 5); // not editable: left alone
}

// Runs the tests under a QCoreApplication; the .moc include that follows provides the metaobjects
// of the classes declared in this file.
QTEST_GUILESS_MAIN(tst_MetaDescriptor)
#include "tst_metadescriptor.moc"
