#include "foundation/stoprequest.h"

#include "foundation/foundationlog.h"

#include <QEventLoop>

std::atomic<qint64> StopRequest::s_state {0};

namespace {
// The state: 0 while no stop is requested, else this bit with the exit code in the low 32 bits
// (one word, so that the first request's code is the one kept).
constexpr qint64 RequestedBit = qint64(1) << 32;
} // namespace

StopRequest *StopRequest::instance()
{
    static StopRequest *object = new StopRequest; // lives to the end of the process
    return object;
}

bool StopRequest::request(int exitCode)
{
    qint64 expected = 0;
    if (!s_state.compare_exchange_strong(expected, RequestedBit | quint32(exitCode)))
        return false;
    qCInfo(lcFoundation) << "Stop requested";
    emit instance()->requested(exitCode);
    return true;
}

bool StopRequest::isRequested()
{
    return s_state.load() != 0;
}

int StopRequest::exitCode()
{
    return int(quint32(s_state.load() & 0xffffffff));
}

void StopRequest::reset()
{
    instance();
    s_state.store(0);
}

bool StopRequest::exec(QEventLoop &loop)
{
    // Connected before the flag is read: a request from another thread in between still
    // reaches the loop (queued), one of this thread cannot come in between.
    const QMetaObject::Connection connection
        = QObject::connect(instance(), &StopRequest::requested, &loop, &QEventLoop::quit);
    if (!isRequested())
        loop.exec();
    QObject::disconnect(connection);
    return !isRequested();
}
