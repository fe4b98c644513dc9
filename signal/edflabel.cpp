/*
 * Turns any text into printable ASCII, one character at a time. Printable ASCII is kept; any other
 * character is looked up lower-cased in a transliteration table of Cyrillic, Greek and a few Latin
 * letters, or else loses its accent through canonical decomposition, or else becomes "_".
 * headerLabel cuts only after conversion, so a letter that expands, such as "Щ" to "Shch", counts
 * all four characters against maxLength.
 */
#include "signal/edflabel.h"

#include <QHash>

namespace EDFLabel {

namespace {

// Lower-case Cyrillic (Russian, Ukrainian, Belarusian) and Greek letters to Latin.
const QHash<char16_t, QString> &transliterations()
{
    static const QHash<char16_t, QString> table = [] {
        QHash<char16_t, QString> t;
        const char16_t *cyrillic = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюяіїєґў";
        const char *latin[] = {"a", "b", "v", "g", "d", "e", "e", "zh", "z", "i", "i", "k", "l",
            "m", "n", "o", "p", "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "", "y",
            "", "e", "iu", "ia", "i", "i", "ie", "g", "u"};
        // The letter strings and name arrays are walked in parallel up to the letter string's
        // terminating zero, so both must keep the same length and order (38 Cyrillic entries). ъ
        // and ь map to empty strings and vanish.
        for (int i = 0; cyrillic[i]; ++i)
            t.insert(cyrillic[i], QString::fromLatin1(latin[i]));
        const char16_t *greek = u"αβγδεζηθικλμνξοπρστυφχψως";
        const char *greekLatin[] = {"a", "b", "g", "d", "e", "z", "e", "th", "i", "k", "l", "m",
            "n", "x", "o", "p", "r", "s", "t", "y", "ph", "ch", "ps", "o", "s"};
        for (int i = 0; greek[i]; ++i)
            t.insert(greek[i], QString::fromLatin1(greekLatin[i]));
        t.insert(u'ß', QStringLiteral("ss"));
        t.insert(u'æ', QStringLiteral("ae"));
        t.insert(u'ø', QStringLiteral("o"));
        t.insert(u'œ', QStringLiteral("oe"));
        t.insert(u'µ', QStringLiteral("u"));
        return t;
    }();
    return table;
}

QString asciiOf(QChar c)
{
    if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
        return QString(c);
    // One lower-case table serves both cases: "Щ" lowers to "щ", gives "shch", and since it
    // differed from its lower case, becomes "Shch".
    const QChar lower = c.toLower();
    const auto it = transliterations().constFind(lower.unicode());
    if (it != transliterations().cend()) {
        QString latin = *it;
        // An empty transliteration (capital Ъ) stays empty: the letter is dropped.
        if (lower != c && !latin.isEmpty())
            latin[0] = latin.at(0).toUpper();
        return latin;
    }
    // Accented Latin letters: the base letter of the canonical decomposition.
    const QString decomposed = QString(c).normalized(QString::NormalizationForm_D);
    if (!decomposed.isEmpty() && decomposed.at(0).unicode() >= 0x41
        && decomposed.at(0).unicode() < 0x7f && decomposed.at(0).isLetter())
        return decomposed.left(1);
    return QStringLiteral("_");
}

} // namespace

QString toAscii(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character beyond the 16-bit plane (a surrogate pair) is one character.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        result += asciiOf(text.at(i));
    }
    return result;
}

QByteArray headerLabel(const QString &label, int maxLength)
{
    // The text is already ASCII here, so toLatin1 loses nothing.
    return toAscii(label).left(maxLength).toLatin1();
}

} // namespace EDFLabel
