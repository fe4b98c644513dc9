#include "engine/devices/deviceclock.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace {

class SystemDeviceClock final : public DeviceClock
{
public:
    SystemDeviceClock() { m_elapsed.start(); }

    qint64 epochMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    // QElapsedTimer reads the monotonic clock; elapsed() is const and thread-safe once started.
    qint64 monotonicMs() const override { return m_elapsed.elapsed(); }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

std::shared_ptr<const DeviceClock> DeviceClock::system()
{
    static const std::shared_ptr<const DeviceClock> clock = std::make_shared<SystemDeviceClock>();
    return clock;
}
