#pragma once

#include <QMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

class QJSEngine;

// The script engine of the formula algorithms: one QJSEngine under one lock, with a time limit.
// The process shares one instance (shared()); every formula algorithm of every engine thread
// evaluates through it, so evaluations never overlap.
//
// Time limit: a watchdog thread interrupts an evaluation that runs longer than the limit
// (QJSEngine::setInterrupted), so a program that loops cannot hold the lock, and with it every
// node thread that evaluates a formula, for longer than that. The interruption takes effect
// between script instructions: a single built-in call that does a huge amount of work at once
// ("x".repeat(1e9)) is not stopped by it. Formula text is therefore screened before it gets
// here (FormulaText::substitute), and only screened programs should be passed in.
//
// The engine has no extensions installed and no host object exposed: a program sees only the
// standard ECMAScript globals.
//
// Thread-safe: any thread may call evaluate(); callers queue on the lock.
class FormulaEngine
{
public:
    static constexpr int DefaultTimeLimitMs = 200;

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

    // Milliseconds of wall time one evaluation may take; at least 1. Applies from the next
    // evaluation on.
    void setTimeLimitMs(int ms);
    int timeLimitMs() const { return m_timeLimitMs.load(); }

private:
    void watch(); // the watchdog thread

    QMutex m_evaluationMutex; // serialises evaluate(); guards m_engine
    std::unique_ptr<QJSEngine> m_engine; // created by the first evaluation
    std::atomic<int> m_timeLimitMs {DefaultTimeLimitMs};

    // Watchdog state, all under m_watchMutex. The watchdog interrupts the engine only while
    // m_running is set, and evaluate() clears m_running before it clears the interruption, so
    // an interruption meant for one evaluation never reaches the next.
    std::mutex m_watchMutex;
    std::condition_variable m_watchCondition;
    std::thread m_watchdog;
    bool m_stopping = false;
    bool m_running = false;
    bool m_timedOut = false;
    std::chrono::steady_clock::time_point m_deadline;
};
