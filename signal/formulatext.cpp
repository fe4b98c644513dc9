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

// End of the numeric literal starting at from; -1 when it is malformed (runs into a letter or
// digit it cannot hold, has no digits after a base prefix, or starts with a zero that another
// digit follows: "08" and "07" mean different things in the script's old octal rules).
qsizetype numberEnd(const QString &text, qsizetype from)
{
    const qsizetype n = text.size();
    qsizetype j = from;
    const QChar base
        = j + 1 < n && text.at(j) == QLatin1Char('0') ? text.at(j + 1).toLower() : QChar();
    if (base == QLatin1Char('x') || base == QLatin1Char('b') || base == QLatin1Char('o')) {
        j += 2;
        const qsizetype digits = j;
        while (j < n
            && (base == QLatin1Char('x') ? isHexDigit(text.at(j))
                    : base == QLatin1Char('b')
                    ? (text.at(j) == QLatin1Char('0') || text.at(j) == QLatin1Char('1'))
                    : (text.at(j) >= QLatin1Char('0') && text.at(j) <= QLatin1Char('7'))))
            ++j;
        if (j == digits)
            return -1;
    } else {
        if (isDigit(base))
            return -1;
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
    if (j < n && (isWordChar(text.at(j)) || text.at(j) == QLatin1Char('.')))
        return -1;
    return j;
}

// Blanks the script engine reads as blanks or line ends. Other characters that Unicode calls
// spaces (U+0085, U+1680 ...) are not blanks to it and end in odd syntax errors.
bool isBlank(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case 0x00A0:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// What the scanner hands on besides names.
enum class Token { Space, MathMember, Number, Word, Operator };

bool isMathFunction(const QString &member)
{
    return !member.isEmpty() && member.front().isLower();
}

// The shape of the expression read so far, as far as screening needs it: whether a '/' divides
// or would begin a regular-expression literal, whether a sign stands directly before the base of
// '**', whether a function is called, and whether parentheses balance.
class Shape
{
public:
    // Why the next token cannot follow, or an empty text.
    QString operand(bool callable)
    {
        if (m_calleeWaiting)
            return callWanted();
        if (++m_terms > FormulaText::MaxTerms)
            return QStringLiteral("more than %1 terms").arg(FormulaText::MaxTerms);
        m_signedOperand = m_afterSign;
        m_afterSign = false;
        m_afterOperand = true;
        m_calleeWaiting = callable;
        return QString();
    }

    QString op(QLatin1String text)
    {
        const bool open = text == QLatin1String("(");
        if (m_calleeWaiting && !open)
            return callWanted();
        if (text == QLatin1String("/") && !m_afterOperand)
            return QStringLiteral("regular-expression literals are not allowed in formulas");
        if (text == QLatin1String("**") && m_afterOperand && m_signedOperand)
            return QStringLiteral("a sign before the base of '**' is ambiguous: write (-a)**2 "
                                  "or -(a**2)");
        if (open) {
            // A call's parentheses belong to the callee's operand: "-Math.abs(a)**2" is signed.
            m_open.append(m_afterOperand ? m_signedOperand : m_afterSign);
            m_calleeWaiting = false;
            m_afterSign = false;
            m_afterOperand = false;
            return QString();
        }
        if (text == QLatin1String(")")) {
            if (m_open.isEmpty())
                return QStringLiteral("')' without '('");
            m_signedOperand = m_open.takeLast();
            m_afterOperand = true;
            return QString();
        }
        const bool prefix = !m_afterOperand
            && (text == QLatin1String("-") || text == QLatin1String("+")
                || text == QLatin1String("!") || text == QLatin1String("~"));
        m_afterSign = prefix;
        m_afterOperand = false;
        return QString();
    }

    QString end() const
    {
        if (m_calleeWaiting)
            return callWanted();
        if (!m_open.isEmpty())
            return QStringLiteral("'(' without ')'");
        return QString();
    }

private:
    static QString callWanted()
    {
        return QStringLiteral("a function of the formula language is used without calling it "
                              "(write for example Math.max(a, b) or isNaN(a))");
    }

    qsizetype m_terms = 0;
    bool m_afterOperand = false; // the last token ends an operand: a '/' here divides
    bool m_afterSign = false; // the last token is a prefix operator
    bool m_signedOperand = false; // the operand just read stands after a prefix operator
    bool m_calleeWaiting = false; // a function was named and '(' must follow
    QList<bool> m_open; // per open '(': whether its operand stands after a prefix operator
};

// A bounded quotation of a piece of the formula for a reason text.
QString quoted(QStringView text)
{
    constexpr qsizetype limit = 40;
    if (text.size() <= limit)
        return QLatin1Char('\'') + text.toString() + QLatin1Char('\'');
    return QLatin1Char('\'') + text.left(limit).toString() + QStringLiteral("...'");
}

// Screens the formula and hands every piece to the sink in order: sink.name(i) for an
// occurrence of names[i], sink.text(kind, text) for everything else. Returns why the formula is
// refused, or an empty text.
template <typename Sink>
QString screen(const QString &formula, const QStringList &names, Sink &sink)
{
    const qsizetype n = formula.size();
    if (n > FormulaText::MaxLength)
        return QStringLiteral("longer than %1 characters").arg(FormulaText::MaxLength);
    Shape shape;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = formula.at(i);
        if (isBlank(c)) {
            qsizetype end = i + 1;
            while (end < n && isBlank(formula.at(end)))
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
                return QStringLiteral("%1 is not available to formulas")
                    .arg(quoted(QStringView(formula).mid(i, end - i)));
            if (QString refused = shape.operand(isMathFunction(member)); !refused.isEmpty())
                return refused;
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
            if (QString refused = shape.operand(false); !refused.isEmpty())
                return refused;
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
            if (QString refused = shape.operand(false); !refused.isEmpty())
                return refused;
            sink.text(Token::Number, QStringView(formula).mid(i, end - i));
            i = end;
            continue;
        }

        if (isWordStart(c)) {
            const qsizetype end = wordEnd(formula, i);
            const QString word = formula.mid(i, end - i);
            if (!allowedWords().contains(word))
                return QStringLiteral("unknown name %1 (no algorithm value has that name)")
                    .arg(quoted(word));
            if (QString refused = shape.operand(word.startsWith(QLatin1String("is")));
                !refused.isEmpty())
                return refused;
            sink.text(Token::Word, word);
            i = end;
            continue;
        }

        if (c == QLatin1Char('/') && i + 1 < n
            && (formula.at(i + 1) == QLatin1Char('/') || formula.at(i + 1) == QLatin1Char('*')))
            return QStringLiteral("comments are not allowed in formulas");

        bool matchedOperator = false;
        for (const Operator &op : operators()) {
            if (!QStringView(formula).mid(i).startsWith(op.text))
                continue;
            if (!op.allowed)
                return QStringLiteral("operator '%1' is not allowed in formulas")
                    .arg(QString(op.text));
            if (QString refused = shape.op(op.text); !refused.isEmpty())
                return refused;
            sink.text(Token::Operator, QString(op.text));
            i += op.text.size();
            matchedOperator = true;
            break;
        }
        if (matchedOperator)
            continue;

        return QStringLiteral("character '%1' (U+%2) is not allowed in formulas")
            .arg(c)
            .arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shape.end();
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
// semicolon insertion would split statements; a label; a ';' inside parentheses), the formula is
// left to the substituting path. Comments and regular-expression literals never get here: the
// screening refuses them.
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
            ++tokensInStatement;
            return;
        }
        if (piece == QLatin1String(";")) {
            if (depth != 0)
                needsText = true;
            endStatement();
            return;
        }
        if (piece == QLatin1String(":") && tokensInStatement == 1 && startsWithWord)
            needsText = true; // "NaN: 1" is a label in a script
        if (piece == QLatin1String("(")) {
            ++depth;
        } else if (piece == QLatin1String(")")) {
            --depth;
        }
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
