#include "signal/formulaengine.h"

#include <QJSEngine>
#include <QStringList>

#include <algorithm>

FormulaEngine::FormulaEngine() = default;

FormulaEngine::~FormulaEngine()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_stopping = true;
    }
    m_watchCondition.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    std::lock_guard<std::mutex> lock(m_evaluationMutex);
    // The kept functions hold slots on the engine's heap: they go first.
    m_functions.clear();
    m_engine.reset();
}

FormulaEngine &FormulaEngine::shared()
{
    static FormulaEngine instance;
    return instance;
}

void FormulaEngine::setTimeLimitMs(int ms)
{
    m_timeLimitMs.store(ms < 1 ? 1 : ms);
}

int FormulaEngine::cachedFunctionCount() const
{
    std::lock_guard<std::mutex> lock(m_evaluationMutex);
    return int(m_functions.size());
}

void FormulaEngine::startEngine()
{
    if (!m_engine) {
        m_engine = std::make_unique<QJSEngine>();
        // The engine is used from whichever thread holds the lock; it takes no events.
        m_engine->moveToThread(nullptr);
    }
    if (!m_watchdog.joinable())
        m_watchdog = std::thread([this] { watch(); });
}

template <typename Work> QJSValue FormulaEngine::watched(Work work, int limitMs, bool &timedOut)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_running = true;
        m_timedOut = false;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        wake = m_deadline < m_watchingUntil;
    }
    if (wake)
        m_watchCondition.notify_all();

    QJSValue value = work();

    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_running = false;
        timedOut = m_timedOut;
    }
    if (timedOut) {
        m_engine->setInterrupted(false);
        if (m_engine->hasError()) {
            QJSValue error = m_engine->catchError();
            release(error);
        }
        release(value);
        // Whatever the program piled up before it was stopped is garbage now.
        m_engine->collectGarbage();
    }
    return value;
}

FormulaEngine::Result FormulaEngine::timeOutResult(int limitMs)
{
    Result result;
    result.error = QStringLiteral("evaluation stopped after the time limit of %1 ms").arg(limitMs);
    return result;
}

void FormulaEngine::release(QJSValue &value)
{
    if (value.isUndefined() || value.isNull() || value.isBool() || value.isNumber())
        return;
    // Taking the value over moves its slot into the managed value, which frees it at once.
    {
        const QJSManagedValue owned(std::move(value), m_engine.get());
    }
    value = QJSValue();
}

FormulaEngine::Result FormulaEngine::resultOf(QJSValue &value, const QStringList &exceptionTrace)
{
    Result result;
    // A thrown value that is not an Error object comes back as a plain value; only the
    // exception trace tells it apart from a result.
    if (value.isError() || !exceptionTrace.isEmpty()) {
        result.error = value.toString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("uncaught exception");
        else if (!value.isError())
            result.error = QStringLiteral("uncaught exception: ") + result.error;
    } else {
        result.value = value.toNumber();
    }
    release(value);
    return result;
}

FormulaEngine::Result FormulaEngine::evaluate(const QString &program)
{
    std::lock_guard<std::mutex> evaluationLock(m_evaluationMutex);
    startEngine();
    const int limitMs = timeLimitMs();
    QStringList exceptionTrace;
    bool timedOut = false;
    QJSValue value
        = watched([&] { return m_engine->evaluate(program, QString(), 1, &exceptionTrace); },
            limitMs, timedOut);
    if (timedOut)
        return timeOutResult(limitMs);
    return resultOf(value, exceptionTrace);
}

const QJSManagedValue *FormulaEngine::function(
    const QString &functionSource, int limitMs, QString &error)
{
    const auto found = m_functions.find(functionSource);
    if (found != m_functions.end()) {
        found->second.lastUse = ++m_useCounter;
        error = found->second.error;
        return error.isEmpty() ? &found->second.function : nullptr;
    }

    QStringList exceptionTrace;
    bool timedOut = false;
    QJSValue value
        = watched([&] { return m_engine->evaluate(functionSource, QString(), 1, &exceptionTrace); },
            limitMs, timedOut);
    // A time-out says nothing about the source: it is not kept, and the next call tries again.
    if (timedOut) {
        error = timeOutResult(limitMs).error;
        return nullptr;
    }
    CachedFunction made;
    if (value.isCallable() && exceptionTrace.isEmpty()) {
        made.function = QJSManagedValue(std::move(value), m_engine.get());
    } else {
        const Result result = resultOf(value, exceptionTrace);
        made.error
            = result.ok() ? QStringLiteral("the formula does not make a function") : result.error;
    }
    made.lastUse = ++m_useCounter;
    if (qsizetype(m_functions.size()) >= FunctionCacheLimit) {
        const auto oldest = std::min_element(m_functions.begin(), m_functions.end(),
            [](const auto &a, const auto &b) { return a.second.lastUse < b.second.lastUse; });
        m_functions.erase(oldest);
    }
    CachedFunction &kept = m_functions.emplace(functionSource, std::move(made)).first->second;
    error = kept.error;
    return error.isEmpty() ? &kept.function : nullptr;
}

FormulaEngine::Result FormulaEngine::call(
    const QString &functionSource, std::span<const double> arguments)
{
    std::lock_guard<std::mutex> evaluationLock(m_evaluationMutex);
    startEngine();
    const int limitMs = timeLimitMs();
    Result result;
    const QJSManagedValue *made = function(functionSource, limitMs, result.error);
    if (!made)
        return result;

    QJSValueList values;
    values.reserve(qsizetype(arguments.size()));
    for (const double argument : arguments)
        values.append(QJSValue(argument));
    bool timedOut = false;
    QJSValue value = watched([&] { return made->call(values); }, limitMs, timedOut);
    if (timedOut)
        return timeOutResult(limitMs);
    if (m_engine->hasError()) {
        // Unlike QJSValue::call, the managed call leaves what was thrown on the engine, Error
        // object or not, so nothing thrown can pass for a result.
        QJSValue thrown = m_engine->catchError();
        release(value);
        return resultOf(thrown, {QStringLiteral("thrown by the formula")});
    }
    return resultOf(value, {});
}

void FormulaEngine::watch()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_stopping) {
        if (!m_running || m_timedOut) {
            m_watchingUntil = std::chrono::steady_clock::time_point::max();
            m_watchCondition.wait(lock);
            continue;
        }
        const auto deadline = m_deadline;
        m_watchingUntil = deadline;
        m_watchCondition.wait_until(lock, deadline);
        // Woken early (a new evaluation, the end of this one or a spurious wake-up) or at the
        // deadline of an evaluation that has ended since: look again.
        if (m_stopping || !m_running || m_timedOut || m_deadline != deadline
            || std::chrono::steady_clock::now() < deadline)
            continue;
        m_timedOut = true;
        m_engine->setInterrupted(true);
    }
}
