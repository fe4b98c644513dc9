/*
 * Exercises FormulaEngine, which runs script text through evaluate and function sources through
 * call. Each returns a Result whose ok(), value and error are checked together. A failure must
 * come back with ok() false, a NaN value and an error text naming the script error, and the engine
 * must stay usable afterwards. Tests that are not about the time limit use the shared engine or a
 * local one with the 60 s limit; only the time-limit tests set 30 or 50 ms. The thread tests run
 * two std::threads on one engine and count wrong results in atomics, which the test thread checks
 * after join.
 */
#include "signal/formulaengine.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>

namespace {
// Tests that are not about the time limit give the engine a patient one: on a loaded machine
// (sanitizers, parallel builds) even a trivial evaluation can exceed the 200 ms default.
constexpr int PatientLimitMs = 60000;
} // namespace

class TestFormulaEngine : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test. The shared engine keeps this limit for every later test that uses
    // it, since no test here sets it back.
    void initTestCase() { FormulaEngine::shared().setTimeLimitMs(PatientLimitMs); }
    void evaluates_data();
    void evaluates();
    void errorsAreNotNumbers_data();
    void errorsAreNotNumbers();
    void hostIsNotExposed_data();
    void hostIsNotExposed();
    void endlessProgramsAreStopped_data();
    void endlessProgramsAreStopped();
    void timeOutDoesNotReachOtherThreads();
    void twoThreadsShareOneEngine();
    void callsKeptFunctions();
    void callErrorsAreNotNumbers_data();
    void callErrorsAreNotNumbers();
    void endlessFunctionsAreStopped();
    void functionCacheIsBounded();
    void twoThreadsCallKeptFunctions();
};

void TestFormulaEngine::evaluates_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<double>("value");
    // Each program's value is read as a double. Booleans come back as 1 and 0, and a script of
    // several statements gives its last statement's value, 3.
    QTest::newRow("sum") << "1.5 + 2" << 3.5;
    QTest::newRow("Math") << "Math.max(1, 4, 2)" << 4.0;
    QTest::newRow("true is 1") << "2 > 1" << 1.0;
    QTest::newRow("false is 0") << "2 < 1" << 0.0;
    QTest::newRow("last statement") << "1; 2; 3" << 3.0;
}

void TestFormulaEngine::evaluates()
{
    QFETCH(QString, program);
    QFETCH(double, value);
    const FormulaEngine::Result result = FormulaEngine::shared().evaluate(program);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.value, value);
}

void TestFormulaEngine::errorsAreNotNumbers_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("error");
    // Each expected error only has to be a substring of result.error, so the text around the error
    // name may vary.
    QTest::newRow("syntax error") << "1 +"
                                  << "SyntaxError";
    QTest::newRow("reference error") << "nan + 1"
                                     << "ReferenceError";
    QTest::newRow("type error") << "(1)(2)"
                                << "TypeError";
    QTest::newRow("thrown Error") << "throw new Error('bad')"
                                  << "Error: bad";
    // A thrown plain value comes back like a result; it must not read as the number 0.
    QTest::newRow("thrown zero") << "throw 0"
                                 << "uncaught exception: 0";
}

void TestFormulaEngine::errorsAreNotNumbers()
{
    QFETCH(QString, program);
    QFETCH(QString, error);
    const FormulaEngine::Result result = FormulaEngine::shared().evaluate(program);
    QVERIFY(!result.ok());
    // A NaN value, rather than 0, keeps a failed formula from reading as a valid number.
    QVERIFY(std::isnan(result.value));
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    // The engine stays usable.
    QCOMPARE(FormulaEngine::shared().evaluate("6 * 7").value, 42.0);
}

void TestFormulaEngine::hostIsNotExposed_data()
{
    QTest::addColumn<QString>("name");
    // Names of globals a script host may add. Each one must be undefined in the engine, so the
    // typeof check gives true, i.e. 1.
    for (const char *name : {"console", "print", "gc", "Qt", "qsTr", "require", "process",
             "XMLHttpRequest", "QObject", "importScripts"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestFormulaEngine::hostIsNotExposed()
{
    QFETCH(QString, name);
    // A fresh engine needs the patient limit set on it directly, because initTestCase set the
    // limit only on the shared engine.
    FormulaEngine engine;
    engine.setTimeLimitMs(PatientLimitMs);
    // typeof of an undefined global gives "undefined" rather than an error.
    const FormulaEngine::Result result
        = engine.evaluate(QStringLiteral("typeof %1 === 'undefined'").arg(name));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.value, 1.0);
}

void TestFormulaEngine::endlessProgramsAreStopped_data()
{
    QTest::addColumn<QString>("program");
    // Programs that never end. Two just loop, one calls a Math function in the loop, and two keep
    // allocating, so the limit has to stop growing memory as well as pure looping.
    QTest::newRow("while true") << "while (true) {}";
    QTest::newRow("for ever") << "for (;;) { Math.sqrt(2); }";
    QTest::newRow("growing array") << "var a = []; for (;;) a.push([1, 2, 3, 4, 5, 6, 7, 8]);";
    QTest::newRow("growing string") << "var s = 'x'; for (;;) s = s + s.length;";
}

void TestFormulaEngine::endlessProgramsAreStopped()
{
    QFETCH(QString, program);
    FormulaEngine engine;
    // The error text is expected to name this 50 ms limit.
    engine.setTimeLimitMs(50);
    const FormulaEngine::Result stopped = engine.evaluate(program);
    QVERIFY(!stopped.ok());
    QVERIFY(std::isnan(stopped.value));
    QVERIFY2(stopped.error.contains("time limit of 50 ms"), qPrintable(stopped.error));
    // The interruption is over: the next program runs to its end.
    const FormulaEngine::Result next
        = engine.evaluate("var n = 0; for (var i = 0; i < 1000; ++i) n += i; n");
    QVERIFY2(next.ok(), qPrintable(next.error));
    // The sum of 0 to 999 is 999 * 1000 / 2 = 499500.
    QCOMPARE(next.value, 499500.0);
}

// The watchdog interrupts the engine from its own thread. Were the interruption left set, or
// set after the looping program had ended, the next caller's evaluation would fail instead.
void TestFormulaEngine::timeOutDoesNotReachOtherThreads()
{
    FormulaEngine engine;
    engine.setTimeLimitMs(30);
    // wrong counts worker results that are neither correct nor the worker's own time-out. timeOuts
    // counts the looper's failed evaluations, and looping keeps the worker going while the looper
    // runs.
    std::atomic<int> wrong {0};
    std::atomic<int> timeOuts {0};
    std::atomic<bool> looping {true};

    std::thread looper([&] {
        // Four endless loops, each stopped after 30 ms, so exactly four failures are expected.
        for (int i = 0; i < 4; ++i) {
            if (!engine.evaluate("while (true) {}").ok())
                ++timeOuts;
        }
        looping = false;
    });
    std::thread worker([&] {
        int i = 0;
        // The worker runs at least 50 evaluations and keeps going while the looper loops, so its
        // calls interleave with every interruption.
        while (looping || i < 50) {
            const FormulaEngine::Result r = engine.evaluate(QStringLiteral("%1 * 2").arg(i));
            // A loaded machine may hold even this evaluation past 30 ms: that is its own time-out
            // (reported as one), not the looper's interruption reaching it.
            const bool ownTimeOut
                = r.error.startsWith(QLatin1String("evaluation stopped after the time limit"));
            // Only a wrong value, or a failure other than its own time-out, counts. For i = 7 the
            // expected value is 14.
            if (!ownTimeOut && (!r.ok() || r.value != 2.0 * i))
                ++wrong;
            ++i;
        }
    });
    looper.join();
    worker.join();
    QCOMPARE(timeOuts.load(), 4);
    QCOMPARE(wrong.load(), 0);
}

void TestFormulaEngine::twoThreadsShareOneEngine()
{
    std::atomic<int> wrong {0};
    // Each thread writes its number with 17 significant digits, so it reads back exactly and the
    // sum can be compared with ==. The offsets 1000 and -7 give the two threads different results,
    // so a result that crossed threads counts as wrong. For example, offset -7 and i = 3 give a =
    // -6.25 and an expected 6.25 - 7 = -0.75.
    auto run = [&wrong](int offset) {
        for (int i = 0; i < 400; ++i) {
            const double a = offset + i * 0.25;
            const FormulaEngine::Result r = FormulaEngine::shared().evaluate(
                QStringLiteral("Math.abs(%1) + %2").arg(QString::number(a, 'g', 17)).arg(offset));
            if (!r.ok() || r.value != std::fabs(a) + offset)
                ++wrong;
        }
    };
    std::thread first(run, 1000);
    std::thread second(run, -7);
    first.join();
    second.join();
    QCOMPARE(wrong.load(), 0);
}

void TestFormulaEngine::callsKeptFunctions()
{
    FormulaEngine engine;
    engine.setTimeLimitMs(PatientLimitMs);
    // The source is a parenthesised function expression. call runs it with the array of doubles as
    // its arguments.
    const QString product = QStringLiteral("(function(v0, v1) { return (v0) * (v1); })");
    const double arguments[] = {3, -4};
    for (int i = 0; i < 3; ++i) {
        const FormulaEngine::Result result = engine.call(product, arguments);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.value, -12.0);
    }
    // Three calls with the same source leave one cached function.
    QCOMPARE(engine.cachedFunctionCount(), 1);

    // NaN times -0 is NaN. -0 times 5 must come back as negative zero, so the sign of zero
    // survives the way in and out.
    const double special[] = {std::nan(""), -0.0};
    QVERIFY(std::isnan(engine.call(product, special).value));
    const double zeros[] = {-0.0, 5};
    const FormulaEngine::Result negativeZero = engine.call(product, zeros);
    QVERIFY(negativeZero.ok());
    QVERIFY(negativeZero.value == 0 && std::signbit(negativeZero.value));

    // Missing arguments are undefined; a call keeps nothing for the next one.
    const QString sum = QStringLiteral("(function(v0, v1) { return (v0) + (v1); })");
    // One argument for two parameters leaves v1 undefined, and 1 + undefined is NaN. The next
    // call, with both arguments, gets 3 + -4 = -1.
    const double one[] = {1};
    QVERIFY(std::isnan(engine.call(sum, one).value));
    QCOMPARE(engine.call(sum, arguments).value, -1.0);
    // The second distinct source adds a second cache entry.
    QCOMPARE(engine.cachedFunctionCount(), 2);
}

void TestFormulaEngine::callErrorsAreNotNumbers_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error");
    // "(1)" yields a number, not a function, and call must report that instead of calling it.
    QTest::newRow("syntax error") << "(function(v0) { return (v0 +); })"
                                  << "SyntaxError";
    QTest::newRow("not a function") << "(1)"
                                    << "does not make a function";
    QTest::newRow("type error") << "(function(v0) { return (v0)(2); })"
                                << "TypeError";
    QTest::newRow("thrown Error") << "(function() { throw new Error('bad'); })"
                                  << "Error: bad";
    // QJSValue::call would hand back a thrown plain value as if it were the result.
    QTest::newRow("thrown zero") << "(function() { throw 0; })"
                                 << "uncaught exception: 0";
}

void TestFormulaEngine::callErrorsAreNotNumbers()
{
    QFETCH(QString, source);
    QFETCH(QString, error);
    FormulaEngine engine;
    engine.setTimeLimitMs(PatientLimitMs);
    const double arguments[] = {1};
    // Calling the same failing source a second time must report the same error again.
    for (int i = 0; i < 2; ++i) {
        const FormulaEngine::Result result = engine.call(source, arguments);
        QVERIFY(!result.ok());
        QVERIFY(std::isnan(result.value));
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
    }
    // The engine stays usable and carries no pending error into the next call.
    QCOMPARE(engine.call("(function(v0) { return 42 * (v0); })", arguments).value, 42.0);
    // Both call and evaluate still give correct values after the failures.
    QCOMPARE(engine.evaluate("6 * 7").value, 42.0);
}

void TestFormulaEngine::endlessFunctionsAreStopped()
{
    FormulaEngine engine;
    engine.setTimeLimitMs(50);
    // The braces pass an empty argument list.
    const FormulaEngine::Result stopped
        = engine.call("(function() { for (;;) { Math.sqrt(2); } })", {});
    QVERIFY(!stopped.ok());
    QVERIFY(std::isnan(stopped.value));
    QVERIFY2(stopped.error.contains("time limit of 50 ms"), qPrintable(stopped.error));
    const double arguments[] = {2};
    const FormulaEngine::Result next
        = engine.call("(function(v0) { return (v0) + 1; })", arguments);
    QVERIFY2(next.ok(), qPrintable(next.error));
    QCOMPARE(next.value, 3.0);
}

void TestFormulaEngine::functionCacheIsBounded()
{
    FormulaEngine engine;
    engine.setTimeLimitMs(PatientLimitMs);
    // This is 20 more distinct sources than the cache may hold, so after each round the count must
    // sit exactly at the limit. The second round repeats the same sources, so its results must
    // stay correct whichever entries were dropped; k = 3 gives 3.5.
    const int count = FormulaEngine::FunctionCacheLimit + 20;
    const double arguments[] = {0.5};
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < count; ++k) {
            const FormulaEngine::Result result = engine.call(
                QStringLiteral("(function(v0) { return (v0) + %1; })").arg(k), arguments);
            QVERIFY2(result.ok(), qPrintable(result.error));
            QCOMPARE(result.value, k + 0.5);
        }
        QCOMPARE(engine.cachedFunctionCount(), FormulaEngine::FunctionCacheLimit);
    }
}

void TestFormulaEngine::twoThreadsCallKeptFunctions()
{
    std::atomic<int> wrong {0};
    // sign folds both sources into one check. The first computes v0 + v1 = i * 0.25 + 1000, the
    // second v1 - v0 = -7 - i * 0.25. Quarters are exact in binary, so == holds.
    auto run = [&wrong](const QString &source, double offset, double sign) {
        for (int i = 0; i < 500; ++i) {
            const double arguments[] = {i * 0.25, offset};
            const FormulaEngine::Result r = FormulaEngine::shared().call(source, arguments);
            if (!r.ok() || r.value != sign * (i * 0.25) + offset)
                ++wrong;
        }
    };
    std::thread first(run, QStringLiteral("(function(v0, v1) { return (v0) + (v1); })"), 1000, 1);
    std::thread second(run, QStringLiteral("(function(v0, v1) { return (v1) - (v0); })"), -7, -1);
    first.join();
    second.join();
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(TestFormulaEngine)
#include "tst_formulaengine.moc"
