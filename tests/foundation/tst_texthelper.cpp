/*
 * Data-driven Qt Test checks for the TextHelper string, number, geometry and time utilities. Each
 * `_data` slot builds a table of named rows with QTest::addColumn and newRow. The slot of the same
 * name then reads each row with QFETCH, matching columns by name and type, and compares the
 * helper's result with the expected value. Slots without a `_data` partner run once and check a
 * property directly: that the edit distance is symmetric, that writer and reader functions
 * round-trip, or that a random pick reaches every item. No QApplication is created.
 */
#include "foundation/texthelper.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

using TextHelper::LevenshteinDistance;

// QTest runs the private slots in declaration order. A slot named X_data is not run as a test
// itself; it only feeds rows to slot X, which runs once per row.
class TestTextHelper : public QObject
{
    Q_OBJECT

private slots:
    void join_data();
    void join();
    void splitAndTrim_data();
    void splitAndTrim();
    void multisplit_data();
    void multisplit();
    void trimCharacter_data();
    void trimCharacter();
    void trimPart_data();
    void trimPart();
    void stringContainsListItem_data();
    void stringContainsListItem();
    void levenshtein_data();
    void levenshtein();
    void levenshteinIsSymmetric();
    void levenshteinNoMarksAndCases_data();
    void levenshteinNoMarksAndCases();
    void translit_data();
    void translit();
    void parseTextValueMap_data();
    void parseTextValueMap();
    void stringifyTextValueMapRoundTrip();
    void printLikeTable_data();
    void printLikeTable();
    void pointsRoundTrip();
    void pointsFromString_data();
    void pointsFromString();
    void rectFromString_data();
    void rectFromString();
    void randomStringPicksAnItem();
    void russianAgeSuffix_data();
    void russianAgeSuffix();
    void smallConversions();
    void dateTimeFileString_data();
    void dateTimeFileString();
    void dateTimeFileStringOfInvalidTimeIsNow();
    void timeToText_data();
    void timeToText();
};

using Strings = QList<QString>;

// The rows show that prefix and suffix wrap each item, not the whole list. One item gives "[a]",
// while an empty list gives an empty string rather than "[]". In the "wrapped" row, "*." + "edf" +
// ")" and "*." + "bdf" + ")" are joined by " ", giving "*.edf) *.bdf)". Empty items still take
// part, so two empty items give just the separator.
void TestTextHelper::join_data()
{
    QTest::addColumn<Strings>("items");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty list") << Strings {} << ", "
                                << "["
                                << "]"
                                << "";
    QTest::newRow("one item: no separator") << Strings {"a"} << ", "
                                            << "["
                                            << "]"
                                            << "[a]";
    QTest::newRow("three items") << Strings {"a", "b", "c"} << ";"
                                 << ""
                                 << ""
                                 << "a;b;c";
    QTest::newRow("wrapped") << Strings {"edf", "bdf"} << " "
                             << "*."
                             << ")"
                             << "*.edf) *.bdf)";
    QTest::newRow("empty items kept") << Strings {"", ""} << ","
                                      << ""
                                      << ""
                                      << ",";
}

void TestTextHelper::join()
{
    QFETCH(Strings, items);
    QFETCH(QString, separator);
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    QCOMPARE(TextHelper::join(items, separator, prefix, suffix), expected);
}

// Parts are trimmed first, and any that are then empty are dropped, so " , ,  ,, " gives no items
// at all. Blanks inside a part survive. The separator is matched case-sensitively and as a whole
// string: "1::2 :: 3" splits on "::" into "1", "2 " and " 3", and these are then trimmed.
void TestTextHelper::splitAndTrim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<Strings>("expected");
    QTest::newRow("empty text") << ""
                                << "," << Strings {};
    QTest::newRow("only separators and blanks") << " , ,  ,, "
                                                << "," << Strings {};
    QTest::newRow("channel names") << " Fp1 , Fp2,,O1 "
                                   << "," << Strings {"Fp1", "Fp2", "O1"};
    QTest::newRow("inner blanks kept") << "a b ; c"
                                       << ";" << Strings {"a b", "c"};
    QTest::newRow("separator is case-sensitive") << "aXbxc"
                                                 << "x" << Strings {"aXb", "c"};
    QTest::newRow("multi-character separator") << "1::2 :: 3"
                                               << "::" << Strings {"1", "2", "3"};
}

void TestTextHelper::splitAndTrim()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(Strings, expected);
    QCOMPARE(TextHelper::splitAndTrim(text, separator), expected);
}

// Each separator is applied in turn to every piece left by the one before, and the pieces of all
// input texts are concatenated. In the skip row, ";a;,b," split on ";" with empty parts skipped
// gives "a" and ",b,". Splitting those on "," gives "a", "", "b" and "", and skipping the empty
// ones leaves "a" and "b".
void TestTextHelper::multisplit_data()
{
    QTest::addColumn<Strings>("texts");
    QTest::addColumn<Strings>("separators");
    QTest::addColumn<bool>("skipEmpty");
    QTest::addColumn<Strings>("expected");
    QTest::newRow("no separators") << Strings {"a;b"} << Strings {} << false << Strings {"a;b"};
    QTest::newRow("two separators in turn")
        << Strings {"a;b,c", "d"} << Strings {";", ","} << false << Strings {"a", "b", "c", "d"};
    QTest::newRow("keep empty parts")
        << Strings {"a;;b"} << Strings {";"} << false << Strings {"a", "", "b"};
    QTest::newRow("skip empty parts")
        << Strings {";a;,b,"} << Strings {";", ","} << true << Strings {"a", "b"};
}

void TestTextHelper::multisplit()
{
    QFETCH(Strings, texts);
    QFETCH(Strings, separators);
    QFETCH(bool, skipEmpty);
    QFETCH(Strings, expected);
    // The helpers return Qt::SplitBehavior values, so the same row drives both the list overload
    // and the single-text overload.
    const Qt::SplitBehavior behaviour
        = skipEmpty ? TextHelper::SkipEmptyParts() : TextHelper::KeepEmptyParts();
    QCOMPARE(TextHelper::multisplit(texts, separators, behaviour), expected);
    // For a single input text, the single-string overload must agree with the list overload.
    if (texts.size() == 1)
        QCOMPARE(TextHelper::multisplit(texts.first(), separators, behaviour), expected);
}

// Every leading and trailing copy of the character is stripped, and inner copies are kept. The
// text "\"a\"b\"" with an extra leading quote becomes a"b. A text made only of the character
// becomes empty.
void TestTextHelper::trimCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("character");
    QTest::addColumn<QString>("expected");
    QTest::newRow("quoted default") << "\"abc\"" << QChar(u'"') << "abc";
    QTest::newRow("unquoted default unchanged") << "abc" << QChar(u'"') << "abc";
    QTest::newRow("several quotes, inner kept") << "\"\"a\"b\"" << QChar(u'"') << "a\"b";
    QTest::newRow("only the character") << "\"\"\"" << QChar(u'"') << "";
    QTest::newRow("empty") << "" << QChar(u'"') << "";
}

void TestTextHelper::trimCharacter()
{
    QFETCH(QString, text);
    QFETCH(QChar, character);
    QFETCH(QString, expected);
    QCOMPARE(TextHelper::trim(text, character), expected);
}

// Whole copies of part are removed repeatedly from both ends: "ababXab" loses "abab" in front and
// "ab" behind, leaving "X". An empty part must leave the text unchanged. With "aXa" and part "aa",
// the two end characters are not adjacent, so nothing matches.
void TestTextHelper::trimPart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both ends, repeated") << "ababXab"
                                         << "ab"
                                         << "X";
    QTest::newRow("empty part leaves text") << "abc"
                                            << ""
                                            << "abc";
    QTest::newRow("only the part") << "abab"
                                   << "ab"
                                   << "";
    QTest::newRow("overlap is not a match") << "aXa"
                                            << "aa"
                                            << "aXa";
}

void TestTextHelper::trimPart()
{
    QFETCH(QString, text);
    QFETCH(QString, part);
    QFETCH(QString, expected);
    QCOMPARE(TextHelper::trim(text, part), expected);
}

// An empty text never contains anything, not even an empty item. A non-empty text does contain the
// empty item. An empty item list always gives false. The case-sensitivity flag switches "HEADSET"
// against "head" between a miss and a hit.
void TestTextHelper::stringContainsListItem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Strings>("items");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty text") << "" << Strings {""} << true << false;
    QTest::newRow("empty item in non-empty text") << "x" << Strings {""} << true << true;
    QTest::newRow("found") << "Orvex headset" << Strings {"belt", "head"} << true << true;
    QTest::newRow("case differs, sensitive") << "HEADSET" << Strings {"head"} << true << false;
    QTest::newRow("case differs, insensitive") << "HEADSET" << Strings {"head"} << false << true;
    QTest::newRow("no items") << "abc" << Strings {} << true << false;
}

void TestTextHelper::stringContainsListItem()
{
    QFETCH(QString, text);
    QFETCH(Strings, items);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, expected);
    QCOMPARE(TextHelper::stringContainsListItem(
                 text, items, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive),
        expected);
}

// Expected values count insertions, deletions and substitutions at cost 1 each. For example,
// kitten to sitting needs two substitutions and one insertion, giving 3. The long rows build on a
// 99-character base so that both texts run past character 99.
void TestTextHelper::levenshtein_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    // This is 99 characters, so appending three more puts the differing characters at positions
    // 100 to 102.
    const QString base = QString(99, u'a');
    QTest::newRow("empty and five") << ""
                                    << "hello" << 5;
    QTest::newRow("both empty") << ""
                                << "" << 0;
    QTest::newRow("equal") << "alpha"
                           << "alpha" << 0;
    QTest::newRow("two substitutions, one insertion") << "kitten"
                                                      << "sitting" << 3;
    QTest::newRow("case-sensitive") << "Alpha"
                                    << "alpha" << 1;
    QTest::newRow("deletion") << "flaw"
                              << "law" << 1;
    // The distance was once taken in a fixed 100 by 100 table: every character after the 99th
    // was ignored, so texts that differ only there came out equal.
    QTest::newRow("differ only after char 99") << base + "xyz" << base + "abc" << 3;
    QTest::newRow("longer text past 99") << base << base + "bbbbb" << 5;
    // 250 substitutions turn the first 250 characters into 'b', and 50 deletions remove the rest,
    // giving 300.
    QTest::newRow("two long texts") << QString(300, u'a') << QString(250, u'b') << 300;
}

void TestTextHelper::levenshtein()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(LevenshteinDistance(a, b), expected);
}

// Every ordered pair is compared, including a 121-character word, so that long inputs are tried in
// both argument orders.
void TestTextHelper::levenshteinIsSymmetric()
{
    const Strings words {"", "a", "ab", "meditation", "concentration", QString(120, u'q') + "z"};
    for (const QString &a : words) {
        for (const QString &b : words)
            QCOMPARE(LevenshteinDistance(a, b), LevenshteinDistance(b, a));
    }
}

// The rows show that case and punctuation marks are ignored and surrounding blanks are trimmed.
// Runs of blanks are only partly collapsed: "a    b" against "a b" still differs by 1, which is
// why the row is named as it is. In "start" against "stop", the first two characters match, and
// a→o, r→p plus deleting t gives 3.
void TestTextHelper::levenshteinNoMarksAndCases_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    QTest::newRow("case only") << "Start Device"
                               << "start device" << 0;
    QTest::newRow("marks and doubled blanks") << "start,  device!?"
                                              << "Start- device." << 0;
    QTest::newRow("surrounding blanks") << "  go "
                                        << "go" << 0;
    QTest::newRow("four blanks become two") << "a    b"
                                            << "a b" << 1;
    QTest::newRow("real difference") << "start"
                                     << "stop" << 3;
}

void TestTextHelper::levenshteinNoMarksAndCases()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(TextHelper::LevenshteinDistanceNoMarksAndCases(a, b), expected);
}

// Each Cyrillic letter maps to a fixed Latin spelling, some of them several letters long (ж→zh,
// щ→sch, я→ya). For capitals, only the first letter of such a spelling is upper case (Ж→Zh). The
// hard and soft signs map to nothing. Latin text, digits, punctuation and other scripts pass
// through unchanged.
void TestTextHelper::translit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lower alphabet") << QString::fromUtf8("абвгдеёжзийклмнопрстуфхцчшщъыьэюя")
                                    << "abvgdeezhziyklmnoprstufhtschshschyeyuya";
    QTest::newRow("upper alphabet") << QString::fromUtf8("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ")
                                    << "ABVGDEEZhZIYKLMNOPRSTUFHTsChShSchYEYuYa";
    QTest::newRow("mixed text") << QString::fromUtf8("Закрыл глаза (eyes) 2x, ок!")
                                << "Zakryl glaza (eyes) 2x, ok!";
    QTest::newRow("signs vanish") << QString::fromUtf8("подъезд, Съезд, соль")
                                  << "podezd, Sezd, sol";
    QTest::newRow("other scripts pass")
        << QString::fromUtf8("αβγ Ää 日本") << QString::fromUtf8("αβγ Ää 日本");
}

void TestTextHelper::translit()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(TextHelper::translit(text), expected);
}

using VariantMap = QMap<QString, QVariant>;

// The text is split on ";" and each part on "="; only parts giving exactly one key and one value
// are kept. A part with no "=", with two "=", or with an empty value is dropped. Values are
// trimmed, and a later duplicate key overwrites an earlier one. A blank at the very start of the
// text does not reach the key, but a blank after "; " stays in the key, giving " b".
void TestTextHelper::parseTextValueMap_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<VariantMap>("expected");
    QTest::newRow("empty") << "" << VariantMap {};
    QTest::newRow("plain pairs") << "a=1;b=2" << VariantMap {{"a", "1"}, {"b", "2"}};
    QTest::newRow("values trimmed, later key wins") << " a= 1 ;a=3;" << VariantMap {{"a", "3"}};
    QTest::newRow("key after '; ' keeps its blank")
        << "a=1; b=2" << VariantMap {{"a", "1"}, {" b", "2"}};
    QTest::newRow("parts with none or two separators ignored")
        << "a;b=1=2;c=3" << VariantMap {{"c", "3"}};
    QTest::newRow("empty value dropped with its part") << "a=;b=2" << VariantMap {{"b", "2"}};
}

void TestTextHelper::parseTextValueMap()
{
    QFETCH(QString, text);
    QFETCH(VariantMap, expected);
    const VariantMap parsed = TextHelper::ParseTextValueMap(text, ";", "=");
    // Comparing the key lists first catches both extra and missing keys. Values are then compared
    // as strings, since the parser only yields text.
    QCOMPARE(parsed.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(parsed.value(it.key()).toString(), it.value().toString());
}

void TestTextHelper::stringifyTextValueMapRoundTrip()
{
    // An empty map gives an empty string, not a lone separator.
    QCOMPARE(TextHelper::StringifyTextValueMap({}, ";", "="), QString());
    const VariantMap map {{"gain", 2.5}, {"name", "Fp1"}, {"on", true}};
    const QString text = TextHelper::StringifyTextValueMap(map, ";", "=");
    // Pairs come out in QMap key order, each followed by the separator, trailing one included.
    // Values go through QVariant's string form, so 2.5 is written as "2.5" and true as "true".
    QCOMPARE(text, QString("gain=2.5;name=Fp1;on=true;"));
    const VariantMap back = TextHelper::ParseTextValueMap(text, ";", "=");
    QCOMPARE(back.keys(), map.keys());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        QCOMPARE(back.value(it.key()).toString(), it.value().toString());
}

using StringMap = QMap<QString, QString>;

// Rows are joined with CRLF and have no trailing line break. Both rows fit a layout where key plus
// separator is padded with blanks to the longest key's length plus two. With ":", "a:" is padded
// to 5 characters and "abc:" to 5, so the values line up. With " = ", "ab = " is padded to 6, but
// "abcd = " is already 7 and gets no blanks.
void TestTextHelper::printLikeTable_data()
{
    QTest::addColumn<StringMap>("map");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << StringMap {} << ":"
                           << "";
    QTest::newRow("values aligned at column 5") << StringMap {{"a", "1"}, {"abc", "2"}} << ":"
                                                << "a:   1\r\nabc: 2";
    QTest::newRow("long separator: longest keys get no blanks")
        << StringMap {{"ab", "1"}, {"abcd", "2"}} << " = "
        << "ab =  1\r\nabcd = 2";
}

void TestTextHelper::printLikeTable()
{
    QFETCH(StringMap, map);
    QFETCH(QString, separator);
    QFETCH(QString, expected);
    QCOMPARE(TextHelper::printLikeTable(map, separator), expected);
}

// Each point is written as "x,y;", so the text ends with a separator. The int extremes check that
// no digits or signs are lost in either direction. An empty list gives an empty string.
void TestTextHelper::pointsRoundTrip()
{
    const QList<QPoint> points {{1, 2}, {-30, 0}, {2147483647, -2147483647 - 1}};
    const QString text = TextHelper::QListPointsToString(points);
    QCOMPARE(text, QString("1,2;-30,0;2147483647,-2147483648;"));
    QCOMPARE(TextHelper::QListPointsFromString(text), points);
    QCOMPARE(TextHelper::QListPointsToString({}), QString());
}

// Parts that cannot hold two numbers are skipped rather than failing the whole text: "1," and a
// two-character part are dropped, and so is a part with three numbers. A non-numeric coordinate
// reads as 0 while the rest of the point is kept.
void TestTextHelper::pointsFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QPoint>>("expected");
    QTest::newRow("too short") << "1," << QList<QPoint> {};
    QTest::newRow("two-character part skipped") << "1,;3,4;" << QList<QPoint> {{3, 4}};
    QTest::newRow("three numbers skipped") << "1,2,3;5,6" << QList<QPoint> {{5, 6}};
    QTest::newRow("non-number reads 0") << "x,7;" << QList<QPoint> {{0, 7}};
}

void TestTextHelper::pointsFromString()
{
    QFETCH(QString, text);
    QFETCH(QList<QPoint>, expected);
    QCOMPARE(TextHelper::QListPointsFromString(text), expected);
}

// A rectangle is written as x;y;w;h. Any text that does not parse into exactly four pieces gives a
// default, null QRect. "10;20;30;" has a trailing separator, so it splits into four pieces with
// the last one empty, and is still rejected.
void TestTextHelper::rectFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("expected");
    const QRect negative(-120, 40, 800, 600);
    QTest::newRow("round trip, negative x") << TextHelper::QRectToString(negative) << negative;
    QTest::newRow("written form") << "-120;40;800;600" << negative;
    QTest::newRow("too short") << "1;2;3;" << QRect();
    QTest::newRow("three pieces") << "10;20;30;" << QRect();
    QTest::newRow("five pieces") << "1;2;3;4;5" << QRect();
}

void TestTextHelper::rectFromString()
{
    QFETCH(QString, text);
    QFETCH(QRect, expected);
    QCOMPARE(TextHelper::QRectFromString(text), expected);
}

void TestTextHelper::randomStringPicksAnItem()
{
    // An empty list gives an empty string instead of touching any element.
    QCOMPARE(TextHelper::randomString({}), QString());
    QCOMPARE(TextHelper::randomString({"only"}), QString("only"));
    const Strings items {"a", "b", "c"};
    QSet<QString> seen;
    for (int i = 0; i < 300; ++i) {
        const QString pick = TextHelper::randomString(items);
        QVERIFY(items.contains(pick));
        seen.insert(pick);
    }
    QCOMPARE(seen.size(), 3); // 300 uniform draws miss an item with probability ~1e-52
}

// The rows pin down the Russian plural rule for years. If the last two digits are 11 to 14, the
// word is "лет". Otherwise a last digit of 1 gives "год", 2 to 4 give "года", and the rest give
// "лет". So 111 and 112 give "лет", while 101 gives "год" and 104 gives "года". The sign does not
// matter: -3 takes the same form as 3.
void TestTextHelper::russianAgeSuffix_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    const QString god = QString::fromUtf8("год");
    const QString goda = QString::fromUtf8("года");
    const QString let = QString::fromUtf8("лет");
    // addRow formats each row name from the number, so a failure names the value that failed.
    for (int n : {1, 21, 101})
        QTest::addRow("%d", n) << n << god;
    for (int n : {0, 5, 11, 12, 14, 111, 112})
        QTest::addRow("%d", n) << n << let;
    for (int n : {2, 3, 4, 22, 104, -3})
        QTest::addRow("%d", n) << n << goda;
    // The most negative int ends in 8, so it must give the same form as 5.
    QTest::newRow("int minimum") << std::numeric_limits<int>::min() << let;
}

void TestTextHelper::russianAgeSuffix()
{
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(TextHelper::russianAgeSuffix(n), expected);
}

// FileName keeps everything after the last slash, including every dot of the name. FileExtension
// keeps only the text after the last dot of the file name. A dot in a directory name does not
// count, so "/data.d/noext" has no extension. The split-behaviour helpers must match Qt's enum
// values: skip is 1 and keep is 0.
void TestTextHelper::smallConversions()
{
    QCOMPARE(boolify(true), QString("1"));
    QCOMPARE(boolify(false), QString("0"));
    QCOMPARE(TextHelper::reverse({"a", "b", "c"}), (Strings {"c", "b", "a"}));
    QCOMPARE(TextHelper::toJsonString(QJsonObject {{"a", 1}}, QJsonDocument::Compact),
        QString("{\"a\":1}"));
    QCOMPARE(TextHelper::FileName("C:/data/2024.01.02-10.00.00.raw.bdf"),
        QString("2024.01.02-10.00.00.raw.bdf"));
    QCOMPARE(TextHelper::FileExtension("/data/a.raw.bdf"), QString("bdf"));
    QCOMPARE(TextHelper::FileExtension("/data.d/noext"), QString());
    QCOMPARE(int(TextHelper::SkipEmptyParts()), 1);
    QCOMPARE(int(TextHelper::KeepEmptyParts()), 0);
}

// Fields are zero-padded (month 3 becomes 03, hour 9 becomes 09) and separated by dots, with a
// dash between the date and the time. Milliseconds add a three-digit ".zzz" field, so 42 ms
// becomes 042.
void TestTextHelper::dateTimeFileString_data()
{
    QTest::addColumn<bool>("withMilliseconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("seconds") << false << "2024.03.07-09.05.02";
    QTest::newRow("milliseconds") << true << "2024.03.07-09.05.02.042";
}

void TestTextHelper::dateTimeFileString()
{
    QFETCH(bool, withMilliseconds);
    QFETCH(QString, expected);
    const QDateTime time(QDate(2024, 3, 7), QTime(9, 5, 2, 42));
    QCOMPARE(TextHelper::DateTimeFileString(time, withMilliseconds), expected);
}

// An invalid QDateTime is written as the current time. The one-second margin on each side absorbs
// clock ticks between the calls. The regular expression first checks the shape; the text is then
// parsed back with the same format to check that it falls inside the window.
void TestTextHelper::dateTimeFileStringOfInvalidTimeIsNow()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString text = TextHelper::DateTimeFileString(QDateTime(), true);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QVERIFY2(QRegularExpression("^\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}$")
                 .match(text)
                 .hasMatch(),
        qPrintable(text));
    const QDateTime parsed = QDateTime::fromString(text, "yyyy.MM.dd-hh.mm.ss.zzz");
    QVERIFY(parsed >= before && parsed <= after);
}

// Below an hour the form is mm:ss; from an hour on it is hh:mm:ss, and the hours do not wrap at
// 100. Seconds are truncated, not rounded: 3599.999 gives 59:59 and not 60:00. With milliseconds,
// 75.25 s becomes 01:15 plus ".250". Negative, NaN and infinite inputs all come out as zero.
void TestTextHelper::timeToText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("withMilliseconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("75.25 s") << 75.25 << false << "01:15";
    QTest::newRow("75.25 s with ms") << 75.25 << true << "01:15.250";
    QTest::newRow("3725 s") << 3725.0 << false << "01:02:05";
    QTest::newRow("zero") << 0.0 << true << "00:00.000";
    QTest::newRow("just under an hour") << 3599.999 << false << "59:59";
    QTest::newRow("100 hours") << 360000.0 << false << "100:00:00";
    QTest::newRow("negative written as 0") << -5.0 << false << "00:00";
    QTest::newRow("NaN written as 0") << std::nan("") << true << "00:00.000";
    QTest::newRow("infinity written as 0")
        << std::numeric_limits<double>::infinity() << false << "00:00";
}

void TestTextHelper::timeToText()
{
    QFETCH(double, seconds);
    QFETCH(bool, withMilliseconds);
    QFETCH(QString, expected);
    QCOMPARE(TextHelper::TimeToText(seconds, withMilliseconds), expected);
}

// Q_OBJECT on a class defined in this .cpp needs the moc output included here, after the class.
QTEST_APPLESS_MAIN(TestTextHelper)
#include "tst_texthelper.moc"
