#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a stop of the program (StopRequest, exit code 0), so that it
// shuts down in order (recordings closed, node threads ended) when stopped from a terminal or by
// the system, also while the start-up still waits for something. The signal handler only writes
// one byte into a socket pair; the request is made on the GUI thread when the notifier sees it
// (any local event loop of the start-up serves it). A signal after the first changes nothing.
// One object per process; the handlers are restored to the default at destruction.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // Emitted on the GUI thread after the stop was requested, with the signal number (not for a
    // signal that comes while the program already stops).
    void quitRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};
