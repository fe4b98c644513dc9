#include "signal/formulatext.h"

#include <QList>
#include <QLocale>
#include <QSet>
#include <QStringView>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

const QSet<QString> &mathMembers()
{
    static const QSet<QString> members {QStringLiteral("abs"), QStringLiteral("acos"),
        QStringLiteral("acosh"), QStringLiteral("asin"), QStringLiteral("asinh"),
        QStringLiteral("atan"), QStringLiteral("atanh"), QStringLiteral("atan2"),
        QStringLiteral("cbrt"), QStringLiteral("ceil"), QStringLiteral("clz32"),
        QStringLiteral("cos"), QStringLiteral("cosh"), QStringLiteral("exp"),
        QStringLiteral("expm1"), QStringLiteral("floor"), QStringLiteral("fround"),
        QStringLiteral("hypot"), QStringLiteral("imul"), QStringLiteral("log"),
        QStringLiteral("log1p"), QStringLiteral("log10"), QStringLiteral("log2"),
        QStringLiteral("max"), QStringLiteral("min"), QStringLiteral("pow"),
        QStringLiteral("random"), QStringLiteral("round"), QStringLiteral("sign"),
        QStringLiteral("sin"), QStringLiteral("sinh"), QStringLiteral("sqrt"),
        QStringLiteral("tan"), QStringLiteral("tanh"), QStringLiteral("trunc"), QStringLiteral("E"),
        QStringLiteral("LN10"), QStringLiteral("LN2"), QStringLiteral("LOG10E"),
        QStringLiteral("LOG2E"), QStringLiteral("PI"), QStringLiteral("SQRT1_2"),
        QStringLiteral("SQRT2")};
    return members;
}

const QSet<QString> &allowedWords()
{
    static const QSet<QString> words {QStringLiteral("NaN"), QStringLiteral("Infinity"),
        QStringLiteral("isNaN"), QStringLiteral("isFinite"), QStringLiteral("true"),
        QStringLiteral("false")};
    return words;
}

// Operators by maximal munch: the longest match decides, so ">>=" is refused before ">>" or
// ">=" could accept it.
struct Operator
{
    QLatin1String text;
    bool allowed;
};

const QList<Operator> &operators()
{
    static const QList<Operator> list = [] {
        QList<Operator> ops {{QLatin1String(">>>="), false}, {QLatin1String("==="), true},
            {QLatin1String("!=="), true}, {QLatin1String(">>>"), true},
            {QLatin1String("**="), false}, {QLatin1String("<<="), false},
            {QLatin1String(">>="), false}, {QLatin1String("&&="), false},
            {QLatin1String("||="), false}, {QLatin1String("?\?="), false},
            {QLatin1String("..."), false}, {QLatin1String("**"), true}, {QLatin1String("=="), true},
            {QLatin1String("!="), true}, {QLatin1String("<="), true}, {QLatin1String(">="), true},
            {QLatin1String("&&"), true}, {QLatin1String("||"), true}, {QLatin1String("??"), true},
            {QLatin1String("<<"), true}, {QLatin1String(">>"), true}, {QLatin1String("=>"), false},
            {QLatin1String("+="), false}, {QLatin1String("-="), false},
            {QLatin1String("*="), false}, {QLatin1String("/="), false},
            {QLatin1String("%="), false}, {QLatin1String("&="), false},
            {QLatin1String("|="), false}, {QLatin1String("^="), false},
            {QLatin1String("++"), false}, {QLatin1String("--"), false}, {QLatin1String("="), false},
            {QLatin1String("+"), true}, {QLatin1String("-"), true}, {QLatin1String("*"), true},
            {QLatin1String("/"), true}, {QLatin1String("%"), true}, {QLatin1String("("), true},
            {QLatin1String(")"), true}, {QLatin1String(","), true}, {QLatin1String("?"), true},
            {QLatin1String(":"), true}, {QLatin1String("<"), true}, {QLatin1String(">"), true},
            {QLatin1String("!"), true}, {QLatin1String("&"), true}, {QLatin1String("|"), true},
            {QLatin1String("^"), true}, {QLatin1String("~"), true}, {QLatin1String(";"), true}};
        std::stable_sort(ops.begin(), ops.end(),
            [](const Operator &a, const Operator &b) { return a.text.size() > b.text.size(); });
        return ops;
    }();
    return list;
}

// Names longest first; among names of equal length in descending order, as the map's reverse
// order would take them (so of "beta" and "Beta" the lower-case one wins).
QList<std::pair<QString, double>> orderedNames(const QMap<QString, double> &values)
{
    QList<std::pair<QString, double>> names;
    names.reserve(values.size());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!it.key().isEmpty())
            names.append({it.key(), it.value()});
    }
    std::stable_sort(names.begin(), names.end(), [](const auto &a, const auto &b) {
        if (a.first.size() != b.first.size())
            return a.first.size() > b.first.size();
        return a.first > b.first;
    });
    return names;
}

qsizetype wordEnd(const QString &text, qsizetype from)
{
    while (from < text.size() && isWordChar(text.at(from)))
        ++from;
    return from;
}

// End of the numeric literal starting at from; -1 when it runs into a letter.
qsizetype numberEnd(const QString &text, qsizetype from)
{
    const qsizetype n = text.size();
    qsizetype j = from;
    if (text.at(j) == QLatin1Char('0') && j + 1 < n
        && QStringLiteral("xXbBoO").contains(text.at(j + 1))) {
        j += 2;
        while (j < n && isHexDigit(text.at(j)))
            ++j;
    } else {
        while (j < n && isDigit(text.at(j)))
            ++j;
        if (j < n && text.at(j) == QLatin1Char('.')) {
            ++j;
            while (j < n && isDigit(text.at(j)))
                ++j;
        }
        if (j < n && (text.at(j) == QLatin1Char('e') || text.at(j) == QLatin1Char('E'))) {
            qsizetype k = j + 1;
            if (k < n && (text.at(k) == QLatin1Char('+') || text.at(k) == QLatin1Char('-')))
                ++k;
            if (k < n && isDigit(text.at(k))) {
                j = k;
                while (j < n && isDigit(text.at(j)))
                    ++j;
            }
        }
    }
    if (j < n && isWordChar(text.at(j)))
        return -1;
    return j;
}

FormulaText::Program refuse(const QString &why)
{
    return FormulaText::Program {QString(), why};
}

} // namespace

namespace FormulaText {

QString valueText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("(NaN)");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("(Infinity)") : QStringLiteral("(-Infinity)");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("(-0)") : QStringLiteral("(0)");
    return QLatin1Char('(') + QString::number(value, 'g', QLocale::FloatingPointShortest)
        + QLatin1Char(')');
}

Program substitute(const QString &formula, const QMap<QString, double> &values)
{
    const QList<std::pair<QString, double>> names = orderedNames(values);
    const qsizetype n = formula.size();
    QString out;
    out.reserve(n + 16 * names.size());

    qsizetype i = 0;
    while (i < n) {
        const QChar c = formula.at(i);
        if (c.isSpace()) {
            out += c;
            ++i;
            continue;
        }
        // A word may start here only after a character that cannot belong to a word or to a
        // member access.
        const bool boundaryBefore
            = i == 0 || (!isWordChar(formula.at(i - 1)) && formula.at(i - 1) != QLatin1Char('.'));

        if (boundaryBefore && QStringView(formula).mid(i).startsWith(QLatin1String("Math."))) {
            const qsizetype end = wordEnd(formula, i + 5);
            const QString member = formula.mid(i + 5, end - i - 5);
            if (!mathMembers().contains(member))
                return refuse(QStringLiteral("'Math.%1' is not available to formulas").arg(member));
            out += QStringView(formula).mid(i, end - i);
            i = end;
            continue;
        }

        bool replaced = false;
        for (const auto &[name, value] : names) {
            const qsizetype length = name.size();
            if (i + length > n)
                continue;
            if (QStringView(formula).mid(i, length).compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (isWordChar(name.front()) && !boundaryBefore)
                continue;
            if (isWordChar(name.back()) && i + length < n && isWordChar(formula.at(i + length)))
                continue;
            out += valueText(value);
            i += length;
            replaced = true;
            break;
        }
        if (replaced)
            continue;

        if (isDigit(c) || (c == QLatin1Char('.') && i + 1 < n && isDigit(formula.at(i + 1)))) {
            const qsizetype end = numberEnd(formula, i);
            if (end < 0)
                return refuse(QStringLiteral("malformed number at position %1").arg(i + 1));
            out += QStringView(formula).mid(i, end - i);
            i = end;
            continue;
        }

        if (isWordStart(c)) {
            const qsizetype end = wordEnd(formula, i);
            const QString word = formula.mid(i, end - i);
            if (!allowedWords().contains(word)) {
                return refuse(QStringLiteral("unknown name '%1' (no algorithm value has that name)")
                                  .arg(word));
            }
            out += word;
            i = end;
            continue;
        }

        bool matchedOperator = false;
        for (const Operator &op : operators()) {
            if (!QStringView(formula).mid(i).startsWith(op.text))
                continue;
            if (!op.allowed) {
                return refuse(QStringLiteral("operator '%1' is not allowed in formulas")
                                  .arg(QString(op.text)));
            }
            out += op.text;
            i += op.text.size();
            matchedOperator = true;
            break;
        }
        if (matchedOperator)
            continue;

        return refuse(QStringLiteral("character '%1' is not allowed in formulas").arg(c));
    }
    return Program {out, QString()};
}

} // namespace FormulaText
