/*
 * Tests MetaDescription, which binds to one property of a QObject and reads the Q_CLASSINFO
 * attributes keyed by that property's name into fields such as defaultText, editable, minimum,
 * visibleBound and extras. Probe carries one property per case, and its attribute values include
 * mixed case, non-numbers, empty texts and expressions, so each test can check how a value is
 * read, ignored or rejected. Read-only checks use describe(), which binds a fresh description to
 * the shared probe. Tests that write values build their own Probe, so the shared one keeps its
 * initial state. Each data-driven slot is paired with a _data function that adds the rows it
 * fetches.
 */
#include "foundation/metadescription.h"

#include <QColor>
#include <QDateTime>
#include <QPoint>
#include <QPointF>
#include <QSignalSpy>
#include <QSize>
#include <QTest>

#include <cfloat>
#include <climits>
#include <memory>

// Attributes declared by a base class count for the derived class's descriptions.
class ProbeBase : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("InheritedEditable", "true")
    Q_CLASSINFO("InheritedDefault", "7")
    Q_CLASSINFO("InheritedCategory", "1.Base")
    Q_PROPERTY(int Inherited MEMBER inherited)
public:
    // Matches the InheritedDefault attribute, so the stored value and the described default agree.
    int inherited = 7;
};

// Each attribute key is the property name followed by the attribute name, so HPFMinimum belongs to
// HPF and ChoiceVisibleBound to Choice; the metaobject lists these keys together with those
// inherited from ProbeBase.
class Probe : public ProbeBase
{
    Q_OBJECT
public:
    // Q_ENUM registers the keys with the metaobject; the tests expect Kind values to be described,
    // defaulted and written by key name, with the type reported as "Enum".
    enum Kind { Alpha, Beta, Gamma };
    Q_ENUM(Kind)

private:
    // HPF carries almost every attribute: flags() reads the presentation ones, numberAttributes()
    // the limits, visibilityConditions() the VisibleBinded condition and specialTypeAndExtras()
    // the keys that end up in extras, where the empty Placeholder is expected to be absent.
    Q_CLASSINFO("HPFEditable", "true")
    Q_CLASSINFO("HPFDefault", "0.5f")
    Q_CLASSINFO("HPFMinimum", "0")
    Q_CLASSINFO("HPFMaximum", "100")
    Q_CLASSINFO("HPFStep", "0.1f")
    Q_CLASSINFO("HPFSuffix", "Hz")
    Q_CLASSINFO("HPFPrefix", "!-±")
    Q_CLASSINFO("HPFCategory", "2.DataProcessing")
    Q_CLASSINFO("HPFPrecision", "1")
    Q_CLASSINFO("HPFSuggestions", "0, 0.1, 0.5, 1, 2, 4, 100")
    Q_CLASSINFO("HPFPlaceholder", "")
    Q_CLASSINFO("HPFDescription", "High-pass cut-off")
    Q_CLASSINFO("HPFVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("HPFIcon", ":/Images/filter.svg")
    Q_CLASSINFO("HPFPriority", "5")
    Q_PROPERTY(float HPF MEMBER hpf RESET resetHPF NOTIFY changedHPF)

    Q_CLASSINFO("FlagEditable", "True")
    Q_CLASSINFO("FlagNotVisible", "false")
    Q_CLASSINFO("FlagDisplayName", "A flag")
    Q_CLASSINFO("FlagNoDefault", "")
    Q_CLASSINFO("FlagReadOnly", "no")
    Q_CLASSINFO("FlagPriority", "high")
    Q_PROPERTY(bool Flag MEMBER flag)

    Q_CLASSINFO("ThresholdEditable", "true")
    Q_CLASSINFO("ThresholdDefault", "1e-3")
    Q_CLASSINFO("ThresholdMinimum", "none")
    Q_CLASSINFO("ThresholdMaximum", "QSize(640, 480)")
    Q_PROPERTY(double Threshold MEMBER threshold)

    Q_CLASSINFO("ScaleDefault", "2.5e+2f")
    Q_PROPERTY(double Scale MEMBER scale)

    Q_CLASSINFO("LevelDefault", "60")
    Q_PROPERTY(int Level MEMBER level)

    Q_CLASSINFO("TitleDefault", "\"\"Orvex\"\"")
    Q_PROPERTY(QString Title MEMBER title)

    Q_CLASSINFO("ChoiceDefault", "Probe::Kind::Beta")
    Q_CLASSINFO("ChoiceVisibleBound", "Alpha;!Beta;Gamma:x:y;Alpha:again")
    Q_CLASSINFO("ChoiceVisibleBinded", "Ignored:true")
    Q_PROPERTY(Kind Choice MEMBER kind RESET resetKind NOTIFY changedKind)

    Q_CLASSINFO("RedDefault", "Qt::red")
    Q_PROPERTY(QColor Red MEMBER red)
    Q_CLASSINFO("AccentDefault", "QColor(\"#7C2\")")
    Q_PROPERTY(QColor Accent MEMBER accent)
    Q_CLASSINFO("NavyDefault", "QColor(\"navy\")")
    Q_PROPERTY(QColor Navy MEMBER navy)

    Q_CLASSINFO("StartedDefault", "QDateTime::currentDateTime()")
    Q_PROPERTY(QDateTime Started MEMBER started)
    Q_CLASSINFO("EndedDefault", "QDateTime()")
    Q_PROPERTY(QDateTime Ended MEMBER ended)

    Q_CLASSINFO("ComputedDefault", "computedName()")
    Q_PROPERTY(QString Computed MEMBER computed)
    Q_CLASSINFO("UnknownDefault", "\"noSuchMethod()\"")
    Q_PROPERTY(QString Unknown MEMBER unknown)

    Q_CLASSINFO("FilePickSpecialType", "PickFile:*.edf *.bdf")
    Q_PROPERTY(QString FilePick MEMBER filePick)
    Q_CLASSINFO("NotesSpecialType", "Multiline")
    Q_PROPERTY(QString Notes MEMBER notes)

    Q_PROPERTY(QPoint Location MEMBER location)
    Q_PROPERTY(QPointF Offset MEMBER offset)
    Q_PROPERTY(QSize Window MEMBER window)
    Q_PROPERTY(int Count READ getCount)

public:
    // Q_INVOKABLE puts this method in the metaobject, which is what lets a default written as
    // "computedName()" be called by name; the Computed row of defaultText_data expects its result.
    Q_INVOKABLE QString computedName() const { return QStringLiteral("computed"); }
    // Count has only this READ accessor, so readOnlyPropertyIsNotWritten expects every write
    // through the description to fail and reads back this constant 3.
    int getCount() const { return 3; }
    // RESET function of HPF; going through setHPF means a reset away from another value also emits
    // changedHPF, which setDefault() observes as valueChanged.
    void resetHPF() { setHPF(0.5f); }
    void setHPF(float value)
    {
        // An equal value returns before the emit, so changedHPF fires only on a real change;
        // changesAreAnnounced counts exactly one relayed valueChanged for one call.
        if (hpf == value)
            return;
        hpf = value;
        emit changedHPF(value);
    }
    // RESET function of Choice; unlike setHPF it emits even when kind already holds Beta.
    void resetKind()
    {
        kind = Beta;
        emit changedKind(kind);
    }

    // Most fields start at the value of their Default attribute (0.5, 1e-3, 250 for 2.5e+2, 60,
    // Beta, red), so a fresh Probe already sits at its declared defaults; the remaining ones start
    // empty or null.
    float hpf = 0.5f;
    bool flag = false;
    double threshold = 1e-3;
    double scale = 250;
    int level = 60;
    QString title = QStringLiteral("Orvex");
    Kind kind = Beta;
    QColor red = Qt::red;
    QColor accent;
    QColor navy;
    QDateTime started;
    QDateTime ended;
    QString computed;
    QString unknown;
    QString filePick;
    QString notes;
    QPoint location;
    QPointF offset;
    QSize window;

signals:
    // NOTIFY signal of HPF; changesAreAnnounced expects the description to relay it as
    // valueChanged carrying the new float.
    void changedHPF(float value);
    void changedKind(Probe::Kind value);
};

// The probe member is shared by every test that only reads descriptions; it outlives each
// description that describe() returns, because those are locals of a test slot.
class tst_MetaDescription : public QObject
{
    Q_OBJECT

    Probe probe;

    // A description of one property of the probe, owned by the caller.
    std::unique_ptr<MetaDescription> describe(const char *name)
    {
        // Returned as a unique_ptr, so each call gives the caller a separate description that is
        // destroyed at the end of its statement or test.
        auto description = std::make_unique<MetaDescription>();
        const int index = probe.metaObject()->indexOfProperty(name);
        // indexOfProperty is case-sensitive and returns -1 for an unknown name; qFatal ends the
        // run so that a misspelt name cannot yield a test that checks a description bound to
        // nothing.
        if (index < 0)
            qFatal("no property %s", name);
        // The index counts from the start of the whole metaobject chain, so base-class properties
        // such as Inherited resolve the same way as Probe's own.
        description->set(index, &probe);
        return description;
    }

    // Shared by setTextValue_data and textIsRangeChecked_data; identical column names are what let
    // textIsRangeChecked reuse setTextValue's body, since QFETCH looks columns up by name in the
    // current test's data.
    static void setTextValue_data_columns()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QVariant>("value"); // expected afterwards
    }

private slots:
    // Each slot with a _data partner runs once per row added there; QTest finds the partner by the
    // _data suffix.
    void defaultText_data();
    void defaultText();
    void currentDateTimeDefault();
    void flags();
    void numberAttributes();
    void visibilityConditions();
    void specialTypeAndExtras();
    void baseClassAttributes();
    void parsePointOrSize_data();
    void parsePointOrSize();
    void setTextValue_data();
    void setTextValue();
    void textIsRangeChecked_data();
    void textIsRangeChecked();
    void readOnlyPropertyIsNotWritten();
    void setDefault();
    void setDefaultWithoutDefaultDoesNothing();
    void setDefaultWithoutResetKeepsTheDefault();
    void changesAreAnnounced();
};

// Each row names a Probe property, the exact defaultText expected after the attribute is read, and
// the typeName expected for the property.
void tst_MetaDescription::defaultText_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QString>("typeName");

    // The attribute is "0.5f"; the text keeps the number but loses the float suffix, and the type
    // comes from the property, not from the literal.
    QTest::newRow("float literal 0.5f") << "HPF"
                                        << "0.5"
                                        << "float";
    QTest::newRow("int 60") << "Level"
                            << "60"
                            << "int";
    // A default such as "1e-3" used to lose every letter, exponent included, and read as "1-3".
    // Only the type suffix of a number literal is removed now.
    QTest::newRow("double with exponent 1e-3") << "Threshold"
                                               << "1e-3"
                                               << "double";
    // "2.5e+2f" keeps mantissa, sign and exponent and drops only the trailing f; the property is a
    // double, so typeName is "double" although the literal is a float one.
    QTest::newRow("exponent and suffix 2.5e+2f") << "Scale"
                                                 << "2.5e+2"
                                                 << "double";
    // The attribute holds the word wrapped in two pairs of double quotes; every layer of quotes is
    // expected to be stripped, not just the outer pair.
    QTest::newRow("text loses all surrounding quotes") << "Title"
                                                       << "Orvex"
                                                       << "QString";
    // "Probe::Kind::Beta" is cut down to the key after the last scope, and the type is reported
    // generically as "Enum" rather than as the C++ type name.
    QTest::newRow("enum without its scope") << "Choice"
                                            << "Beta"
                                            << "Enum";
    // Colours are compared as text: Qt::red comes out as the lowercase six-digit name "#ff0000",
    // the three-digit "#7C2" is kept exactly as written, and the SVG name navy resolves to
    // "#000080".
    QTest::newRow("Qt::red") << "Red"
                             << "#ff0000"
                             << "QColor";
    QTest::newRow("hex colour as written") << "Accent"
                                           << "#7C2"
                                           << "QColor";
    QTest::newRow("named colour") << "Navy"
                                  << "#000080"
                                  << "QColor";
    // A default of QDateTime() still counts as present, yet its text is empty.
    QTest::newRow("null date-time") << "Ended"
                                    << ""
                                    << "QDateTime";
    QTest::newRow("invokable method") << "Computed"
                                      << "computed"
                                      << "QString";
    // When no invokable method matches, the text is kept as written, only without its quotes.
    QTest::newRow("missing method keeps the text") << "Unknown"
                                                   << "noSuchMethod()"
                                                   << "QString";
}

void tst_MetaDescription::defaultText()
{
    QFETCH(QString, property);
    QFETCH(QString, defaultText);
    QFETCH(QString, typeName);

    // Property names are plain ASCII, and indexOfProperty takes a const char*, hence the Latin-1
    // conversion.
    const auto description = describe(property.toLatin1().constData());
    QVERIFY(description->hasDefault);
    QCOMPARE(description->defaultText, defaultText);
    QCOMPARE(description->typeName, typeName);
    // Only rows whose type is reported as "Enum" also pin the numeric typeId.
    if (typeName == u"Enum")
        QCOMPARE(description->typeId, 2);
}

// The default expression is evaluated when the description is built. The expected window therefore
// spans one second either side of describe(), and that margin also absorbs the milliseconds that
// Qt::TextDate does not keep.
void tst_MetaDescription::currentDateTimeDefault()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const auto description = describe("Started");
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    const QDateTime read = QDateTime::fromString(description->defaultText, Qt::TextDate);
    // The failure message prints the text, so a format that cannot be parsed shows what was
    // produced.
    QVERIFY2(read.isValid(), qPrintable(description->defaultText));
    QVERIFY(read >= before && read <= after);
}

// Presentation flags of two contrasting properties: HPF with well-formed attributes, and Flag,
// whose attributes test spelling and mere presence.
void tst_MetaDescription::flags()
{
    const auto hpf = describe("HPF");
    QVERIFY(hpf->editable);
    QVERIFY(hpf->visible);
    // HPF has no DisplayName attribute, so the property name itself is expected.
    QCOMPARE(hpf->displayName, u"HPF"_qs);
    QCOMPARE(hpf->priority, 5);
    // showDefault holds because HPF has no NoDefault attribute; Flag below has one with an empty
    // value and loses it.
    QVERIFY(hpf->showDefault);
    QVERIFY(!hpf->readOnly);
    QCOMPARE(hpf->icon, u":/Images/filter.svg"_qs);
    QCOMPARE(hpf->category, u"2.DataProcessing"_qs);
    QCOMPARE(hpf->suffix, u"Hz"_qs);
    QCOMPARE(hpf->prefix, u"!-±"_qs);

    // "True" is not "true"; any NotVisible value hides, "false" included; presence is enough
    // for NoDefault and ReadOnly; a Priority that is no number gives 0.
    const auto flag = describe("Flag");
    QVERIFY(!flag->editable);
    QVERIFY(!flag->visible);
    QCOMPARE(flag->displayName, u"A flag"_qs);
    QVERIFY(!flag->showDefault);
    QVERIFY(flag->readOnly);
    QCOMPARE(flag->priority, 0);
    QVERIFY(!flag->hasDefault);

    // A property with no Priority attribute gets INT_MAX, kept apart from the 0 that Flag's
    // non-numeric "high" produces.
    QCOMPARE(describe("Level")->priority, INT_MAX);
    // No Editable attribute at all means not editable.
    QVERIFY(!describe("Level")->editable);
}

// Minimum, Maximum and Step are read as the first number in their text, and each has a has-flag
// recording whether one was found.
void tst_MetaDescription::numberAttributes()
{
    const auto hpf = describe("HPF");
    QVERIFY(hpf->hasMinimum && hpf->hasMaximum && hpf->hasStep);
    QCOMPARE(hpf->minimum, 0.0);
    QCOMPARE(hpf->maximum, 100.0);
    // The attribute is "0.1f": if it were read as a float and widened, the result would differ
    // from 0.1 by about 1.5e-9, which QCOMPARE's fuzzy double check still rejects, so the suffix
    // must be dropped before parsing as double.
    QCOMPARE(hpf->step, 0.1);

    const auto threshold = describe("Threshold");
    QVERIFY(!threshold->hasMinimum); // "none" holds no number
    QVERIFY(threshold->hasMaximum);
    QCOMPARE(threshold->maximum, 640.0); // first number of QSize(640, 480)
    QVERIFY(!threshold->hasStep);

    // Without attributes the limits are those of the type.
    const auto level = describe("Level");
    QVERIFY(!level->hasMinimum && !level->hasMaximum);
    // Without attributes the limits are INT_MIN and INT_MAX for an int property, stored as
    // doubles.
    QCOMPARE(level->minimum, double(INT_MIN));
    QCOMPARE(level->maximum, double(INT_MAX));
}

// VisibleBound and VisibleBinded are both read into the visibleBound map of key to expected value.
void tst_MetaDescription::visibilityConditions()
{
    // "Alpha;!Beta;Gamma:x:y;Alpha:again" splits on ';'. "!Beta" maps Beta to "false". Only the
    // first ':' separates, so Gamma keeps "x:y". The later Alpha entry replaces the earlier one
    // and leaves "again".
    const auto kind = describe("Choice");
    const QMap<QString, QString> expected {
        {u"Alpha"_qs, u"again"_qs}, {u"Beta"_qs, u"false"_qs}, {u"Gamma"_qs, u"x:y"_qs}};
    QCOMPARE(kind->visibleBound, expected); // VisibleBinded ignored beside VisibleBound

    const QMap<QString, QString> binded {{u"AdvancedSettings"_qs, u"true"_qs}};
    // HPF has only VisibleBinded, which is read when no VisibleBound exists; its single entry
    // splits at the colon.
    QCOMPARE(describe("HPF")->visibleBound, binded);
    QVERIFY(describe("Level")->visibleBound.isEmpty());
}

void tst_MetaDescription::specialTypeAndExtras()
{
    // The SpecialType text is kept whole and is also split at its first ':' into pickOption and
    // pickExtensions; the blank between the two patterns stays inside the extensions.
    const auto file = describe("FilePick");
    QVERIFY(file->hasSpecialType);
    QCOMPARE(file->specialType, u"PickFile:*.edf *.bdf"_qs);
    QCOMPARE(file->pickOption, u"PickFile"_qs);
    QCOMPARE(file->pickExtensions, u"*.edf *.bdf"_qs);

    const auto notes = describe("Notes");
    // "Multiline" has no colon, so all of it becomes pickOption and the extensions are empty.
    QCOMPARE(notes->pickOption, u"Multiline"_qs);
    QVERIFY(notes->pickExtensions.isEmpty());
    QVERIFY(!describe("Level")->hasSpecialType);

    const QMap<QString, QString> extras {{u"Description"_qs, u"High-pass cut-off"_qs},
        {u"Precision"_qs, u"1"_qs}, {u"Suggestions"_qs, u"0, 0.1, 0.5, 1, 2, 4, 100"_qs}};
    // Attributes with no field of their own are gathered into extras, keyed without the property
    // prefix; Icon and Priority have fields and so are absent.
    QCOMPARE(describe("HPF")->extras, extras); // the empty Placeholder is left out
}

// ProbeBase's class info is visible through Probe's metaobject, so attributes declared in a base
// class apply to the inherited property.
void tst_MetaDescription::baseClassAttributes()
{
    const auto inherited = describe("Inherited");
    QVERIFY(inherited->editable);
    QCOMPARE(inherited->defaultText, u"7"_qs);
    QCOMPARE(inherited->category, u"1.Base"_qs);
}

// Each row gives the text, whether parsing succeeds, and the two numbers expected on success.
void tst_MetaDescription::parsePointOrSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");

    // The float suffix of "1.5f" is ignored, as are the type name and parentheses in the QSize row
    // below.
    QTest::newRow("QPointF(1.5f, 2)") << "QPointF(1.5f, 2)" << true << 1.5 << 2.0;
    QTest::newRow("640,480") << "640,480" << true << 640.0 << 480.0;
    QTest::newRow("QSize(640, 480)") << "QSize(640, 480)" << true << 640.0 << 480.0;
    QTest::newRow("negative") << "-3, -4.5" << true << -3.0 << -4.5;
    // A part without a number reads as 0 yet still counts as one of the two parts, so parsing
    // succeeds.
    QTest::newRow("no number gives 0") << "a,7" << true << 0.0 << 7.0;
    // Exactly two parts are required: one part fails, and so do three.
    QTest::newRow("single number") << "5" << false << 0.0 << 0.0;
    QTest::newRow("three parts") << "1,2,3" << false << 0.0 << 0.0;
    // ",1,,2," splits into five parts, of which the three empty ones are dropped, leaving "1" and
    // "2".
    QTest::newRow("empty parts dropped") << ",1,,2," << true << 1.0 << 2.0;
}

void tst_MetaDescription::parsePointOrSize()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, x);
    QFETCH(double, y);

    double readX = 0;
    double readY = 0;
    // parsePointOrSize is static; the outputs are checked only on success, because the rows state
    // nothing about them on failure.
    QCOMPARE(MetaDescription::parsePointOrSize(text, readX, readY), ok);
    if (ok) {
        QCOMPARE(readX, x);
        QCOMPARE(readY, y);
    }
}

// The rows cover each supported value type through setTextValue; the last column is what getValue
// must return afterwards, whether or not the write succeeded.
void tst_MetaDescription::setTextValue_data()
{
    setTextValue_data_columns();

    // "3.9, 4.2" becomes (3, 4): integer coordinates are truncated toward zero, not rounded.
    QTest::newRow("QPoint truncates") << "Location"
                                      << "3.9, 4.2" << true << QVariant(QPoint(3, 4));
    QTest::newRow("QSize truncates") << "Window"
                                     << "3.9, 4.2" << true << QVariant(QSize(3, 4));
    QTest::newRow("QPointF") << "Offset"
                             << "QPointF(1.5f, -2)" << true << QVariant(QPointF(1.5, -2));
    // A failed write leaves the fresh Probe's null QPoint in place.
    QTest::newRow("point from one number fails") << "Location"
                                                 << "5" << false << QVariant(QPoint());
    QTest::newRow("int") << "Level"
                         << "42" << true << QVariant(42);
    // Non-numeric text is refused, and the property keeps the fresh Probe's 60.
    QTest::newRow("int from no number fails") << "Level"
                                              << "abc" << false << QVariant(60);
    QTest::newRow("enum key") << "Choice"
                              << "Gamma" << true << QVariant::fromValue(Probe::Gamma);
    // An enum is written by key name; an unknown key is refused, and Beta stays.
    QTest::newRow("unknown enum key fails") << "Choice"
                                            << "Delta" << false << QVariant::fromValue(Probe::Beta);
    QTest::newRow("float") << "HPF"
                           << "2.5" << true << QVariant(2.5f);
    QTest::newRow("bool") << "Flag"
                          << "true" << true << QVariant(true);
}

void tst_MetaDescription::setTextValue()
{
    QFETCH(QString, property);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QVariant, value);

    // A new Probe for every row, so writes from earlier rows and from other tests cannot leak into
    // the expected value.
    Probe fresh;
    auto description = std::make_unique<MetaDescription>();
    description->set(fresh.metaObject()->indexOfProperty(property.toLatin1().constData()), &fresh);
    QCOMPARE(description->setTextValue(text), ok);
    QCOMPARE(description->getValue(), value);
}

// Range and syntax limits for text writes. A failed row expects the fresh Probe's initial value; a
// clamped row expects the limit of the type.
void tst_MetaDescription::textIsRangeChecked_data()
{
    setTextValue_data_columns();
    // 4294967546 is 2^32 + 250; it must clamp to INT_MAX, not come out as 250.
    QTest::newRow("int beyond 32 bits clamps") << "Level"
                                               << "4294967546" << true << QVariant(INT_MAX);
    // -4294966296 is -2^32 + 1000; it must clamp to INT_MIN, not come out as 1000.
    QTest::newRow("int below 32 bits clamps") << "Level"
                                              << "-4294966296" << true << QVariant(INT_MIN);
    // Forty nines exceed even a 64-bit integer (twenty digits at most), yet the result still
    // clamps instead of failing.
    QTest::newRow("int beyond 64 bits clamps")
        << "Level" << u"9"_qs.repeated(40) << true << QVariant(INT_MAX);
    // Leading and trailing blanks are trimmed before the number is read.
    QTest::newRow("int with blanks") << "Level"
                                     << " 42 " << true << QVariant(42);
    QTest::newRow("int from a fraction fails") << "Level"
                                               << "4.5" << false << QVariant(60);
    // For a bool only true, in any case, and 1 are accepted; "no", "off" and "abc" are refused and
    // leave false.
    QTest::newRow("bool no fails") << "Flag"
                                   << "no" << false << QVariant(false);
    QTest::newRow("bool off fails") << "Flag"
                                    << "off" << false << QVariant(false);
    QTest::newRow("bool abc fails") << "Flag"
                                    << "abc" << false << QVariant(false);
    QTest::newRow("bool TRUE") << "Flag"
                               << "TRUE" << true << QVariant(true);
    QTest::newRow("bool 1") << "Flag"
                            << "1" << true << QVariant(true);
    // NaN and infinities are refused, and the double keeps 1e-3.
    QTest::newRow("double nan fails") << "Threshold"
                                      << "nan" << false << QVariant(1e-3);
    QTest::newRow("double inf fails") << "Threshold"
                                      << "-inf" << false << QVariant(1e-3);
    // 1e300 is far above the largest float (about 3.4e38), so the float property clamps to
    // FLT_MAX.
    QTest::newRow("float beyond its range clamps") << "HPF"
                                                   << "1e300" << true << QVariant(FLT_MAX);
    // ';' separates point and size coordinates as well as ','.
    QTest::newRow("point with ; separator") << "Location"
                                            << "3;4" << true << QVariant(QPoint(3, 4));
    // A coordinate that cannot fit an int, or is NaN, fails the whole write; the other coordinate
    // is not applied either.
    QTest::newRow("point beyond int fails") << "Location"
                                            << "1e300, 5" << false << QVariant(QPoint());
    QTest::newRow("point nan fails") << "Location"
                                     << "nan, 5" << false << QVariant(QPoint());
    // 3e9 exceeds INT_MAX (2147483647), so the size is refused and stays null.
    QTest::newRow("size beyond int fails") << "Window"
                                           << "3e9;1" << false << QVariant(QSize());
    QTest::newRow("QPointF nan fails") << "Offset"
                                       << "nan, 1" << false << QVariant(QPointF());
}

void tst_MetaDescription::textIsRangeChecked()
{
    // Texts went straight to Qt's conversion: integers wrapped modulo 2^32, any text read as
    // true for a bool, and points cast doubles beyond int (or NaN) to int.
    setTextValue();
}

// Both ways of writing return false; Count's READ accessor always yields 3, so the final check
// also shows that getValue reads through the property.
void tst_MetaDescription::readOnlyPropertyIsNotWritten()
{
    const auto count = describe("Count");
    QVERIFY(!count->setValue(5));
    QVERIFY(!count->setTextValue(u"5"_qs));
    QCOMPARE(count->getValue(), QVariant(3));
}

void tst_MetaDescription::setDefault()
{
    Probe fresh;
    // HPF starts away from its default, so the reset is a real change and emits; kind is set on
    // the field directly, with no signal.
    fresh.setHPF(12.5f);
    fresh.kind = Probe::Gamma;
    auto hpf = std::make_unique<MetaDescription>();
    hpf->set(fresh.metaObject()->indexOfProperty("HPF"), &fresh);
    auto kind = std::make_unique<MetaDescription>();
    kind->set(fresh.metaObject()->indexOfProperty("Choice"), &fresh);

    // The spy watches the description's own signal, not the object's changedHPF.
    QSignalSpy hpfSpy(hpf.get(), &AbstractMetaDescription::valueChanged);
    hpf->setDefault();
    QCOMPARE(fresh.hpf, 0.5f);
    // The chain resetHPF, then setHPF, then changedHPF reaches the description and is relayed as
    // valueChanged carrying the float value.
    QVERIFY(!hpfSpy.isEmpty());
    QCOMPARE(hpfSpy.last().at(0), QVariant(0.5f));
    QCOMPARE(hpf->defaultText, u"0.5"_qs); // the shortest text of the value, not 0.5000...

    // Choice resets through resetKind to Beta, and its default text is the bare key.
    kind->setDefault();
    QCOMPARE(fresh.kind, Probe::Beta);
    QCOMPARE(kind->defaultText, u"Beta"_qs);
}

// Location has neither a Default attribute nor a RESET function, so setDefault must leave the
// value alone and emit nothing.
void tst_MetaDescription::setDefaultWithoutDefaultDoesNothing()
{
    Probe fresh;
    fresh.location = QPoint(1, 2);
    MetaDescription location;
    location.set(fresh.metaObject()->indexOfProperty("Location"), &fresh);
    QSignalSpy spy(&location, &AbstractMetaDescription::valueChanged);
    location.setDefault();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(fresh.location, QPoint(1, 2));
}

// Level has a Default of "60" but no RESET function, so the default text itself has to be written
// to reach 60.
void tst_MetaDescription::setDefaultWithoutResetKeepsTheDefault()
{
    // Without a reset function the reset did nothing and the current value was read back as
    // the default: the reported default became whatever the setting held.
    Probe fresh;
    fresh.level = 5;
    MetaDescription level;
    level.set(fresh.metaObject()->indexOfProperty("Level"), &fresh);
    QSignalSpy spy(&level, &AbstractMetaDescription::valueChanged);
    level.setDefault();
    QCOMPARE(level.defaultText, u"60"_qs);
    QCOMPARE(fresh.level, 60);
    // Level has no NOTIFY signal, so the one valueChanged counted comes from the description's own
    // write.
    QCOMPARE(spy.count(), 1);
}

// The value is changed on the object and not through the description; the description must still
// announce it, once, with the new value.
void tst_MetaDescription::changesAreAnnounced()
{
    Probe fresh;
    MetaDescription hpf;
    hpf.set(fresh.metaObject()->indexOfProperty("HPF"), &fresh);
    QSignalSpy spy(&hpf, &AbstractMetaDescription::valueChanged);
    fresh.setHPF(3.0f); // a change from the object's side
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0), QVariant(3.0f));
}

// Runs the tests under a QCoreApplication; the .moc include that follows provides the metaobjects
// of the classes declared in this file.
QTEST_GUILESS_MAIN(tst_MetaDescription)
#include "tst_metadescription.moc"
