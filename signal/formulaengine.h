#pragma once

#include <QJSManagedValue>
#include <QJSValue>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

class QJSEngine;

// The script engine of the formula algorithms: one QJSEngine under one lock, with a time limit.
// The process shares one instance (shared()); every formula algorithm of every engine thread
// evaluates through it, so evaluations never overlap.
//
// Two ways in: evaluate() parses and runs a program text each time; call() runs a function
// expression (FormulaText::compile) that is parsed once and kept, by its source text, in a cache
// of at most FunctionCacheLimit functions (the least recently used one leaves first). A kept
// function holds no state of its own: it sees only its arguments.
//
// Time limit: a watchdog thread interrupts an evaluation or call that runs longer than the limit
// (QJSEngine::setInterrupted), so a program that loops cannot hold the lock, and with it every
// node thread that evaluates a formula, for longer than that. The interruption takes effect
// between script instructions: a single built-in call that does a huge amount of work at once
// ("x".repeat(1e9)) is not stopped by it. Formula text is therefore screened before it gets
// here (FormulaText), and only screened programs should be passed in.
//
// The engine has no extensions installed and no host object exposed: a program sees only the
// standard ECMAScript globals.
//
// The lock is a std::mutex, which ThreadSanitizer sees (QMutex locks through futexes that an
// uninstrumented Qt hides from it).
//
// Thread-safe: any thread may call evaluate() and call(); callers queue on the lock.
class FormulaEngine
{
public:
    static constexpr int DefaultTimeLimitMs = 200;
    static constexpr int FunctionCacheLimit = 256;

    struct Result
    {
        double value = std::numeric_limits<double>::quiet_NaN(); // NaN unless ok()
        QString error; // empty on success; the engine's error text or the time-out otherwise
        bool ok() const { return error.isEmpty(); }
    };

    FormulaEngine();
    ~FormulaEngine();
    FormulaEngine(const FormulaEngine &) = delete;
    FormulaEngine &operator=(const FormulaEngine &) = delete;

    // The process-wide instance, created on first use.
    static FormulaEngine &shared();

    // Evaluates the program (empty file name, line 1) and converts its value to a number
    // (booleans give 1 and 0, other values NaN). A syntax error, an exception thrown by the
    // program or the time limit gives an error and NaN. Blocks while another thread evaluates.
    Result evaluate(const QString &program);

    // Calls the function that functionSource (a function expression) evaluates to with the
    // arguments as numbers and converts its result as evaluate() does. The function is made on
    // the first call with this source and kept; a source that does not give a function (a syntax
    // error) gives its error, also kept, without being parsed again. Anything the function
    // throws (an Error object or a plain value) and the time limit give an error and NaN. Missing
    // arguments are undefined. Blocks while another thread evaluates.
    Result call(const QString &functionSource, std::span<const double> arguments);

    // Milliseconds of wall time one evaluation may take; at least 1. Applies from the next
    // evaluation on.
    void setTimeLimitMs(int ms);
    int timeLimitMs() const { return m_timeLimitMs.load(); }

    // How many functions the cache holds now. Any thread.
    int cachedFunctionCount() const;

private:
    struct CachedFunction
    {
        // Freed under the lock: a QJSValue would hand its slot to the engine's (absent) event
        // loop when destroyed on another thread than the engine's, and keep the function alive.
        QJSManagedValue function; // undefined when error is set
        QString error;
        std::uint64_t lastUse = 0;
    };

    void startEngine(); // under m_evaluationMutex
    // Runs work (a call into m_engine) under the watchdog with a limit of limitMs; under
    // m_evaluationMutex. Sets timedOut when the watchdog stopped it and then clears the
    // interruption.
    template <typename Work> QJSValue watched(Work work, int limitMs, bool &timedOut);
    static Result timeOutResult(int limitMs);
    void release(QJSValue &value); // frees a value's slot on the engine heap now; under the lock
    Result resultOf(QJSValue &value, const QStringList &exceptionTrace); // under the lock
    // The function made from the source, made and kept on first use; null with error set when
    // the source gives none. Under the lock.
    const QJSManagedValue *function(const QString &functionSource, int limitMs, QString &error);
    void watch(); // the watchdog thread

    mutable std::mutex m_evaluationMutex; // serialises evaluate() and call(); guards the below
    std::unique_ptr<QJSEngine> m_engine; // created by the first evaluation
    std::unordered_map<QString, CachedFunction> m_functions; // by source text
    std::uint64_t m_useCounter = 0;
    std::atomic<int> m_timeLimitMs {DefaultTimeLimitMs};

    // Watchdog state, all under m_watchMutex. The watchdog interrupts the engine only while
    // m_running is set, and an evaluation clears m_running before it clears the interruption, so
    // an interruption meant for one evaluation never reaches the next. m_watchingUntil is the
    // deadline the watchdog sleeps towards (max while it sleeps without one): a new evaluation
    // wakes it only when its own deadline comes earlier, which spares a wake-up per call.
    std::mutex m_watchMutex;
    std::condition_variable m_watchCondition;
    std::thread m_watchdog;
    bool m_stopping = false;
    bool m_running = false;
    bool m_timedOut = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_watchingUntil
        = std::chrono::steady_clock::time_point::max();
};
