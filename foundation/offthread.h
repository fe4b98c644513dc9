#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include "foundation/stoprequest.h"

#include <memory>
#include <utility>

// Runs a piece of file work (reading, hashing, unpacking, copying) on a worker thread while the
// calling thread waits in a local event loop, so that a GUI thread keeps serving its timers,
// sockets and queued calls meanwhile (handlers may run re-entrantly, as with HttpHelper).
//
// The work must not touch objects of the calling thread. Returns the work's result; when the
// loop is left early (the application quits, or a stop is requested: StopRequest), waits for
// the work to end without serving events.
namespace OffThread {

template <typename Work> auto run(Work work) -> decltype(work())
{
    using Result = decltype(work());
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    QEventLoop loop;
    QFutureWatcher<Result> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->start();
        promise->addResult(work());
        promise->finish();
    });
    // A stop of the program ends the loop; the work itself (bounded file work) is waited for.
    if (!future.isFinished())
        StopRequest::exec(loop);
    future.waitForFinished();
    return future.result();
}

} // namespace OffThread
