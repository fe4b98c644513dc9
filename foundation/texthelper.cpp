/*
 * Free-standing text utilities: joining and splitting lists, trimming given characters or
 * substrings, edit distance with and without punctuation and case, Cyrillic-to-Latin
 * transliteration, simple key/value, point and rectangle text formats, table-like printing, and
 * duration and time-stamp text. The functions share no state; randomString alone uses the global
 * 64-bit generator. The text formats come in pairs: StringifyTextValueMap with ParseTextValueMap,
 * QListPointsToString with QListPointsFromString, QRectToString with QRectFromString. Each reader
 * skips the empty piece left by its writer's trailing separator.
 */
#include "foundation/texthelper.h"

#include <QFileInfo>
#include <QRandomGenerator64>

#include <algorithm>
#include <cmath>
#include <vector>

namespace TextHelper {

// The prefix and suffix wrap each item and the separator goes only between items: {"a","b"} with
// ", " and quotes gives "a", "b". An empty list gives an empty text.
QString join(const QList<QString> &items, const QString &separator, const QString &prefix,
    const QString &suffix)
{
    QString result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += separator;
        result += prefix + items[i] + suffix;
    }
    return result;
}

// Parts that are empty after trimming are dropped, so " a, ,b " split at "," gives {"a","b"}.
QList<QString> splitAndTrim(const QString &text, const QString &separator)
{
    QList<QString> result;
    const QList<QString> parts = text.trimmed().split(separator, Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}

// Each separator is applied in turn to every piece produced so far: "a,b;c" with {",",";"} gives
// {"a","b","c"}. The behaviour applies at each step, so SkipEmptyParts drops empties from every
// split.
QList<QString> multisplit(
    const QList<QString> &texts, const QList<QString> &separators, Qt::SplitBehavior behaviour)
{
    QList<QString> current = texts;
    for (const QString &separator : separators) {
        QList<QString> next;
        for (const QString &text : std::as_const(current))
            next.append(text.split(separator, behaviour, Qt::CaseSensitive));
        current = next;
    }
    return current;
}

QList<QString> multisplit(
    const QString &text, const QList<QString> &separators, Qt::SplitBehavior behaviour)
{
    return multisplit(QList<QString> {text}, separators, behaviour);
}

// Strips only the given character from both ends: trim("--a-b--", '-') gives "a-b". A text made
// only of it becomes empty.
QString trim(const QString &text, QChar character)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == character)
        ++begin;
    while (end > begin && text[end - 1] == character)
        --end;
    return text.mid(begin, end - begin);
}

// The empty-part check is needed because every text starts with an empty string, so the loop would
// never end. Repeated copies are removed: trim("xyxyaxy", "xy") gives "a".
QString trim(const QString &text, const QString &part)
{
    if (part.isEmpty())
        return text;
    QString result = text;
    while (result.startsWith(part))
        result.remove(0, part.size());
    while (result.endsWith(part))
        result.chop(part.size());
    return result;
}

bool stringContainsListItem(
    const QString &text, const QList<QString> &items, Qt::CaseSensitivity cs)
{
    // An empty text contains no item, even an empty one; otherwise any item found anywhere in the
    // text counts.
    if (text.isEmpty())
        return false;
    return std::any_of(items.cbegin(), items.cend(),
        [&](const QString &item) { return text.indexOf(item, 0, cs) >= 0; });
}

// Counts the fewest single-character insertions, deletions and substitutions, e.g. "kitten" and
// "sitting" give 3. Characters are compared as UTF-16 units and case matters.
int LevenshteinDistance(const QString &a, const QString &b)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    if (n == 0 || m == 0)
        return int(std::max(n, m));

    // Two rows suffice: row i only needs row i - 1.
    std::vector<int> previous(size_t(m) + 1);
    std::vector<int> current(size_t(m) + 1);
    for (qsizetype j = 0; j <= m; ++j)
        previous[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        current[0] = int(i);
        const QChar ca = a[i - 1];
        for (qsizetype j = 1; j <= m; ++j) {
            const int substitution = previous[size_t(j - 1)] + (ca == b[j - 1] ? 0 : 1);
            const int deletion = previous[size_t(j)] + 1;
            const int insertion = current[size_t(j - 1)] + 1;
            current[size_t(j)] = std::min({substitution, deletion, insertion});
        }
        // After the swap, previous holds the row just finished, which is why the result is read
        // from previous.
        std::swap(previous, current);
    }
    return previous[size_t(m)];
}

// Removes the five marks, lower-cases and trims. The double-space replacement works in one pass
// over non-overlapping pairs, so a run of three spaces ends as two.
static QString normaliseForComparison(const QString &text)
{
    QString result = text;
    for (const QChar mark : {u'.', u'!', u',', u'?', u'-'})
        result.remove(mark);
    result.replace(QStringLiteral("  "), QStringLiteral(" "));
    return result.toLower().trimmed();
}

int LevenshteinDistanceNoMarksAndCases(const QString &a, const QString &b)
{
    return LevenshteinDistance(normaliseForComparison(a), normaliseForComparison(b));
}

// Replaces each Cyrillic letter from the table with its Latin text, lower and upper case
// separately; hard and soft signs are removed. Text outside the table is kept, so "Щука 1" gives
// "Schuka 1".
QString translit(const QString &text)
{
    // Lower-case letter, its Latin text, upper-case letter, its Latin text.
    // clang-format off
    static const char16_t *const table[][4] = {
        {u"а", u"a", u"А", u"A"},
        {u"б", u"b", u"Б", u"B"},
        {u"в", u"v", u"В", u"V"},
        {u"г", u"g", u"Г", u"G"},
        {u"д", u"d", u"Д", u"D"},
        {u"е", u"e", u"Е", u"E"},
        {u"ё", u"e", u"Ё", u"E"},
        {u"ж", u"zh", u"Ж", u"Zh"},
        {u"з", u"z", u"З", u"Z"},
        {u"и", u"i", u"И", u"I"},
        {u"й", u"y", u"Й", u"Y"},
        {u"к", u"k", u"К", u"K"},
        {u"л", u"l", u"Л", u"L"},
        {u"м", u"m", u"М", u"M"},
        {u"н", u"n", u"Н", u"N"},
        {u"о", u"o", u"О", u"O"},
        {u"п", u"p", u"П", u"P"},
        {u"р", u"r", u"Р", u"R"},
        {u"с", u"s", u"С", u"S"},
        {u"т", u"t", u"Т", u"T"},
        {u"у", u"u", u"У", u"U"},
        {u"ф", u"f", u"Ф", u"F"},
        {u"х", u"h", u"Х", u"H"},
        {u"ц", u"ts", u"Ц", u"Ts"},
        {u"ч", u"ch", u"Ч", u"Ch"},
        {u"ш", u"sh", u"Ш", u"Sh"},
        {u"щ", u"sch", u"Щ", u"Sch"},
        {u"ъ", u"", u"Ъ", u""},
        {u"ы", u"y", u"Ы", u"Y"},
        {u"ь", u"", u"Ь", u""},
        {u"э", u"e", u"Э", u"E"},
        {u"ю", u"yu", u"Ю", u"Yu"},
        {u"я", u"ya", u"Я", u"Ya"},
    };
    // clang-format on
    QString result = text;
    for (const auto &entry : table) {
        result.replace(QString::fromUtf16(entry[0]), QString::fromUtf16(entry[1]));
        result.replace(QString::fromUtf16(entry[2]), QString::fromUtf16(entry[3]));
    }
    return result;
}

// Only pairs that split into exactly two non-empty pieces are kept, so "a=b=c" and "=b" are
// dropped. The value is trimmed but the key is not. A repeated key keeps its last value.
QMap<QString, QVariant> ParseTextValueMap(
    const QString &text, const QString &pairSeparator, const QString &keyValueSeparator)
{
    QMap<QString, QVariant> result;
    const QList<QString> pairs = text.trimmed().split(pairSeparator, Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const QList<QString> pieces = pair.split(keyValueSeparator, Qt::SkipEmptyParts);
        if (pieces.size() == 2)
            result.insert(pieces[0], QVariant(pieces[1].trimmed()));
    }
    return result;
}

// Every pair is followed by the pair separator, including the last: {a:1, b:2} with ";" and "="
// gives "a=1;b=2;", in key order.
QString StringifyTextValueMap(const QMap<QString, QVariant> &map, const QString &pairSeparator,
    const QString &keyValueSeparator)
{
    QString result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result += it.key() + keyValueSeparator + it.value().toString() + pairSeparator;
    return result;
}

// Values start in the column width + 2 when key and separator fit: width 5, key "ab", separator
// ":" add 4 spaces. Longer separators get no padding. Lines end in CRLF, and the final trim drops
// the last one.
QString printLikeTable(const QMap<QString, QString> &map, const QString &separator)
{
    if (map.isEmpty())
        return {};
    qsizetype width = 0;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        width = std::max(width, it.key().size());
    QString result;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        result += it.key() + separator;
        const qsizetype used = it.key().size() + separator.size();
        if (used <= width + 1)
            result += QString(width + 2 - used, u' ');
        result += it.value() + QStringLiteral("\r\n");
    }
    return result.trimmed();
}

// Each point is followed by a semicolon: (1,2),(3,4) gives "1,2;3,4;".
QString QListPointsToString(const QList<QPoint> &points)
{
    QString result;
    for (const QPoint &p : points)
        result += QString::number(p.x()) + u',' + QString::number(p.y()) + u';';
    return result;
}

// As QVariant converts text to int: 0 when the text is not a number.
static int textToInt(const QString &text)
{
    return QVariant(text).toInt();
}

// "x,y" needs at least three characters, so shorter texts and parts are skipped. A part without
// exactly two comma pieces is dropped, and a non-numeric piece reads as 0.
QList<QPoint> QListPointsFromString(const QString &text)
{
    QList<QPoint> result;
    if (text.size() <= 2)
        return result;
    const QList<QString> parts = text.split(u';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part.size() < 3)
            continue;
        const QList<QString> pieces = part.split(u',', Qt::SkipEmptyParts);
        if (pieces.size() == 2)
            result.append(QPoint(textToInt(pieces[0]), textToInt(pieces[1])));
    }
    return result;
}

QString QRectToString(const QRect &rectangle)
{
    return QString::number(rectangle.x()) + u';' + QString::number(rectangle.y()) + u';'
        + QString::number(rectangle.width()) + u';' + QString::number(rectangle.height());
}

// Seven characters is the shortest text with four numbers, "0;0;0;0". Anything not splitting into
// exactly four pieces gives a null QRect, and non-numeric pieces read as 0.
QRect QRectFromString(const QString &text)
{
    if (text.size() < 7)
        return QRect();
    const QList<QString> pieces = text.split(u';', Qt::SkipEmptyParts);
    if (pieces.size() != 4)
        return QRect();
    return QRect(
        textToInt(pieces[0]), textToInt(pieces[1]), textToInt(pieces[2]), textToInt(pieces[3]));
}

QString randomString(const QList<QString> &items)
{
    if (items.isEmpty())
        return {};
    if (items.size() == 1)
        return items.first();
    // bounded returns a value from 0 to size - 1, so the index is always valid.
    return items[qsizetype(QRandomGenerator64::global()->bounded(quint64(items.size())))];
}

QList<QString> reverse(const QList<QString> &items)
{
    return QList<QString>(items.crbegin(), items.crend());
}

// Uses the last digit and, from 11 up, the last two. For 21, d 1 and h 21 give the singular form;
// for 111, h 11 gives the plural; for 3 the third form; for 12 or 112, h 12 gives the plural.
QString russianAgeSuffix(int n)
{
    // 64-bit so that |INT_MIN| is representable.
    const qint64 a = std::abs(qint64(n));
    const qint64 d = a % 10;
    const qint64 h = a > 10 ? a % 100 : 0;
    if (d == 1 && h == 11)
        return QStringLiteral("лет");
    if (d == 1)
        return QStringLiteral("год");
    if (d >= 2 && d <= 4 && h >= 11 && h <= 14)
        return QStringLiteral("лет");
    if (d >= 2 && d <= 4)
        return QStringLiteral("года");
    return QStringLiteral("лет");
}

QString toJsonString(const QJsonObject &object, QJsonDocument::JsonFormat format)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(format));
}

// The last path component, e.g. "dir/a.tar.gz" gives "a.tar.gz".
QString FileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The text after the last dot of the file name, so "a.tar.gz" gives "gz" and a name without a dot
// gives an empty text.
QString FileExtension(const QString &path)
{
    return QFileInfo(path).suffix();
}

Qt::SplitBehaviorFlags SkipEmptyParts()
{
    return Qt::SkipEmptyParts;
}

Qt::SplitBehaviorFlags KeepEmptyParts()
{
    return Qt::KeepEmptyParts;
}

QString DateTimeFileString(const QDateTime &time, bool withMilliseconds)
{
    // An invalid time means now. A valid one is shown in local time, in a format with only dots
    // and a dash between fields.
    const QDateTime t = time.isValid() ? time.toLocalTime() : QDateTime::currentDateTime();
    return t.toString(withMilliseconds ? QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz")
                                       : QStringLiteral("yyyy.MM.dd-hh.mm.ss"));
}

QString TimeToText(double seconds, bool withMilliseconds)
{
    // A negative or non-finite duration would make the integer conversions below undefined
    // (or print "-1:-5"); the durations handed in come from file headers.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Beyond 2^62 s the cast to qint64 would overflow; nobody measures such durations.
    seconds = std::min(seconds, 4.0e18);
    // For 3725.5 seconds the total minutes are 62, giving m 2, s 5 and h 1.
    const qint64 whole = qint64(seconds);
    const qint64 minutesTotal = whole / 60;
    const qint64 s = whole % 60;
    const qint64 m = minutesTotal % 60;
    const qint64 h = minutesTotal / 60;
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // Minutes and seconds always have two digits; hours appear only when non-zero, so 3725.5 with
    // milliseconds gives "01:02:05.500" and 65 gives "01:05".
    QString text = two(m) + u':' + two(s);
    if (withMilliseconds) {
        // The fraction is truncated to whole milliseconds, so 0.9999 gives 999.
        const int ms = int((seconds - std::floor(seconds)) * 1000.0);
        text += u'.' + QStringLiteral("%1").arg(ms, 3, 10, QLatin1Char('0'));
    }
    if (h > 0)
        text = two(h) + u':' + text;
    return text;
}

} // namespace TextHelper

// Outside the namespace; gives "1" or "0" rather than "true" or "false".
QString boolify(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}
