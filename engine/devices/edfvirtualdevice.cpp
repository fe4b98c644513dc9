#include "engine/devices/edfvirtualdevice.h"

#include "engine/enginelog.h"
#include "signal/edfreader.h"

#include <QFileInfo>

#include <cmath>

const QString EDFVirtualDevice::deviceName = QStringLiteral("EDFVirtualDevice");

EDFVirtualDevice::EDFVirtualDevice(QObject *parent)
    : PacedVirtualDevice(timerIntervalMs, parent)
{
    m_name = deviceName;
    setConnectedState(CONNECTED);
}

EDFVirtualDevice::~EDFVirtualDevice() = default;

void EDFVirtualDevice::fail(const QString &cause)
{
    m_lastError = QStringLiteral("Error opening file %1: %2").arg(m_path, cause);
    qCWarning(lcEngine).noquote() << m_lastError;
    // A player keeps no channels of an earlier file: the engine must not list a device whose
    // channel names do not match what it plays.
    m_fileData.clear();
    m_lengthSamples = 0;
    m_channelNames.clear();
    m_channelCount = 0;
    m_samplingRate = 0;
    m_pacer.setRate(0);
}

void EDFVirtualDevice::setPath(const QString &path)
{
    m_path = path;
    m_lastError.clear();
    m_fileData.clear();
    m_lengthSamples = 0;
    m_position = 0;
    m_reader = std::make_unique<EDFReader>(path);

    const QFileInfo info(path);
    if (path.isEmpty())
        return fail(QStringLiteral("no path given"));
    if (!info.exists())
        return fail(QStringLiteral("no such file"));
    if (!info.isFile())
        return fail(QStringLiteral("not a file"));
    if (!m_reader->open()) {
        return fail(QStringLiteral("not a readable EDF or BDF file (result %1)")
                        .arg(m_reader->openResult()));
    }

    const int channels = m_reader->channelAmount();
    const qint64 length = m_reader->lengthSamples();
    const float rate = m_reader->samplingRate();
    if (channels <= 0 || length <= 0 || !std::isfinite(rate) || rate <= 0) {
        m_reader->close();
        return fail(QStringLiteral("no samples to play (%1 channels, %2 samples at %3 Hz)")
                        .arg(channels)
                        .arg(length)
                        .arg(double(rate)));
    }

    m_lengthSamples = int(length);
    m_samplingRate = rate;
    m_pacer.setRate(rate);
    QList<QString> names;
    m_fileData.reserve(channels);
    for (int i = 0; i < channels; ++i) {
        QList<float> samples = m_reader->getChannelDataFloat(unsigned(i), 0, unsigned(length));
        // Every channel is played with signal 0's length, so the blocks stay rectangular.
        samples.resize(m_lengthSamples, 0.0f);
        m_fileData.append(std::move(samples));
        names.append(m_reader->getChannelName(i).trimmed());
    }
    m_channelNames = names;
    m_channelCount = channels;
    m_reader->close();
}

void EDFVirtualDevice::open()
{
    if (!m_fileData.isEmpty())
        start(0);
}

void EDFVirtualDevice::close()
{
    PacedVirtualDevice::close();
    m_fileData.clear();
    m_lengthSamples = 0;
    m_position = 0;
    m_reader.reset();
}

void EDFVirtualDevice::deliver(int samples)
{
    if (m_fileData.isEmpty() || m_lengthSamples <= 0)
        return;
    const int end = int(qMin<qint64>(qint64(m_position) + samples, m_lengthSamples));
    QList<QList<float>> block;
    block.reserve(m_fileData.size());
    for (const QList<float> &channel : std::as_const(m_fileData))
        block.append(channel.mid(m_position, end - m_position));
    // The samples past the end are not taken from the beginning: the next tick starts there.
    m_position = end < m_lengthSamples ? end : 0;
    emitSample(block);
}
