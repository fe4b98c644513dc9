#pragma once

#include <QObject>

#include <memory>

class UpdateTimerSource;

// A debounce timer: start() (re)arms a single interval; update() comes when an interval runs out
// without being re-armed. Re-arming is limited to maxUpdates - 1 postponements, so a steady
// stream of start() calls still yields update() about every interval.
//
// The first start() on an idle timer always arms it: a maximum of 0 or 1 means "no
// postponement", never "no update". The postponement count saturates at 255 instead of wrapping,
// so a long burst cannot reopen the postponements. The interval runs on a QTimer unless another
// timer source is given (tests move time by hand with ManualUpdateTimerSource); its timeout is
// taken queued. Lives on one thread; other threads reach its slots by queued invocation.
class UpdateTimer : public QObject
{
    Q_OBJECT
public:
    // timeoutMs: the interval in milliseconds (at most 255). maxUpdates: start() calls per
    // interval that restart it (see above). parent: the Qt parent.
    UpdateTimer(unsigned char timeoutMs, unsigned char maxUpdates, QObject *parent = nullptr);
    // The same on the given timer source (taken over as a child), e.g. a hand-driven one.
    UpdateTimer(unsigned char timeoutMs, unsigned char maxUpdates,
        std::unique_ptr<UpdateTimerSource> source, QObject *parent = nullptr);

    // Sets the interval and stops a running timer (the count is kept).
    void setTimeout(unsigned char ms);
    void setMaxUpdates(unsigned char maxUpdates) { m_maxUpdates = maxUpdates; }

    // Free attachments for the owner; never read by the timer.
    void setInfoValue(int value) { m_infoValue = value; }
    int getInfoValue() const { return m_infoValue; }
    void setInfoObject(QObject *object) { m_infoObject = object; }
    QObject *getInfoObject() const { return m_infoObject; }

public slots:
    // Counts one postponement; restarts the interval while the count is below the maximum or
    // when the timer is idle, else leaves the running interval alone.
    void start();
    // Stops the timer; an update() already due is dropped. The count is kept.
    void cancel();

signals:
    // The debounced event.
    void update();

private slots:
    void timerTimeout();
    void restartTimer();

private:
    void initTimer();

    UpdateTimerSource *m_timer = nullptr; // child of this object
    unsigned char m_maxUpdates;
    unsigned char m_updateCount = 0;
    unsigned char m_timeoutMs;
    int m_infoValue = 0;
    QObject *m_infoObject = nullptr;
};
