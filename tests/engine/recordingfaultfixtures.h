#pragma once

// Shared set-up of the recording fault tests: an engine recording through a disk gate (a seam on
// its writer thread that holds or fails the disk on demand), a clock moved by hand, and readers
// of what the recording left on the disk.

#include "cortexcorefixtures.h"

#include "engine/cortexcore.h"
#include "foundation/manualclock.h"
#include "signal/edfreader.h"
#include "signal/edfrepair.h"
#include "tests/support/strictedf.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace recordingfaults {

using namespace cortexfixtures;

// A disk that hangs on demand: operations on files whose name ends with the suffix wait while
// the gate is held; fail() makes them fail with a reason instead. Its state is shared with the
// gate, which a writer thread left behind by its engine may still be in after the test's objects
// are gone.
class DiskGate
{
public:
    explicit DiskGate(QString suffix)
        : m_suffix(std::move(suffix))
    { }
    ~DiskGate() { release(); }

    RecordingFiles::Gate gate()
    {
        return [suffix = m_suffix, state = m_state](const QString &path) -> QString {
            if (!path.endsWith(suffix))
                return {};
            std::unique_lock<std::mutex> lock(state->mutex);
            if (state->held)
                ++state->waiting;
            state->changed.notify_all();
            state->changed.wait(lock, [&state] { return !state->held; });
            return state->reason;
        };
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->held = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->held = false;
        }
        m_state->changed.notify_all();
    }
    void fail(const QString &reason)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->reason = reason;
    }
    // True once a writer thread waits in the gate.
    bool hung()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->waiting > 0;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        int waiting = 0;
        QString reason;
    };
    QString m_suffix;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The engine's wait for the disk: long enough for a loaded machine to open a few files, and the
// short one set where a test expects the wait to run out.
constexpr int AmpleWaitMs = 10000;
constexpr int ShortWaitMs = 300;

// An engine of 2 channels at 250 Hz recording into a temporary data folder through a gate.
struct FaultRig
{
    explicit FaultRig(const QString &suffix = QStringLiteral(".edf"))
        : disk(suffix)
    {
        core.setDataFolder(dir.path() + QLatin1Char('/'));
        core.setFilters(0, 0, 0, 0);
        core.setRecordingWaitMs(AmpleWaitMs);
        core.setRecordingGate(disk.gate());
        setUp(core, 2, 250);
    }
    // Blocks of 25 samples (0.1 s).
    void feed(int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            core.addDataChannelWise(ramp(2, 25, fed));
            fed += 25;
        }
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    DiskGate disk;
    CortexCore core;
    int fed = 0;
};

// A clock the test moves by hand, installed for the process while it lives (before the rig:
// the engine and the recording's writer thread read it).
struct ClockScope
{
    ClockScope() { Clock::setCurrent(clock); }
    ~ClockScope() { Clock::setCurrent(nullptr); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

inline qint64 edfSamples(const QString &path)
{
    EDFReader reader(path);
    if (!reader.open())
        return -1;
    return qint64(reader.lengthSamples());
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file of a folder with its bytes.
inline QMap<QString, QByteArray> folderBytes(const QString &folder)
{
    QMap<QString, QByteArray> bytes;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(QDir(folder).filePath(name));
        bytes.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return bytes;
}

// A repair at once, without waiting for the files to settle.
inline EDFRepair::Options repairNow()
{
    EDFRepair::Options options;
    options.settle = std::chrono::milliseconds(0);
    return options;
}

inline QString describe(const QList<Kept> &annotations)
{
    QString text;
    for (const Kept &a : annotations)
        text += QStringLiteral("%1 [%2] %3\n")
                    .arg(a.onset)
                    .arg(QString::fromLatin1(a.duration), QString::fromUtf8(a.text));
    return text;
}

// Writes files (name and bytes) into the folder to (made when missing).
inline void copyFiles(const QMap<QString, QByteArray> &files, const QString &to)
{
    QVERIFY(QDir().mkpath(to));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile copy(QDir(to).filePath(it.key()));
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(it.value()) == it.value().size());
    }
}

} // namespace recordingfaults
