#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the event loop on SIGINT and SIGTERM, so that the program shuts down in order (recordings
// closed, node threads ended) when stopped from a terminal or by the system. The signal handler
// only writes one byte into a socket pair; the quit runs on the GUI thread when the notifier
// sees it. One object per process; the handlers are restored to the default at destruction.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // Emitted on the GUI thread before QCoreApplication::quit() with the signal number.
    void quitRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};
