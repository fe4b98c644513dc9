#pragma once

// Waits for a condition by running the event loop. Each turn waits for the next event (bytes on
// a socket, a timer), where QTest::qWaitFor sleeps 10 ms after every turn that did not meet the
// condition and QTRY_* waits in steps of 50 ms: a test of thousands of small steps spent most of
// its time asleep. A short timer wakes the loop for conditions that another thread changes.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace EventWait {

// True once done() holds; false when it did not within timeoutMs.
template <typename Condition> bool until(Condition done, int timeoutMs = 10'000)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(5);
    while (clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
    }
    return done();
}

} // namespace EventWait
