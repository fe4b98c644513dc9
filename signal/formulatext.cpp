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
QStringList orderedNames(QStringList names)
{
    names.removeAll(QString());
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        if (a.size() != b.size())
            return a.size() > b.size();
        return a > b;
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

// What the scanner hands on besides names.
enum class Token { Space, MathMember, Number, Word, Operator };

// Screens the formula and hands every piece to the sink in order: sink.name(i) for an
// occurrence of names[i], sink.text(kind, text) for everything else. Returns why the formula is
// refused, or an empty text.
template <typename Sink>
QString screen(const QString &formula, const QStringList &names, Sink &sink)
{
    const qsizetype n = formula.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = formula.at(i);
        if (c.isSpace()) {
            qsizetype end = i + 1;
            while (end < n && formula.at(end).isSpace())
                ++end;
            sink.text(Token::Space, QStringView(formula).mid(i, end - i));
            i = end;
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
                return QStringLiteral("'Math.%1' is not available to formulas").arg(member);
            sink.text(Token::MathMember, QStringView(formula).mid(i, end - i));
            i = end;
            continue;
        }

        bool replaced = false;
        for (qsizetype k = 0; k < names.size(); ++k) {
            const QString &name = names.at(k);
            const qsizetype length = name.size();
            if (i + length > n)
                continue;
            if (QStringView(formula).mid(i, length).compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (isWordChar(name.front()) && !boundaryBefore)
                continue;
            if (isWordChar(name.back()) && i + length < n && isWordChar(formula.at(i + length)))
                continue;
            sink.name(k);
            i += length;
            replaced = true;
            break;
        }
        if (replaced)
            continue;

        if (isDigit(c) || (c == QLatin1Char('.') && i + 1 < n && isDigit(formula.at(i + 1)))) {
            const qsizetype end = numberEnd(formula, i);
            if (end < 0)
                return QStringLiteral("malformed number at position %1").arg(i + 1);
            sink.text(Token::Number, QStringView(formula).mid(i, end - i));
            i = end;
            continue;
        }

        if (isWordStart(c)) {
            const qsizetype end = wordEnd(formula, i);
            const QString word = formula.mid(i, end - i);
            if (!allowedWords().contains(word))
                return QStringLiteral("unknown name '%1' (no algorithm value has that name)")
                    .arg(word);
            sink.text(Token::Word, word);
            i = end;
            continue;
        }

        bool matchedOperator = false;
        for (const Operator &op : operators()) {
            if (!QStringView(formula).mid(i).startsWith(op.text))
                continue;
            if (!op.allowed)
                return QStringLiteral("operator '%1' is not allowed in formulas")
                    .arg(QString(op.text));
            sink.text(Token::Operator, QString(op.text));
            i += op.text.size();
            matchedOperator = true;
            break;
        }
        if (matchedOperator)
            continue;

        return QStringLiteral("character '%1' is not allowed in formulas").arg(c);
    }
    return QString();
}

// Writes the values in.
struct SubstituteSink
{
    const QStringList &names;
    const QMap<QString, double> &values;
    QString out;

    void name(qsizetype k) { out += FormulaText::valueText(values.value(names.at(k))); }
    void text(Token, QStringView piece) { out += piece; }
};

bool isLineTerminator(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028)
        || c == QChar(0x2029);
}

// Writes parameters in and splits the formula into its statements, which become the operands of
// one comma expression: a script's value is that of its last expression statement, and the comma
// operator evaluates its operands in order and gives the last. That holds only while the
// statements are plain expressions separated by ';' at the outermost level; wherever the text
// could mean something else inside a function than as a script (a line break, where automatic
// semicolon insertion would split statements; a comment, which would swallow the closing of the
// function; a regular-expression literal, whose text must not be split at ';'; a label; a ';'
// inside parentheses), the formula is left to the substituting path.
struct CompileSink
{
    explicit CompileSink(const QStringList &names)
        : names(names)
        , parameterOfName(names.size(), -1)
    { }

    const QStringList &names;
    QStringList parameters;
    QList<qsizetype> parameterOfName;
    QStringList statements;
    QString statement;
    int tokensInStatement = 0;
    bool startsWithWord = false;
    bool afterOperand = false; // the last token ends an operand: a '/' here divides
    int depth = 0;
    bool needsText = false;

    void name(qsizetype k)
    {
        qsizetype &parameter = parameterOfName[k];
        if (parameter < 0) {
            parameter = parameters.size();
            parameters.append(names.at(k));
        }
        statement += QStringLiteral("(v%1)").arg(parameter);
        afterOperand = true;
        ++tokensInStatement;
    }

    void text(Token kind, QStringView piece)
    {
        if (kind == Token::Space) {
            if (std::any_of(piece.begin(), piece.end(), isLineTerminator))
                needsText = true;
            statement += piece;
            return;
        }
        if (kind != Token::Operator) {
            if (tokensInStatement == 0)
                startsWithWord = kind == Token::Word;
            statement += piece;
            afterOperand = true;
            ++tokensInStatement;
            return;
        }
        const QChar first = piece.front();
        if (piece == QLatin1String(";")) {
            if (depth != 0)
                needsText = true;
            endStatement();
            return;
        }
        if (piece == QLatin1String(":") && tokensInStatement == 1 && startsWithWord)
            needsText = true; // "NaN: 1" is a label in a script
        if (first == QLatin1Char('/') && !afterOperand)
            needsText = true; // a regular-expression literal begins here
        if ((first == QLatin1Char('/') || first == QLatin1Char('*')) && !statement.isEmpty()
            && statement.back() == QLatin1Char('/'))
            needsText = true; // "//" or "/*" begins a comment
        if (piece == QLatin1String("(")) {
            ++depth;
        } else if (piece == QLatin1String(")")) {
            if (--depth < 0)
                needsText = true;
        }
        afterOperand = piece == QLatin1String(")");
        statement += piece;
        ++tokensInStatement;
    }

    void endStatement()
    {
        if (tokensInStatement > 0)
            statements.append(QLatin1Char('(') + statement + QLatin1Char(')'));
        statement.clear();
        tokensInStatement = 0;
        startsWithWord = false;
        afterOperand = false;
    }
};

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
    const QStringList names = orderedNames(values.keys());
    SubstituteSink sink {names, values, QString()};
    sink.out.reserve(formula.size() + 16 * names.size());
    const QString error = screen(formula, names, sink);
    if (!error.isEmpty())
        return Program {QString(), error};
    return Program {sink.out, QString()};
}

Function compile(const QString &formula, const QStringList &names)
{
    const QStringList ordered = orderedNames(names);
    CompileSink sink(ordered);
    Function function;
    function.error = screen(formula, ordered, sink);
    if (!function.ok())
        return function;
    sink.endStatement();
    if (sink.needsText) {
        function.needsText = true;
        return function;
    }
    QStringList parameters;
    for (qsizetype k = 0; k < sink.parameters.size(); ++k)
        parameters.append(QStringLiteral("v%1").arg(k));
    // A formula of blanks and ';' only has no value, as an empty script has none.
    const QString body = sink.statements.isEmpty() ? QStringLiteral("void 0")
                                                   : sink.statements.join(QLatin1String(", "));
    function.source = QLatin1String("(function(") + parameters.join(QLatin1String(", "))
        + QLatin1String(") { return ") + body + QLatin1String("; })");
    function.parameters = sink.parameters;
    return function;
}

} // namespace FormulaText
