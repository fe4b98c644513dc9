/*
 * Turns each word from the page into two delayed calls of the give-back function: one after the
 * first interval and one after the second.
 */
#include "app/window/freedfiles.h"

#include "foundation/freedmemory.h"

FreedFiles::FreedFiles(std::function<void()> giveBack, int firstMs, int lastMs, QObject *parent)
    : QObject(parent)
    , m_giveBack(std::move(giveBack))
{
    // Both timers are single-shot and lead to the same give-back call; only their intervals
    // differ.
    for (auto [timer, ms] : {std::pair {&m_first, firstMs}, std::pair {&m_last, lastMs}}) {
        timer->setSingleShot(true);
        timer->setInterval(ms);
        connect(timer, &QTimer::timeout, this, [this] { m_giveBack(); });
    }
}

FreedFiles *FreedFiles::instance()
{
    static FreedFiles *freed = new FreedFiles([] { FreedMemory::giveBack(); });
    return freed;
}

void FreedFiles::letGo()
{
    // Restarting both timers counts both delays from the latest word, so a burst of words gives
    // back twice rather than twice per word.
    m_first.start();
    m_last.start();
}
