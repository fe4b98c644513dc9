#pragma once

#include "engine/devices/pacedvirtualdevice.h"

#include <QList>
#include <QString>

#include <memory>

class EDFReader;

// Plays a recorded EDF/EDF+/BDF/BDF+ file as a live device: every 40 ms the samples that fell
// due (by the device clock's monotonic time) are read from the file and delivered, in an endless
// loop. Every block has the same number of samples in each channel; near the end of the file a
// block is shorter and the next one starts again at the beginning.
//
// Streaming: the file stays open and each tick reads only the records it plays (through the
// reader's chunk of about 1 MB), so memory does not grow with the file, however many signals
// or samples it holds. Annotations are never read.
//
// Rates: the file is played at the highest rate among its signals; a signal of a lower rate is
// resampled to it (linear interpolation between its own samples), so every channel keeps its
// speed. Such a file is said once on the console. A file whose highest rate is above
// CortexCommon::MaxSamplingRate, or longer than 2^31 - 1 samples at that rate, is refused.
// Samples are in microvolts where the file's unit is a voltage (see EDFReader).
//
// The playback position belongs to this player (several players on several engine threads share
// nothing) and starts at 0 with every loaded file. A start begins the pacing afresh, so a pause
// is never delivered as one block.
//
// A path that names no file or no readable EDF/BDF file leaves a player with no channels (the
// engine then does not list it), writes "Error opening file" with the path and the cause to the
// debug output and keeps the text in lastError(); nothing else fails.
//
// Lives on its engine's node thread; every operation is called there.
class EDFVirtualDevice : public PacedVirtualDevice
{
    Q_OBJECT
public:
    // "EDFVirtualDevice": the initial name and the device type.
    static const QString deviceName;
    static constexpr int timerIntervalMs = 40;

    // The player is CONNECTED from its construction on.
    explicit EDFVirtualDevice(QObject *parent = nullptr);
    ~EDFVirtualDevice() override;

    // Loads the file (any text; checked here): channel names, count and sampling rate become the
    // file's, playback restarts at its first sample. On failure the player has no channels.
    void setPath(const QString &path);
    QString path() const { return m_path; }
    // Empty after a successful load; otherwise the diagnostic of the last failed one.
    QString lastError() const { return m_lastError; }
    void setPublicName(const QString &name) { m_name = name; }

    // True while the file is open and has samples to play (not after close()).
    bool isLoaded() const { return m_reader && m_lengthSamples > 0; }
    int lengthSamples() const { return m_lengthSamples; }
    int position() const { return m_position; }

public slots:
    // Starts playing when a file is loaded; a player closed before loads its path again first
    // (channels, rate and position 0 as setPath). Without a playable file does nothing.
    void open() override;
    // Stops and closes the file; the path stays, for the next open().
    void close() override;
    // start() and stop() are PacedVirtualDevice's; a stop keeps the file, the position and the
    // connection state.
    QString deviceType() override { return deviceName; }

private:
    void deliver(int samples) override;
    void fail(const QString &cause);
    void release();

    QString m_path;
    QString m_lastError;
    std::unique_ptr<EDFReader> m_reader; // open while a file is loaded
    QList<qint64> m_channelLengths; // samples of each channel at its own rate
    QList<QList<float>> m_sourceSamples; // per resampled channel, reused from tick to tick
    int m_lengthSamples = 0; // at the playback rate
    int m_position = 0;
};
