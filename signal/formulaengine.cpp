#include "signal/formulaengine.h"

#include <QJSEngine>
#include <QJSValue>
#include <QStringList>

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
    QMutexLocker lock(&m_evaluationMutex);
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

FormulaEngine::Result FormulaEngine::evaluate(const QString &program)
{
    QMutexLocker evaluationLock(&m_evaluationMutex);
    if (!m_engine) {
        m_engine = std::make_unique<QJSEngine>();
        // The engine is used from whichever thread holds the lock; it takes no events.
        m_engine->moveToThread(nullptr);
    }
    if (!m_watchdog.joinable())
        m_watchdog = std::thread([this] { watch(); });

    const int limitMs = timeLimitMs();
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_running = true;
        m_timedOut = false;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    }
    m_watchCondition.notify_all();

    QStringList exceptionTrace;
    const QJSValue value = m_engine->evaluate(program, QString(), 1, &exceptionTrace);

    bool timedOut = false;
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_running = false;
        timedOut = m_timedOut;
    }
    Result result;
    if (timedOut) {
        m_engine->setInterrupted(false);
        // Whatever the program piled up before it was stopped is garbage now.
        m_engine->collectGarbage();
        result.error
            = QStringLiteral("evaluation stopped after the time limit of %1 ms").arg(limitMs);
        return result;
    }
    // A thrown value that is not an Error object comes back as a plain value; only the
    // exception trace tells it apart from a result.
    if (value.isError() || !exceptionTrace.isEmpty()) {
        result.error = value.toString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("uncaught exception");
        else if (!value.isError())
            result.error = QStringLiteral("uncaught exception: ") + result.error;
        return result;
    }
    result.value = value.toNumber();
    return result;
}

void FormulaEngine::watch()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_stopping) {
        if (!m_running || m_timedOut) {
            m_watchCondition.wait(lock);
            continue;
        }
        const auto deadline = m_deadline;
        m_watchCondition.wait_until(lock, deadline);
        // Woken early (a new evaluation, the end of this one or a spurious wake-up): look again.
        if (m_stopping || !m_running || m_timedOut || m_deadline != deadline
            || std::chrono::steady_clock::now() < deadline)
            continue;
        m_timedOut = true;
        m_engine->setInterrupted(true);
    }
}
