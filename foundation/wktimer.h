#pragma once

#include <QTimer>

// A QTimer that leaves a trace in the debug output: a named timer reports its stop, every
// timer reports its destruction. Lives on one thread; other threads reach its slots queued.
class WkTimer : public QTimer
{
    Q_OBJECT
public:
    explicit WkTimer(QObject *parent = nullptr);
    // Writes "Destroy wktimer" to the debug output.
    ~WkTimer() override;

public slots:
    void start(int msec) { QTimer::start(msec); }
    void start() { QTimer::start(); }
    // Writes "<object name> stopped" to the debug output when the timer has a name, then stops.
    void stop();
};
