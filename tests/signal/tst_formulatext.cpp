/*
 * Checks FormulaText, which turns a formula over named values into script text for FormulaEngine.
 * substitute writes each value into the formula as parenthesised text and returns a Program with
 * text and error. compile turns the formula into a function source with parameters v0, v1, …
 * standing for the names, or sets needsText where only the text path keeps the formula's meaning.
 * Each accepted program is run on the shared engine and its value compared bit for bit. Each
 * refused formula must give an empty text and an error naming the reason, and compile must refuse
 * the same formulas with the identical error.
 */
#include "signal/formulaengine.h"
#include "signal/formulatext.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

using Values = QMap<QString, double>;
// Registers the map type so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Values)

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Two doubles count as equal when their bits match, which tells 0 from -0, or when both are NaN,
// which == would call unequal.
bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

} // namespace

class TestFormulaText : public QObject
{
    Q_OBJECT

private slots:
    void valueTexts_data();
    void valueTexts();
    void substitutionMeansTheFormula_data();
    void substitutionMeansTheFormula();
    void everyDoubleReadsBackExactly();
    void refusedFormulas_data();
    void refusedFormulas();
    void compiledFunctions_data();
    void compiledFunctions();
    void compileRefusesTheSame_data();
    void compileRefusesTheSame();
};

void TestFormulaText::valueTexts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // valueText wraps every value in parentheses and writes -0, NaN and the infinities as the
    // script spells them. It keeps 1234567 whole, while 1e21 takes exponent form.
    QTest::newRow("1.5") << 1.5 << "(1.5)";
    QTest::newRow("negative") << -2.0 << "(-2)";
    QTest::newRow("seven digits stay whole") << 1234567.0 << "(1234567)";
    QTest::newRow("zero") << 0.0 << "(0)";
    QTest::newRow("negative zero") << -0.0 << "(-0)";
    QTest::newRow("NaN") << NaN << "(NaN)";
    QTest::newRow("infinity") << Inf << "(Infinity)";
    QTest::newRow("minus infinity") << -Inf << "(-Infinity)";
    QTest::newRow("large") << 1e21 << "(1e+21)";
}

void TestFormulaText::valueTexts()
{
    QFETCH(double, value);
    // QTEST compares the result with the row's "text" column.
    QTEST(FormulaText::valueText(value), "text");
}

void TestFormulaText::substitutionMeansTheFormula_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QString>("program");
    QTest::addColumn<double>("expected");

    // Each row gives the expected program text and its value. The parentheses keep a value's own
    // sign apart from any operator beside the name, as in (1)-(-2) = 3.
    QTest::newRow("a + b") << "a + b" << Values {{"a", 1.5}, {"b", 2}} << "(1.5) + (2)" << 3.5;
    // Plain text replacement wrote "1--2" for a-b with b = -2: a syntax error, read as 0.
    QTest::newRow("minus a negative value")
        << "a-b" << Values {{"a", 1}, {"b", -2}} << "(1)-(-2)" << 3.0;
    QTest::newRow("negative value squared") << "b**2" << Values {{"b", -3}} << "(-3)**2" << 9.0;
    // Six significant digits turned 1234567 into 1.23457e+06 and the sum into 1234571.
    QTest::newRow("full precision")
        << "a + 1" << Values {{"a", 1234567.25}} << "(1234567.25) + 1" << 1234568.25;
    // 3e-300 must be written with enough digits that multiplying by 1e300 gives exactly what the
    // same product gives in C++.
    QTest::newRow("tiny value") << "a * 1e300" << Values {{"a", 3e-300}} << "(3e-300) * 1e300"
                                << 3e-300 * 1e300;
    // NaN and infinity came out as "nan" and "inf": unknown names, so an error read as 0.
    QTest::newRow("NaN value") << "a + 1" << Values {{"a", NaN}} << "(NaN) + 1" << NaN;
    QTest::newRow("infinite value") << "a - 1" << Values {{"a", Inf}} << "(Infinity) - 1" << Inf;
    QTest::newRow("minus infinite value") << "-a" << Values {{"a", -Inf}} << "-(-Infinity)" << Inf;
    QTest::newRow("isNaN of a NaN value")
        << "isNaN(a) ? 0 : a" << Values {{"a", NaN}} << "isNaN((NaN)) ? 0 : (NaN)" << 0.0;
    // A name is matched as a whole word, so beta2 is never read as beta followed by 2.
    QTest::newRow("beta2 before beta")
        << "beta2 - beta" << Values {{"beta", 10}, {"beta2", 25}} << "(25) - (10)" << 15.0;
    // Names match regardless of letter case, so Beta2 and BETA find beta2 and beta.
    QTest::newRow("letter case ignored")
        << "Beta2 - BETA" << Values {{"beta", 10}, {"beta2", 25}} << "(25) - (10)" << 15.0;
    // The one-letter name "a" was replaced inside "alpha" as well, turning it into "1lph1".
    QTest::newRow("one-letter name inside a word")
        << "a + alpha" << Values {{"a", 1}, {"alpha", 8}} << "(1) + (8)" << 9.0;
    // An algorithm named "e" rewrote the exponent of 2e3 and of values written in before it.
    QTest::newRow("one-letter name e and exponents")
        << "e * 2e3" << Values {{"e", 3}} << "(3) * 2e3" << 6000.0;
    QTest::newRow("value with exponent followed by name e")
        << "big + e" << Values {{"big", 1e21}, {"e", 1}} << "(1e+21) + (1)" << 1e21 + 1;
    // A name right after "Math." is a member. max and min are replaced only where they stand
    // alone.
    QTest::newRow("Math member keeps its name")
        << "Math.max(max, min)" << Values {{"max", 4}, {"min", 9}} << "Math.max((4), (9))" << 9.0;
    QTest::newRow("Math constant")
        << "Math.PI * r * r" << Values {{"r", 2}} << "Math.PI * (2) * (2)" << M_PI * 2 * 2;
    // A value name may contain a blank and digits: "alpha O1" is one name.
    QTest::newRow("name with a blank and digits")
        << "alpha O1 / beta O1" << Values {{"alpha O1", 30}, {"beta O1", 15}} << "(30) / (15)"
        << 2.0;
    QTest::newRow("name with underscore")
        << "alpha_O1+alpha" << Values {{"alpha", 2}, {"alpha_O1", 3}} << "(3)+(2)" << 5.0;
    QTest::newRow("non-Latin names")
        << QString::fromUtf8("альфа*2 + Альфа2")
        << Values {{QString::fromUtf8("альфа"), 3}, {QString::fromUtf8("альфа2"), 1}}
        << "(3)*2 + (1)" << 7.0;
    QTest::newRow("comparison gives 1")
        << "a > b" << Values {{"a", 2}, {"b", 1}} << "(2) > (1)" << 1.0;
    QTest::newRow("ternary and logic")
        << "a >= 1 && b != 0 ? a / b : -1" << Values {{"a", 3}, {"b", 4}}
        << "(3) >= 1 && (4) != 0 ? (3) / (4) : -1" << 0.75;
    // No names leaves the text unchanged: (1 + 2) * 3 % 4 = 9 % 4 = 1.
    QTest::newRow("no names") << "(1 + 2) * 3 % 4" << Values {} << "(1 + 2) * 3 % 4" << 1.0;
    QTest::newRow("statements") << "a; a * 2;" << Values {{"a", 5}} << "(5); (5) * 2;" << 10.0;
    QTest::newRow("hex literal") << "0x10 + a" << Values {{"a", 1}} << "0x10 + (1)" << 17.0;
    QTest::newRow("leading dot number") << ".5 * a" << Values {{"a", 4}} << ".5 * (4)" << 2.0;
    // After ")" or a name, "/" is division, so it must not be taken for the start of a regular
    // expression.
    QTest::newRow("division after a parenthesis and a name")
        << "(a)/2/a" << Values {{"a", 4}} << "((4))/2/(4)" << 0.5;
    // A sign inside the base's parentheses is allowed: (-3)**2 - -(3**2) = 9 + 9 = 18.
    QTest::newRow("signed base in parentheses")
        << "(-a)**2 - -(a**2)" << Values {{"a", 3}} << "(-(3))**2 - -((3)**2)" << 18.0;
    // A sign before the exponent is allowed, unlike one before the base: 2**-1 = 0.5.
    QTest::newRow("signed exponent") << "2**-a" << Values {{"a", 1}} << "2**-(1)" << 0.5;
    // Literals in base 2, 8 and 16 pass unchanged: 5 + 15 + 15 + 0 + 0.5 = 35.5.
    QTest::newRow("binary, octal and hex literals")
        << "0b101 + 0o17 + 0xF + 0 + 0.5" << Values {} << "0b101 + 0o17 + 0xF + 0 + 0.5" << 35.5;
    // Unicode blanks and line separators count as white space and stay in the text.
    QTest::newRow("no-break space and line separator")
        << QStringLiteral("a\u00A0+\u20282") << Values {{"a", 1}}
        << QStringLiteral("(1)\u00A0+\u20282") << 3.0;
    QTest::newRow("called functions")
        << "isNaN(a) + isFinite(a) + Math.max(a, 2) + Math.abs(-a)" << Values {{"a", 1}}
        << "isNaN((1)) + isFinite((1)) + Math.max((1), 2) + Math.abs(-(1))" << 4.0;
    QTest::newRow("equal-length names of other case: the lower-case one")
        << "beta" << Values {{"Beta", 1}, {"beta", 2}} << "(2)" << 2.0;
}

void TestFormulaText::substitutionMeansTheFormula()
{
    QFETCH(QString, formula);
    QFETCH(Values, values);
    QFETCH(QString, program);
    QFETCH(double, expected);

    // The text must match character for character. Run on the shared engine, it must then give the
    // expected value bit for bit.
    const FormulaText::Program result = FormulaText::substitute(formula, values);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.text, program);

    const FormulaEngine::Result evaluated = FormulaEngine::shared().evaluate(result.text);
    QVERIFY2(evaluated.ok(), qPrintable(evaluated.error));
    QVERIFY2(sameDouble(evaluated.value, expected),
        qPrintable(QStringLiteral("%1 gave %2").arg(result.text).arg(evaluated.value, 0, 'g', 17)));
}

void TestFormulaText::everyDoubleReadsBackExactly()
{
    // A fixed seed gives the same 200 values on every run.
    QRandomGenerator random(20240531);
    QString formula;
    Values values;
    QList<double> expected;
    for (int i = 0; i < 200; ++i) {
        // Random 64-bit patterns reach every exponent, the subnormals and both signs of zero.
        // Non-finite patterns are swapped for finite values, so each value's text must read back
        // to the very same bits.
        quint64 bits = random.generate64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            value = random.generateDouble() * 1e6 - 5e5;
        const QString name = QStringLiteral("v%1").arg(i);
        values.insert(name, value);
        expected.append(value);
    }
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("v%1").arg(i);
        // Each formula is just one name, so the program is that value's text alone.
        const FormulaText::Program program = FormulaText::substitute(name, values);
        QVERIFY(program.ok());
        const FormulaEngine::Result result = FormulaEngine::shared().evaluate(program.text);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY2(sameDouble(result.value, expected.at(i)), qPrintable(program.text));
    }
}

void TestFormulaText::refusedFormulas_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("reason");

    // Every row here must be refused when a and beta are the only known names. The reasons cover
    // unknown names and keywords, strings, brackets, assignments and increments, Math members
    // outside the allowed list, regular expressions, comments, over-long formulas, malformed
    // numbers, signs before a power's base, uncalled functions and unbalanced parentheses.
    QTest::newRow("unknown name") << "alpha + 1"
                                  << "unknown name 'alpha'";
    QTest::newRow("typo of a known name") << "bta"
                                          << "unknown name 'bta'";
    QTest::newRow("endless loop") << "while(true){}"
                                  << "unknown name 'while'";
    QTest::newRow("function") << "function f(){return f()} f()"
                              << "unknown name 'function'";
    QTest::newRow("arrow") << "(() => 1)()"
                           << "operator '=>'";
    // A string is refused at its opening quote, so repeat never runs.
    QTest::newRow("huge string") << "'x'.repeat(1e9)"
                                 << "character '''";
    QTest::newRow("template string") << "`x`"
                                     << "character '`'";
    QTest::newRow("array") << "[1,2].length"
                           << "character '['";
    QTest::newRow("object") << "({a:1})"
                            << "character '{'";
    QTest::newRow("assignment") << "a = 3"
                                << "operator '='";
    QTest::newRow("compound assignment") << "a += 3"
                                         << "operator '+='";
    QTest::newRow("shift assignment") << "a >>= 1"
                                      << "operator '>>='";
    QTest::newRow("overwrite Math") << "Math.max = 0"
                                    << "operator '='";
    QTest::newRow("increment") << "a++"
                               << "operator '++'";
    // "a--1" is read as the operator -- rather than as minus minus one.
    QTest::newRow("double minus") << "a--1"
                                  << "operator '--'";
    // Only listed Math members pass, and the refused one is named in full in the error.
    QTest::newRow("Math outside the list") << "Math.constructor"
                                           << "'Math.constructor'";
    QTest::newRow("Math member of member") << "Math.max.apply(null, 1)"
                                           << "character '.'";
    QTest::newRow("bare Math") << "Math"
                               << "unknown name 'Math'";
    QTest::newRow("optional chaining") << "Math?.max(1)"
                                       << "unknown name 'Math'";
    QTest::newRow("spread") << "Math.max(...a)"
                            << "operator '...'";
    QTest::newRow("this") << "this"
                          << "unknown name 'this'";
    QTest::newRow("eval") << "eval(1)"
                          << "unknown name 'eval'";
    QTest::newRow("global constructor") << "Array(5)"
                                        << "unknown name 'Array'";
    QTest::newRow("escape in a name") << "\\u0061"
                                      << "character '\\'";
    // A letter straight after a number is refused as a malformed number rather than split off as a
    // name.
    QTest::newRow("letters after a number") << "2abc"
                                            << "malformed number";
    QTest::newRow("name glued to a number") << "2a"
                                            << "malformed number";

    // The script engine parses and runs a regular-expression literal as one built-in step: the
    // time limit cannot stop it, and deep nesting overflowed the stack or took seconds and GBs.
    QTest::newRow("regular expression") << "/1/"
                                        << "regular-expression literals are not allowed";
    QTest::newRow("regular expression after an operator")
        << "a + /1/.lastIndex"
        << "regular-expression literals are not allowed";
    // 2,000 groups make 6,003 characters, under the 10,000-character limit, so the
    // regular-expression check refuses it. 50,000 groups exceed the length limit, which reports
    // first.
    QTest::newRow("regular expression of 2,000 nested starred groups") << QStringLiteral("/")
            + QString(2000, u'(') + u'1' + QStringLiteral(")*").repeated(2000)
            + u'/' << "regular-expression literals are not allowed";
    QTest::newRow("regular expression of 50,000 nested groups")
        << QStringLiteral("/") + QString(50000, u'(') + u'1' + QString(50000, u')') + u'/'
        << "longer than 10000 characters";
    QTest::newRow("line comment") << "a // b"
                                  << "comments are not allowed";
    QTest::newRow("block comment") << "a /* b */ - b"
                                   << "comments are not allowed";
    // Parsing runs outside the time limit: Math.max over 100,000 arguments held the script lock
    // for up to two seconds before the first instruction could be interrupted.
    QTest::newRow("100,000 arguments")
        << QStringLiteral("Math.max(a") + QStringLiteral(", a").repeated(100000) + u')'
        << "longer than 10000 characters";
    // 1 + 1000 = 1001 terms in 2,011 characters, under the length limit, so the term count refuses
    // it.
    QTest::newRow("1,001 terms") << QStringLiteral("Math.max(a")
            + QStringLiteral(",a").repeated(1000)
            + u')' << "more than 1000 terms";
    // These passed the screening and then failed with odd syntax errors or gave NaN without an
    // error.
    QTest::newRow("next-line character")
        << QStringLiteral("a\u0085+ 1") << "character '\u0085' (U+0085)";
    QTest::newRow("binary literal with a 2") << "0b12"
                                             << "malformed number";
    QTest::newRow("octal literal with a 9") << "0o9"
                                            << "malformed number";
    QTest::newRow("empty hex literal") << "0x"
                                       << "malformed number";
    QTest::newRow("leading zero") << "08"
                                  << "malformed number";
    QTest::newRow("number glued to a member") << "1.5.toFixed"
                                              << "malformed number";
    // Script grammar rejects a unary operator right before the base of "**". substitute refuses
    // such a formula with its own reason instead of passing on a syntax error.
    QTest::newRow("sign before the base of a power") << "-beta**2"
                                                     << "a sign before the base of '**'";
    QTest::newRow("sign before a parenthesised base") << "-(a)**2"
                                                      << "a sign before the base of '**'";
    QTest::newRow("not before the base of a power") << "2 ** !a ** 2"
                                                    << "a sign before the base of '**'";
    // A function named without a call would give a function, not a number.
    QTest::newRow("bare Math function") << "Math.max"
                                        << "without calling it";
    QTest::newRow("bare isNaN") << "isNaN"
                                << "without calling it";
    QTest::newRow("Math function in parentheses") << "(Math.min) + 1"
                                                  << "without calling it";
    QTest::newRow("open parenthesis") << "(a + 1"
                                      << "'(' without ')'";
    QTest::newRow("close parenthesis") << "a); (beta"
                                       << "')' without '('";
    // An unknown name over 40 characters is quoted as its first 40 characters followed by "...".
    QTest::newRow("long unknown name quoted briefly")
        << QString(5000, u'z') << QStringLiteral("unknown name '") + QString(40, u'z') + "...'";
}

void TestFormulaText::refusedFormulas()
{
    QFETCH(QString, formula);
    QFETCH(QString, reason);
    // a and beta are the only known names for every row.
    const FormulaText::Program program
        = FormulaText::substitute(formula, Values {{"a", 1}, {"beta", 2}});
    QVERIFY(!program.ok());
    // A refused formula yields no text at all.
    QVERIFY(program.text.isEmpty());
    QVERIFY2(program.error.contains(reason), qPrintable(program.error));
}

void TestFormulaText::compiledFunctions_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("source"); // empty: evaluated as text
    QTest::addColumn<QStringList>("parameters");

    // "unused" never appears, so it gets no parameter. Parameters follow the order of first
    // appearance in the formula, not the order of names.
    const QStringList ab {"a", "b", "unused"};
    QTest::newRow("a + b") << "a + b" << ab << "(function(v0, v1) { return ((v0) + (v1)); })"
                           << QStringList {"a", "b"};
    QTest::newRow("parameters in order of appearance")
        << "b-a*b" << ab << "(function(v0, v1) { return ((v0)-(v1)*(v0)); })"
        << QStringList {"b", "a"};
    QTest::newRow("letter case ignored, longest first")
        << "Beta2 - BETA + beta" << QStringList {"beta", "beta2"}
        << "(function(v0, v1) { return ((v0) - (v1) + (v1)); })" << QStringList {"beta2", "beta"};
    // The longer name "alpha O1" takes the text, so "alpha" alone never appears and gets no
    // parameter.
    QTest::newRow("name that is no identifier")
        << "alpha O1 / 2" << QStringList {"alpha O1", "alpha"}
        << "(function(v0) { return ((v0) / 2); })" << QStringList {"alpha O1"};
    // Without names the function has no parameters, and Math.PI stays as written.
    QTest::newRow("no names") << "Math.PI * 2" << ab << "(function() { return (Math.PI * 2); })"
                              << QStringList {};
    // A script's value is its last expression statement's: the statements become a comma
    // expression.
    QTest::newRow("statements") << "a; a * 2;" << ab
                                << "(function(v0) { return ((v0)), ( (v0) * 2); })"
                                << QStringList {"a"};
    // A formula of only blanks and semicolons returns void 0, i.e. undefined.
    QTest::newRow("only blanks and semicolons")
        << " ; ;" << ab << "(function() { return void 0; })" << QStringList {};
    // Where a function body would read the text differently from a script, the text path stays.
    QTest::newRow("line break") << "a\n-b" << ab << "" << QStringList {};
    QTest::newRow("label") << "NaN: a" << ab << "" << QStringList {};
    QTest::newRow("semicolon in parentheses") << "(a; b)" << ab << "" << QStringList {};
}

void TestFormulaText::compiledFunctions()
{
    QFETCH(QString, formula);
    QFETCH(QStringList, names);
    QFETCH(QString, source);
    QFETCH(QStringList, parameters);
    const FormulaText::Function function = FormulaText::compile(formula, names);
    QVERIFY2(function.ok(), qPrintable(function.error));
    // needsText must be set exactly when the row expects no source.
    QCOMPARE(function.needsText, source.isEmpty());
    QCOMPARE(function.source, source);
    // Parameters are compared only when the function path is taken.
    if (!function.needsText)
        QCOMPARE(function.parameters, parameters);
}

void TestFormulaText::compileRefusesTheSame_data()
{
    // Reuses every refused formula, so compile is held to the same refusals as substitute.
    refusedFormulas_data();
}

void TestFormulaText::compileRefusesTheSame()
{
    QFETCH(QString, formula);
    // compile gets the same two names that substitute gets as values, so both know the same names.
    const FormulaText::Function function = FormulaText::compile(formula, {"a", "beta"});
    const FormulaText::Program program
        = FormulaText::substitute(formula, Values {{"a", 1}, {"beta", 2}});
    QVERIFY(!function.ok());
    QVERIFY(function.source.isEmpty());
    // The two error texts must be identical, not merely both present.
    QCOMPARE(function.error, program.error);
}

QTEST_GUILESS_MAIN(TestFormulaText)
#include "tst_formulatext.moc"
