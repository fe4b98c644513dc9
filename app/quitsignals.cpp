/*
 * The handler and the GUI thread talk through a Unix socket pair: the handler writes into the
 * first socket, and a read notifier on the second wakes the event loop, whose slot asks
 * StopRequest for the stop. A failed socketpair leaves m_notifier null, which makes isInstalled()
 * false and the destructor a no-op.
 */
#include "app/quitsignals.h"

#include "app/applog.h"
#include "foundation/stoprequest.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// File scope, because a handler receives only the signal number; -1 marks a socket that is not
// open.
int signalSockets[2] = {-1, -1};

void onSignal(int number)
{
    // The one byte carries the signal number, which the slot reads back as int(byte).
    const char byte = char(number);
    // Only async-signal-safe calls here.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

void setHandler(int number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls that the signal interrupts are restarted instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    // SOCK_CLOEXEC keeps both descriptors out of any child process the program starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) {
        qCWarning(lcApp) << "SIGINT and SIGTERM end the program without closing recordings:"
                         << "no socket pair";
        return;
    }
    m_notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(signalSockets[1], &byte, 1) != 1)
            return;
        // A stop, whether the start-up still runs or the event loop does; a second signal while
        // the first is under way changes nothing.
        if (!StopRequest::request(0)) {
            qCInfo(lcApp) << "Signal" << int(byte) << "received; already shutting down";
            return;
        }
        qCInfo(lcApp) << "Signal" << int(byte) << "received; shutting down";
        emit quitRequested(int(byte));
    });
    setHandler(SIGINT, onSignal);
    setHandler(SIGTERM, onSignal);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // The default handlers come back before the sockets close, so a late signal never writes to a
    // closed descriptor.
    setHandler(SIGINT, SIG_DFL);
    setHandler(SIGTERM, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}
