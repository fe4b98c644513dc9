#pragma once

#include <QObject>

#include <atomic>

class QEventLoop;

// The program's one "stop requested" state. SIGINT and SIGTERM, the API's close command, the
// window's close and an accepted upgrade all end up here, so that a stop asked for at any moment
// is obeyed: every local event loop of the GUI thread (downloads, file work off the thread, the
// single-instance pause) ends when it is set, the start-up skips what is left of it and the
// event loop, once it runs, is ended with the stop's exit code. The first request counts; later
// ones change nothing.
//
// isRequested() and request() may be called from any thread; requested() is emitted on the
// thread of the request (a loop of another thread is reached queued). The object lives to the
// end of the process; reset() starts a new run (tests run the program several times).
class StopRequest : public QObject
{
    Q_OBJECT
public:
    static StopRequest *instance();

    // Asks for a stop with the exit code the program then returns; true for the first request.
    static bool request(int exitCode = 0);
    static bool isRequested();
    // The exit code of the first request (0 before any).
    static int exitCode();
    // Forgets a request: the start of a run.
    static void reset();

    // Runs loop until it is quit or a stop is requested; returns at once when one was requested
    // already. True when it ran to its own end (no stop).
    static bool exec(QEventLoop &loop);

signals:
    // Once per run, at the first request.
    void requested(int exitCode);

private:
    StopRequest() = default;

    static std::atomic<qint64> s_state;
};
