/*
 * Tests for CustomMathAlgorithm, which is built from a JSON line and evaluates a text formula over
 * named values taken from an AlgorithmValueSource. The helper make builds an algorithm from a JSON
 * line, and evaluate calls processSpectrumData, the only process operation that yields the
 * formula's value. The tests cover which lines the factory accepts, the hidden key, values read at
 * evaluation time, a zero result without a source, limits, NaN results with a single warning per
 * cause, and two threads using the shared FormulaEngine. They also check that the kept compiled
 * function agrees with the FormulaText substitution path, and that the factory refuses names that
 * are not usable.
 */
#include "signal/custommathalgorithm.h"
#include "signal/formulaengine.h"
#include "signal/formulatext.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

namespace {

// Stands in for the engine's algorithm values.
class FakeValues : public AlgorithmValueSource
{
public:
    // algorithmValues returns this map as it is at call time, so a test can change entries between
    // two evaluations.
    QMap<QString, double> values;
    QMap<QString, double> algorithmValues() const override { return values; }
};

// An engine-like class that provides the values the way CortexCore does: a QObject that also
// implements the value source.
class FakeCore : public QObject, public AlgorithmValueSource
{
public:
    // Gives the fixed value x = 21, so the formula "x * 2" yields 42 when the algorithm is reached
    // through setCortexCore.
    QMap<QString, double> algorithmValues() const override { return {{"x", 21}}; }
};

// The formula and name are spliced into the JSON text by arg without escaping. For that reason,
// formulas containing quotes or newlines are set with setFormula instead of through this helper.
std::unique_ptr<CustomMathAlgorithm> make(const QString &formula, const QString &name = "f")
{
    return std::unique_ptr<CustomMathAlgorithm>(CustomMathAlgorithm::fromJsonString(
        QStringLiteral(R"({"type":"Math","name":"%1","color":"#0F0","func":"%2"})")
            .arg(name, formula)));
}

double evaluate(CustomMathAlgorithm &algorithm)
{
    // The spectrum is empty and the step is 1, because the formula reads only the value source.
    return algorithm.processSpectrumData({}, 1.0f);
}

bool sameDouble(double a, double b)
{
    // A bitwise compare tells -0.0 from 0.0, which == treats as equal. The isnan branch counts any
    // two NaNs as equal, since their sign or payload bits may differ.
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

} // namespace

class TestCustomMathAlgorithm : public QObject
{
    Q_OBJECT

private slots:
    void factory_data();
    void factory();
    void hiddenKey_data();
    void hiddenKey();
    void formulaOverAlgorithmValues();
    void withoutEngineTheResultIsZero();
    void setCortexCoreTakesAnEngine();
    void limits_data();
    void limits();
    void errorsGiveNaNWithDiagnostic();
    void onlySpectrumProcessingYieldsAValue();
    void twoEngineThreadsEvaluateAtOnce();
    void formulaChangeTakesEffectAtOnce();
    void sameTextOverOtherNames();
    void keptFunctionEqualsTextPath_data();
    void keptFunctionEqualsTextPath();
    void ownPreviousValueStartsAtZero();
    void failureDoesNotPoisonLaterValues();
    void warningQuotesABoundedPrefix();
    void factoryRefusesBadNames_data();
    void factoryRefusesBadNames();
};

void TestCustomMathAlgorithm::factory_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("complete") << R"({"type":"Math","name":"m","color":"#F0F","func":"a+b"})"
                              << true;
    // Type matching ignores case ("math" is accepted), but any other type, such as "Rhythm", is
    // refused. Missing or empty name or color, a func that is not a string, and input that is not
    // a JSON object are all refused.
    QTest::newRow("lower-case type")
        << R"({"type":"math","name":"m","color":"#F0F","func":"1"})" << true;
    QTest::newRow("empty color") << R"({"type":"Math","name":"m","color":"","func":"1"})" << false;
    QTest::newRow("no color") << R"({"type":"Math","name":"m","func":"1"})" << false;
    QTest::newRow("empty name") << R"({"type":"Math","name":"","color":"#F00","func":"1"})"
                                << false;
    QTest::newRow("no func") << R"({"type":"Math","name":"m","color":"#F00"})" << false;
    QTest::newRow("func not a string")
        << R"({"type":"Math","name":"m","color":"#F00","func":1})" << false;
    QTest::newRow("rhythm type") << R"({"type":"Rhythm","name":"m","color":"#F00","func":"1"})"
                                 << false;
    QTest::newRow("not JSON") << "type=Math" << false;
    QTest::newRow("JSON array") << R"([{"type":"Math"}])" << false;
    QTest::newRow("empty line") << "" << false;
}

void TestCustomMathAlgorithm::factory()
{
    QFETCH(QString, line);
    QFETCH(bool, accepted);
    std::unique_ptr<CustomMathAlgorithm> algorithm(CustomMathAlgorithm::fromJsonString(line));
    // The factory returns null exactly when it refuses the line.
    QCOMPARE(algorithm != nullptr, accepted);
    if (algorithm) {
        QCOMPARE(algorithm->name(), QStringLiteral("m"));
        QCOMPARE(algorithm->color(), QStringLiteral("#F0F"));
        // Every accepted line yields a spectrum-typed, visible algorithm with the default limits 0
        // and -1.
        QCOMPARE(algorithm->dataType(), CustomBCIAlgorithm::DataType_Spectrum);
        QVERIFY(algorithm->visibleToControl());
        QCOMPARE(algorithm->minimum(), 0.0);
        QCOMPARE(algorithm->maximum(), -1.0);
    }
}

void TestCustomMathAlgorithm::hiddenKey_data()
{
    QTest::addColumn<QString>("hidden");
    QTest::addColumn<bool>("visible");
    // The empty string appends nothing, so the key is absent. Only an explicit false keeps the
    // algorithm visible; true, 1, "yes" and null all hide it.
    QTest::newRow("absent") << "" << true;
    QTest::newRow("true") << R"(,"hidden":true)" << false;
    QTest::newRow("1") << R"(,"hidden":1)" << false;
    QTest::newRow("text") << R"(,"hidden":"yes")" << false;
    QTest::newRow("null") << R"(,"hidden":null)" << false;
    // "hidden": false used to hide the algorithm as well, since only the key's presence counted.
    QTest::newRow("false") << R"(,"hidden":false)" << true;
}

void TestCustomMathAlgorithm::hiddenKey()
{
    QFETCH(QString, hidden);
    QFETCH(bool, visible);
    std::unique_ptr<CustomMathAlgorithm> algorithm(CustomMathAlgorithm::fromJsonString(
        QStringLiteral(R"({"type":"Math","name":"m","color":"#F00","func":"1"%1})").arg(hidden)));
    QVERIFY(algorithm);
    QCOMPARE(algorithm->visibleToControl(), visible);
}

void TestCustomMathAlgorithm::formulaOverAlgorithmValues()
{
    FakeValues values;
    // beta, beta2 and alpha are present so that names which begin with other names resolve as
    // whole words: "beta2 - beta" gives 25 - 10 = 15.
    values.values = {{"a", 1.5}, {"b", 2}, {"beta", 10}, {"beta2", 25}, {"alpha", 8}};
    const std::unique_ptr<CustomMathAlgorithm> sum = make("a + b");
    QCOMPARE(sum->formula(), QStringLiteral("a + b"));
    sum->setValueSource(&values);
    QCOMPARE(evaluate(*sum), 3.5);

    const std::unique_ptr<CustomMathAlgorithm> prefix = make("beta2 - beta");
    prefix->setValueSource(&values);
    QCOMPARE(evaluate(*prefix), 15.0);

    const std::unique_ptr<CustomMathAlgorithm> word = make("a * alpha");
    word->setValueSource(&values);
    QCOMPARE(evaluate(*word), 12.0);

    // The formula sees the values as they are when it runs.
    values.values["b"] = -2;
    // With b now -2, the sum gives 1.5 + (-2) = -0.5, and "a-b", written without blanks, gives 1.5
    // - (-2) = 3.5.
    QCOMPARE(evaluate(*sum), -0.5);
    const std::unique_ptr<CustomMathAlgorithm> minus = make("a-b");
    minus->setValueSource(&values);
    QCOMPARE(evaluate(*minus), 3.5);
}

void TestCustomMathAlgorithm::withoutEngineTheResultIsZero()
{
    const std::unique_ptr<CustomMathAlgorithm> algorithm = make("1 + 1");
    // Without a value source the result is 0 with no error, unlike a failed formula, which gives
    // NaN.
    QCOMPARE(evaluate(*algorithm), 0.0);
    QVERIFY(algorithm->lastError().isEmpty());
    FakeValues values;
    algorithm->setValueSource(&values);
    // An empty source is enough for a formula that names no values.
    QCOMPARE(evaluate(*algorithm), 2.0);
    // Setting a null core removes the source again, so the result falls back to 0.
    algorithm->setCortexCore(nullptr);
    QCOMPARE(evaluate(*algorithm), 0.0);
}

void TestCustomMathAlgorithm::setCortexCoreTakesAnEngine()
{
    FakeCore core;
    const std::unique_ptr<CustomMathAlgorithm> algorithm = make("x * 2");
    // FakeCore is both a QObject and a value source, and setCortexCore reaches its values through
    // the QObject pointer: 21 * 2 = 42.
    algorithm->setCortexCore(&core);
    QCOMPARE(evaluate(*algorithm), 42.0);
}

void TestCustomMathAlgorithm::limits_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("input");
    QTest::addColumn<double>("output");
    // Results are clamped only when the maximum exceeds the minimum. The defaults (0, -1) and
    // equal bounds (5, 5) both leave the result unclamped, so -3 and 12 pass through unchanged.
    QTest::newRow("12 limited to 10") << 0.0 << 10.0 << 12.0 << 10.0;
    QTest::newRow("-3 limited to 0") << 0.0 << 10.0 << -3.0 << 0.0;
    QTest::newRow("inside") << 0.0 << 10.0 << 4.5 << 4.5;
    QTest::newRow("defaults set no limit") << 0.0 << -1.0 << -3.0 << -3.0;
    QTest::newRow("equal bounds set no limit") << 5.0 << 5.0 << 12.0 << 12.0;
}

void TestCustomMathAlgorithm::limits()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, input);
    QFETCH(double, output);
    FakeValues values;
    values.values = {{"v", input}};
    const std::unique_ptr<CustomMathAlgorithm> algorithm = make("v");
    algorithm->setValueSource(&values);
    algorithm->setMinMax(minimum, maximum);
    QCOMPARE(evaluate(*algorithm), output);
}

// A formula that failed to evaluate used to give 0, which the engine stored, recorded and
// offered as a valid value: a broken formula looked like a quiet signal.
void TestCustomMathAlgorithm::errorsGiveNaNWithDiagnostic()
{
    FakeValues values;
    values.values = {{"a", 1}};
    const std::unique_ptr<CustomMathAlgorithm> algorithm = make("a + missing", "broken");
    algorithm->setValueSource(&values);
    algorithm->setMinMax(0, 10);

    // The expected warning names the algorithm, the formula in parentheses and the cause; the
    // regex escapes the parentheses and the plus sign.
    const QRegularExpression warning(
        "Formula algorithm \"broken\" \\(a \\+ missing\\) gives NaN: unknown name 'missing'");
    QTest::ignoreMessage(QtWarningMsg, warning);
    QVERIFY(std::isnan(evaluate(*algorithm)));
    QVERIFY(algorithm->lastError().contains("unknown name 'missing'"));
    // The same cause is not logged again for every block.
    QTest::failOnWarning(warning);
    QVERIFY(std::isnan(evaluate(*algorithm)));

    // Once the value exists the formula evaluates and the error is gone.
    values.values.insert("missing", 2);
    // With missing = 2 the formula gives 1 + 2 = 3, and lastError is cleared.
    QCOMPARE(evaluate(*algorithm), 3.0);
    QVERIFY(algorithm->lastError().isEmpty());

    const std::unique_ptr<CustomMathAlgorithm> syntax = make("a +", "syntax");
    syntax->setValueSource(&values);
    // A syntax error is also logged, naming the algorithm and a SyntaxError.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"syntax\".*SyntaxError"));
    QVERIFY(std::isnan(evaluate(*syntax)));

    const std::unique_ptr<CustomMathAlgorithm> loop = make("while(true){}", "loop");
    loop->setValueSource(&values);
    // The loop text is refused with "unknown name 'while'" and yields NaN, so the loop is never
    // run; running it would hang the test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"loop\".*unknown name 'while'"));
    QVERIFY(std::isnan(evaluate(*loop)));

    // A formula whose own result is NaN is not an error.
    values.values.insert("n", std::nan(""));
    const std::unique_ptr<CustomMathAlgorithm> nan = make("n * 2", "doubled");
    nan->setValueSource(&values);
    // A NaN input gives a NaN result, but lastError stays empty: only a failed evaluation counts
    // as an error.
    QVERIFY(std::isnan(evaluate(*nan)));
    QVERIFY(nan->lastError().isEmpty());
}

void TestCustomMathAlgorithm::onlySpectrumProcessingYieldsAValue()
{
    FakeValues values;
    const std::unique_ptr<CustomMathAlgorithm> algorithm = make("5");
    algorithm->setValueSource(&values);
    QCOMPARE(algorithm->processData({{1, 2, 3}}), 0.0);
    QCOMPARE(algorithm->processRhythms({StandartRhythmSample()}), 0.0);
    // processData and processRhythms give 0 even though a source is set; only spectrum processing
    // evaluates the formula.
    QCOMPARE(algorithm->processSpectrumData({{1, 2}}, 0.5f), 5.0);
}

// Two engines on two node threads evaluate their formulas through the one shared script engine.
void TestCustomMathAlgorithm::twoEngineThreadsEvaluateAtOnce()
{
    std::atomic<int> wrong {0};
    auto node = [&wrong](double scale) {
        FakeValues values;
        // Each thread has its own algorithm and source, so the only thing the two threads share is
        // the script engine.
        const std::unique_ptr<CustomMathAlgorithm> algorithm = make("alpha * k - beta");
        algorithm->setValueSource(&values);
        for (int i = 0; i < 300; ++i) {
            // The two scales differ widely, so a result computed with the other thread's values
            // would not match.
            values.values = {{"alpha", i * scale}, {"k", 3}, {"beta", -scale}};
            // The engine computes (i*scale)*3 - (-scale), which rounds the same way as this C++
            // expression, so an exact comparison is expected.
            if (evaluate(*algorithm) != i * scale * 3 + scale)
                ++wrong;
        }
    };
    std::thread first(node, 0.5);
    std::thread second(node, -1234567.125);
    first.join();
    second.join();
    QCOMPARE(wrong.load(), 0);
}

// The formula is made into a function once and kept; the kept function must not outlive a change
// of the formula.
void TestCustomMathAlgorithm::formulaChangeTakesEffectAtOnce()
{
    FakeValues values;
    values.values = {{"a", 3}, {"b", 4}};
    const std::unique_ptr<CustomMathAlgorithm> algorithm = make("a + b", "changing");
    algorithm->setValueSource(&values);
    QCOMPARE(evaluate(*algorithm), 7.0);
    // setFormula replaces the kept function, so the next evaluation gives 3 * 4 = 12 rather than
    // 7.
    algorithm->setFormula("a * b");
    QCOMPARE(algorithm->formula(), QStringLiteral("a * b"));
    QCOMPARE(evaluate(*algorithm), 12.0);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"changing\".*unknown name 'c'"));
    // A failing formula gives NaN. The next valid formula, b - a = 1, evaluates and clears the
    // error.
    algorithm->setFormula("a * c");
    QVERIFY(std::isnan(evaluate(*algorithm)));
    algorithm->setFormula("b - a");
    QCOMPARE(evaluate(*algorithm), 1.0);
    QVERIFY(algorithm->lastError().isEmpty());
}

// Which words of a formula are names depends on the names there are: a function made for one set
// of names is wrong for another.
void TestCustomMathAlgorithm::sameTextOverOtherNames()
{
    FakeValues plain;
    plain.values = {{"x", 1}, {"x1", 10}};
    FakeValues withWholeName;
    // A source name may contain blanks and operators. Here "X1 - x" matches the whole formula
    // text, so this source gives 42 instead of 10 - 1.
    withWholeName.values = {{"x", 1}, {"x1", 10}, {"X1 - x", 42}};
    FakeValues upperCase;
    // Names match regardless of case: this source has only upper-case keys, and x1 - x gives 7 - 5
    // = 2.
    upperCase.values = {{"X", 5}, {"X1", 7}};

    const std::unique_ptr<CustomMathAlgorithm> first = make("x1 - x", "first");
    const std::unique_ptr<CustomMathAlgorithm> second = make("x1 - x", "second");
    const std::unique_ptr<CustomMathAlgorithm> third = make("x1 - x", "third");
    first->setValueSource(&plain);
    second->setValueSource(&withWholeName);
    third->setValueSource(&upperCase);
    // Two rounds check that each algorithm keeps giving the result for its own source once its
    // function has been kept.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(evaluate(*first), 9.0);
        QCOMPARE(evaluate(*second), 42.0);
        QCOMPARE(evaluate(*third), 2.0);
    }

    // The names of one source change between two blocks.
    plain.values.insert("X1 - x", -1);
    QCOMPARE(evaluate(*first), -1.0);
    plain.values.remove("X1 - x");
    plain.values.remove("x");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"first\".*unknown name 'x'"));
    QVERIFY(std::isnan(evaluate(*first)));
    plain.values.insert("x", 4);
    QCOMPARE(evaluate(*first), 6.0);
}

void TestCustomMathAlgorithm::keptFunctionEqualsTextPath_data()
{
    QTest::addColumn<QString>("formula");
    // The formulas cover arithmetic and bitwise operators, Math calls, comma and semicolon
    // sequences, names differing only in case, the blank-containing name "alpha O1", and malformed
    // text such as "a +" and "a b".
    for (const char *formula :
        {"a + b", "a-b", "b**2", "-a", "a * b / (a - b)", "a % b", "a > b ? a : b",
            "Math.max(a, b) - Math.min(a, b)", "isNaN(a) ? -1 : a", "isFinite(a) && b", "a, b",
            "a; b * 2;", "Math.pow(a, b)", "a | 0", "a >>> 1", "a === b", "!a", "a ?? b", "1 / a",
            "Beta2 - beta + BETA", "alpha O1 / a", "2 ** -a", "a b", "a +", "(a)(b)", "a\n-b",
            "a\nb", "a\n1", "NaN: a", "(a; b)", " ; ", "(a)/b/a", "(-a)**2", "-(a**b)", "0b11 * a"})
        QTest::newRow(qPrintable(QString::fromUtf8(formula).replace('\n', QLatin1String("\\n"))))
            << QString::fromUtf8(formula);
}

// The kept function is called with the values as numbers; the text path writes them into the
// text. Over every kind of value both must give the same double (bit for bit, -0 included), or
// both an error.
void TestCustomMathAlgorithm::keptFunctionEqualsTextPath()
{
    QFETCH(QString, formula);
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double Inf = std::numeric_limits<double>::infinity();
    // The rows give a and b NaN, infinities, both signed zeros, extreme magnitudes and fractions.
    const QList<std::pair<double, double>> rows {{1.5, 2}, {-2, -3}, {3, -2}, {NaN, 1}, {1, NaN},
        {Inf, -Inf}, {-Inf, 2}, {-0.0, 0}, {0, -0.0}, {1e308, -1e-308}, {1234567.25, -0.1},
        {-7, 2.5}};

    // Warnings in the orvex.signal category are switched off because the malformed rows would
    // otherwise log; the last line of the function restores the rules.
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.signal.warning=false"));
    FakeValues values;
    // The algorithm is built with "0" and then given the formula through setFormula, so formulas
    // containing quotes or newlines never pass through JSON.
    const std::unique_ptr<CustomMathAlgorithm> algorithm = make("0", "kept");
    algorithm->setFormula(formula);
    algorithm->setValueSource(&values);
    for (const auto &[a, b] : rows) {
        // beta, beta2 and "alpha O1" are derived from a and b, so the case-variant names and the
        // blank-containing name also receive values.
        values.values = {{"a", a}, {"b", b}, {"beta", b * 3}, {"beta2", a - 1}, {"alpha O1", a}};
        const double kept = evaluate(*algorithm);

        // Substitution must succeed even for malformed formulas; only the evaluation of the
        // resulting text may fail.
        const FormulaText::Program program = FormulaText::substitute(formula, values.values);
        QVERIFY2(program.ok(), qPrintable(program.error));
        const FormulaEngine::Result text = FormulaEngine::shared().evaluate(program.text);
        const QString row = QStringLiteral("a = %1, b = %2: kept %3, text %4 (%5)")
                                .arg(a)
                                .arg(b)
                                .arg(kept, 0, 'g', 17)
                                .arg(text.value, 0, 'g', 17)
                                .arg(text.error);
        // The kept function fails exactly when the text path fails.
        QVERIFY2(algorithm->lastError().isEmpty() == text.ok(), qPrintable(row));
        // The two values must also agree bit for bit.
        QVERIFY2(sameDouble(kept, text.value), qPrintable(row));
    }
    QLoggingCategory::setFilterRules(QString());
}

// A formula reading its own previous value failed on the unknown name in the first block; the
// engine stored that NaN, and every later evaluation read it and gave NaN with no error.
void TestCustomMathAlgorithm::ownPreviousValueStartsAtZero()
{
    FakeValues values;
    values.values = {{"x", 10}};
    // The formula reads its own name, which is absent in the first block and then counts as 0:
    // 0.9*0 + 1 = 1, then 0.9*1 + 1 = 1.9, then 0.9*1.9 + 1 = 2.71.
    const std::unique_ptr<CustomMathAlgorithm> smooth = make("0.9*smooth + 0.1*x", "smooth");
    smooth->setValueSource(&values);
    const QList<double> expected {1.0, 1.9, 2.71};
    for (const double value : expected) {
        const double result = evaluate(*smooth);
        QVERIFY2(std::abs(result - value) < 1e-12, qPrintable(QString::number(result)));
        QVERIFY(smooth->lastError().isEmpty());
        values.values.insert("smooth", result); // as the engine stores it
    }
}

// One failed evaluation stored NaN under the algorithm's name, and a formula over its own
// previous value then stayed NaN for ever.
void TestCustomMathAlgorithm::failureDoesNotPoisonLaterValues()
{
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.signal.warning=false"));
    // The guard restores the filter rules on every exit, including one caused by a failed check.
    const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    FakeValues values;
    values.values = {{"x", 10}};
    const std::unique_ptr<CustomMathAlgorithm> smooth = make("smooth/2 + x", "smooth");
    smooth->setValueSource(&values);
    const auto step = [&] {
        const double result = evaluate(*smooth);
        values.values.insert("smooth", result);
        return result;
    };
    // With smooth absent the result is 0/2 + 10 = 10.
    QCOMPARE(step(), 10.0);
    values.values.remove("x"); // one block without the value: the evaluation fails
    // This NaN is stored under "smooth" in the same way as a normal result.
    QVERIFY(std::isnan(step()));
    QVERIFY(!smooth->lastError().isEmpty());
    values.values.insert("x", 10);
    // The result is 15 = 10/2 + 10: the stored NaN is not used as the previous value, and the last
    // good value, 10, is used instead.
    QCOMPARE(step(), 15.0);
    QVERIFY(smooth->lastError().isEmpty());

    // Nor does an evaluation that throws.
    smooth->setFormula("smooth/2 + x + Math.PI()");
    QVERIFY(std::isnan(step()));
    QVERIFY(smooth->lastError().contains("TypeError"));
    smooth->setFormula("smooth/2 + x");
    QCOMPARE(step(), 17.5);
}

// A refused formula of any length was quoted whole in the warning line, once per change of
// cause: a megabyte formula wrote megabyte lines to the console and the log.
void TestCustomMathAlgorithm::warningQuotesABoundedPrefix()
{
    FakeValues values;
    const std::unique_ptr<CustomMathAlgorithm> algorithm
        = make(QStringLiteral("1 + ").repeated(3000) + "unknownName", "long");
    algorithm->setValueSource(&values);
    // The list is static because the handler must be a lambda without captures in order to convert
    // to a QtMessageHandler.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { messages.append(text); });
    QVERIFY(std::isnan(evaluate(*algorithm)));
    // The previous handler is restored before the checks, so a failure message is printed
    // normally.
    qInstallMessageHandler(previous);
    QCOMPARE(messages.size(), 1);
    // A single warning under 300 characters is expected, saying the formula is longer than 10000
    // characters instead of quoting it.
    QVERIFY2(messages.first().size() < 300, qPrintable(messages.first().left(400)));
    QVERIFY(messages.first().contains("longer than 10000 characters"));
}

void TestCustomMathAlgorithm::factoryRefusesBadNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // A name "1" took over numeric literals and "a-b" made a subtraction unusable.
    QTest::newRow("digits") << "1"
                            << "not an identifier";
    QTest::newRow("minus sign") << "a-b"
                                << "not an identifier";
    QTest::newRow("blank") << "alpha O1"
                           << "not an identifier";
    QTest::newRow("leading digit") << "2x"
                                   << "not an identifier";
    QTest::newRow("word of the language") << "nan"
                                          << "word of the formula language";
    QTest::newRow("Math") << "MATH"
                          << "word of the formula language";
    QTest::newRow("identifier") << "alpha_O1"
                                << "";
    QTest::newRow("underscore first") << "_x2"
                                      << "";
    QTest::newRow("non-Latin") << QString::fromUtf8("альфа") << "";
}

void TestCustomMathAlgorithm::factoryRefusesBadNames()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QString error;
    const std::unique_ptr<CustomMathAlgorithm> algorithm(CustomMathAlgorithm::fromJsonString(
        QStringLiteral(R"({"type":"Math","name":"%1","color":"#0F0","func":"1"})").arg(name),
        &error));
    // The factory returns null exactly when a reason is expected. An empty reason is contained in
    // any string, so accepted rows check only the result.
    QCOMPARE(algorithm == nullptr, !reason.isEmpty());
    QVERIFY2(error.contains(reason), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestCustomMathAlgorithm)
#include "tst_custommathalgorithm.moc"
