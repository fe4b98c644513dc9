// The reply writer must give the very bytes of QJsonDocument::toJson: clients compare replies
// as text, and recorded replies must not change.

#include "api/httpreply.h"
#include "api/replyjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

// Every slot compares the writer's bytes with the text Qt produces for the same object. A
// difference in escaping, number format or key order therefore fails here, not in a client
// comparing replies as text.
class TestReplyJson : public QObject
{
    Q_OBJECT
private slots:
    void sameTextAsQt_data();
    void sameTextAsQt();
    void envelopeSetsResultAndTime_data();
    void envelopeSetsResultAndTime();
    void randomObjects();
    void answerBytesAsTheHeaderList();
};

namespace {

// This is the reference text. When pretty is false it uses Compact, which is the form that
// ReplyJson::compact is held to. When pretty is true it uses Indented, as the pretty envelope rows
// need.
QByteArray viaQt(const QJsonObject &object, bool pretty = false)
{
    return QJsonDocument(object).toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
}

// fromJson gives a null document for text that fails to parse, and object() then yields an empty
// object. A mistyped literal would therefore quietly test the "empty" case.
QJsonObject parsed(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

void TestReplyJson::sameTextAsQt_data()
{
    QTest::addColumn<QJsonObject>("object");
    // JSON has no way to write NaN or infinity, so the "not finite" row only asks the writer to
    // emit whatever Qt emits for them.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("empty") << QJsonObject();
    QTest::newRow("plain") << QJsonObject {{"command", "version"}, {"port", 4336},
        {"locale", "en_US"}, {"result", true}, {"version", "1.3.2"}};
    QTest::newRow("escapes") << QJsonObject {
        {"quote\"key", "a \"quoted\" \\ back\\slash / slash"}, {"controls", "\b\f\n\r\t end"}};
    QTest::newRow("other controls") << QJsonObject {{"nul", QString(QChar(0))},
        {"bell", QStringLiteral("\a")}, {"unit", QString(QChar(0x1f))}, {"del", "\x7f"}};
    QTest::newRow("non-ascii") << QJsonObject {{"name", QStringLiteral("Zoë – 脑电 😀")},
        {QStringLiteral("ключ"), 1}, {"lone surrogate", QString(QChar(0xd800))}};
    // 2^53+1 is not exactly representable as a double, and the qint64 extremes push the limits of
    // integer formatting. Both catch a writer that goes through double where Qt does not.
    QTest::newRow("integers") << QJsonObject {{"zero", 0}, {"negative", -17},
        {"big", qint64(1) << 62}, {"min", std::numeric_limits<qint64>::min()},
        {"max", std::numeric_limits<qint64>::max()}, {"2^53+1", (qint64(1) << 53) + 1}};
    // These values sit around the points where shortest-form number printing may switch between
    // plain digits and exponent notation. The list also covers -0.0, the smallest subnormal and
    // the largest finite double.
    QTest::newRow("doubles") << QJsonObject {{"a", 0.1}, {"b", 1.0 / 3}, {"c", -2.5e-7},
        {"d", 1e21}, {"e", 123456789.0}, {"f", 1e15}, {"g", 100000.0}, {"h", -0.0}, {"i", 5e-324},
        {"j", std::numeric_limits<double>::max()}, {"k", 3.0}, {"l", 1e-5}, {"m", 0.000123},
        {"n", 1e16}, {"o", 12345678901234567890.0}};
    QTest::newRow("not finite") << QJsonObject {{"nan", nan}, {"inf", inf}, {"-inf", -inf}};
    QTest::newRow("null and bool")
        << QJsonObject {{"null", QJsonValue::Null}, {"t", true}, {"f", false}};
    QTest::newRow("nested") << QJsonObject {
        {"list", QJsonArray {1, 2.5, "x", QJsonArray {}, QJsonObject {}, QJsonValue::Null}},
        {"object", QJsonObject {{"inner", QJsonObject {{"deep", QJsonArray {true}}}}}}};
    // Parsed numbers such as -0 and 2.0 reach the writer in whatever form Qt's parser stored them,
    // which may differ from values built in code.
    QTest::newRow("parsed") << parsed(R"({"z":1,"a":[1,2,{"b":"c"}],"m":1e300,"k":-0,"n":2.0})");
    // The comparison holds whichever of the duplicate values Qt kept, since both sides serialise
    // the same object.
    QTest::newRow("parsed duplicates") << parsed(R"({"a":1,"a":2,"b":3})");
    QTest::newRow("empty key and value") << QJsonObject {{"", ""}, {"x", QString()}};
    // QJsonObject keeps its keys sorted, and its output follows that order. The writer must put
    // upper case, underscore, digits and non-ASCII keys in the same places.
    QTest::newRow("key order") << QJsonObject {
        {"b", 1}, {"B", 2}, {"a", 3}, {"_", 4}, {"aa", 5}, {QStringLiteral("é"), 6}, {"0", 7}};
    // fromVariantMap converts the float and the 64-bit integer itself, so the writer sees the
    // types Qt chose.
    QTest::newRow("from variant map") << QJsonObject::fromVariantMap(
        {{"long", QVariant(qlonglong(1) << 40)}, {"float", QVariant(1.5f)}, {"text", "t"}});
}

void TestReplyJson::sameTextAsQt()
{
    QFETCH(QJsonObject, object);
    QCOMPARE(ReplyJson::compact(object), viaQt(object));
}

void TestReplyJson::envelopeSetsResultAndTime_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("pretty");
    // Each row gives the object, the result flag to set, and whether the text is indented.
    const QJsonObject reply {{"command", "version"}, {"port", 4336}, {"version", "1.3.2"}};
    QTest::newRow("compact") << reply << true << false;
    QTest::newRow("pretty") << reply << false << true;
    QTest::newRow("empty") << QJsonObject() << false << false;
    // Keys around, equal to and named like the envelope's own.
    QTest::newRow("neighbours") << QJsonObject {{"resul", 1}, {"resulta", 2}, {"Result", 3},
        {"tim", 4}, {"timez", 5}, {"u", 6}, {QStringLiteral("é"), 7}}
                                << true << false;
    // The object already has "result" and "time". The envelope must replace them, not write them
    // twice.
    QTest::newRow("replaced") << QJsonObject {{"result", "from the command"},
        {"time", QJsonArray {1}}, {"error", "e"}}
                              << false << false;
    QTest::newRow("replaced pretty")
        << QJsonObject {{"result", 1}, {"time", 2}, {"list", QJsonArray {1, 2}}} << true << true;
    // The empty key sorts before every other key, so "result" and "time" must land after it.
    QTest::newRow("empty key first") << QJsonObject {{"", 1}, {"z", 2}} << true << false;
    // "u" and "v" sort after "time", so both envelope keys must come before every existing key.
    QTest::newRow("only later keys") << QJsonObject {{"u", 1}, {"v", 2}} << false << false;
    // The non-ASCII value must still come out byte for byte as Qt writes it.
    QTest::newRow("falls back") << QJsonObject {{"text", QStringLiteral("脑电")}} << true << false;
}

void TestReplyJson::envelopeSetsResultAndTime()
{
    QFETCH(QJsonObject, object);
    QFETCH(bool, result);
    QFETCH(bool, pretty);
    const QString time = QStringLiteral("2026.12.14-20.55.01.007");
    // QJsonObject::insert replaces an existing key and puts a new one at its sorted place. The
    // envelope has to do both to match this expected text.
    QJsonObject expected = object;
    expected.insert(QStringLiteral("result"), result);
    expected.insert(QStringLiteral("time"), time);
    QCOMPARE(ReplyJson::envelope(object, result, time, pretty), viaQt(expected, pretty));
}

// Objects built from a fixed seed: strings of every class of character, numbers of every size,
// nesting; the text must equal Qt's in every case.
void TestReplyJson::randomObjects()
{
    // A fixed seed makes every run build the same 2000 objects, so a failure can be reproduced.
    QRandomGenerator random(20261214);
    // The alphabet mixes plain characters, characters JSON escapes by name, other control
    // characters, DEL and non-ASCII.
    const QString alphabet = QStringLiteral("abcXYZ019 _-\"\\/\b\f\n\r\t\x01\x1f\x7fé€");
    const auto text = [&] {
        QString s;
        // Lengths run from 0 to 7, so empty keys and values occur, and repeated keys collapse on
        // insert.
        const int length = int(random.bounded(8));
        for (int i = 0; i < length; ++i)
            s += alphabet.at(int(random.bounded(alphabet.size())));
        // Mostly plain text, as replies are.
        if (random.bounded(3) != 0)
            s.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() >= 0x7f; });
        return s;
    };
    std::function<QJsonValue(int)> value = [&](int depth) -> QJsonValue {
        // From depth 3 down, bounded(6) reaches only cases 0–5, which are leaves. The recursion
        // therefore ends there.
        switch (random.bounded(depth > 2 ? 6 : 8)) {
        case 0:
            return text();
        case 1:
            // Shifting a random 64-bit value right by 0–63 bits gives integers of every magnitude
            // and both signs, down to 0 and -1.
            return qint64(random.generate64()) >> random.bounded(64);
        case 2:
            // A fraction in [-0.5, 0.5) scaled by a power of two between 2^-100 and 2^99 covers
            // tiny, ordinary and huge doubles.
            return std::ldexp(random.generateDouble() - 0.5, int(random.bounded(200)) - 100);
        case 3:
            // These are whole numbers stored as doubles, between -1000000 and 999999.
            return double(int(random.bounded(2000000)) - 1000000);
        case 4:
            return random.bounded(2) == 0;
        case 5:
            return QJsonValue::Null;
        case 6: {
            QJsonArray array;
            for (int i = int(random.bounded(5)); i > 0; --i)
                array.append(value(depth + 1));
            return array;
        }
        default: {
            QJsonObject object;
            for (int i = int(random.bounded(6)); i > 0; --i)
                object.insert(text(), value(depth + 1));
            return object;
        }
        }
    };
    for (int round = 0; round < 2000; ++round) {
        QJsonObject object;
        for (int i = int(random.bounded(8)); i > 0; --i)
            object.insert(text(), value(0));
        QCOMPARE(ReplyJson::compact(object), viaQt(object));
        QJsonObject expected = object;
        expected.insert(QStringLiteral("result"), round % 2 == 0);
        expected.insert(QStringLiteral("time"), QStringLiteral("t"));
        // The result flag alternates with the round, so both values pass through the envelope.
        QCOMPARE(ReplyJson::envelope(object, round % 2 == 0, QStringLiteral("t"), false),
            viaQt(expected));
    }
}

// A command's HTTP answer is assembled in one buffer; it must stay the header list's bytes.
void TestReplyJson::answerBytesAsTheHeaderList()
{
    // The 5000-character string gives a body well beyond the size of a short reply.
    for (const QJsonObject &object : {QJsonObject(), QJsonObject {{"command", "version"}},
             QJsonObject {{"text", QString(5000, QLatin1Char('x'))}}}) {
        const QByteArray body = ReplyJson::compact(object);
        // jsonAnswer wraps a body the caller already wrote. It must give the same bytes as
        // building the header list from the object.
        QCOMPARE(HttpReply::jsonAnswer(body), HttpReply::json(object, false).toBytes());
    }
}

QTEST_GUILESS_MAIN(TestReplyJson)
#include "tst_replyjson.moc"
