#pragma once

#include <QObject>

#include <algorithm>

class QTimer;

// The timer an UpdateTimer runs on: start a repeating interval, stop it, ask whether it runs and
// how long is left; timeout() when an interval runs out. QtUpdateTimerSource is the real one;
// ManualUpdateTimerSource lets tests move time by hand. Lives on its UpdateTimer's thread.
class UpdateTimerSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // (Re)starts the interval of ms milliseconds from now.
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Milliseconds left of the running interval; -1 when stopped.
    virtual int remainingTime() const = 0;

signals:
    void timeout();
};

// A QTimer (its child).
class QtUpdateTimerSource final : public UpdateTimerSource
{
    Q_OBJECT
public:
    explicit QtUpdateTimerSource(QObject *parent = nullptr);

    void start(int ms) override;
    void stop() override;
    bool isActive() const override;
    int remainingTime() const override;

private:
    QTimer *m_timer;
};

// Time moves only by advance(); a running interval that runs out emits timeout() then (once per
// interval passed, the interval repeating like a QTimer's).
class ManualUpdateTimerSource final : public UpdateTimerSource
{
    Q_OBJECT
public:
    using UpdateTimerSource::UpdateTimerSource;

    void start(int ms) override
    {
        m_interval = ms;
        m_deadline = m_now + ms;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    int remainingTime() const override { return m_active ? int(m_deadline - m_now) : -1; }

    void advance(qint64 ms)
    {
        const qint64 end = m_now + ms;
        while (m_active && m_deadline <= end) {
            m_now = m_deadline;
            m_deadline += std::max(m_interval, 1);
            emit timeout();
        }
        m_now = end;
    }

private:
    qint64 m_now = 0;
    qint64 m_deadline = 0;
    int m_interval = 0;
    bool m_active = false;
};
