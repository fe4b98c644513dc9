/*
 * Plays an EDF/BDF file in a loop. setPath() validates it through EDFReader and takes the fastest
 * signal's rate and length as the playback's; on failure, fail() leaves no channels. On each paced
 * tick, deliver() reads every channel's range in one batched request, linearly resamples slower
 * channels onto the playback grid, and advances or wraps the position. close() drops the reader,
 * so the next open() reloads from the kept path.
 */
#include "engine/devices/edfvirtualdevice.h"

#include "engine/enginelog.h"
#include "foundation/globalconsole.h"
#include "signal/cortexcommon.h"
#include "signal/edfreader.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

const QString EDFVirtualDevice::deviceName = QStringLiteral("EDFVirtualDevice");

EDFVirtualDevice::EDFVirtualDevice(QObject *parent)
    : PacedVirtualDevice(timerIntervalMs, parent)
{
    m_name = deviceName;
    setConnectedState(CONNECTED);
}

EDFVirtualDevice::~EDFVirtualDevice() = default;

// Clears the per-file playback state but keeps the path, the channel names and the reader object,
// now closed; with m_lengthSamples at 0, isLoaded() turns false.
void EDFVirtualDevice::release()
{
    if (m_reader)
        m_reader->close();
    m_channelLengths.clear();
    m_sourceSamples.clear();
    m_lengthSamples = 0;
    m_position = 0;
}

void EDFVirtualDevice::fail(const QString &cause)
{
    m_lastError = QStringLiteral("Error opening file %1: %2").arg(m_path, cause);
    qCWarning(lcEngine).noquote() << m_lastError;
    // A player keeps no channels of an earlier file: the engine must not list a device whose
    // channel names do not match what it plays.
    release();
    m_channelNames.clear();
    m_channelCount = 0;
    m_samplingRate = 0;
    m_pacer.setRate(0);
}

void EDFVirtualDevice::setPath(const QString &path)
{
    release();
    m_path = path;
    m_lastError.clear();
    // The reader exists even when a check below fails, so the next release() closes it, and
    // isLoaded() stays false because m_lengthSamples is 0.
    m_reader = std::make_unique<EDFReader>(path);

    const QFileInfo info(path);
    if (path.isEmpty())
        return fail(QStringLiteral("no path given"));
    if (!info.exists())
        return fail(QStringLiteral("no such file"));
    if (!info.isFile())
        return fail(QStringLiteral("not a file"));
    if (!m_reader->open()) {
        // An empty openError() falls back to the reader's numeric openResult() in the message.
        const QString why = m_reader->openError();
        return fail(QStringLiteral("not a readable EDF or BDF file: %1")
                        .arg(why.isEmpty() ? QStringLiteral("result %1").arg(m_reader->openResult())
                                           : why));
    }

    const int channels = m_reader->channelAmount();
    double rate = 0;
    int fastest = 0;
    QList<QString> rates;
    // Strict > keeps the first channel among those at the highest rate; rates gathers each
    // distinct rate once, as text, for the console notice.
    for (int i = 0; i < channels; ++i) {
        const double channelRate = m_reader->channelSamplingRate(i);
        if (channelRate > rate) {
            rate = channelRate;
            fastest = i;
        }
        if (!rates.contains(QString::number(channelRate)))
            rates.append(QString::number(channelRate));
    }
    // The fastest channel's length is the playback length: e.g. 76800 samples at 256 Hz play for
    // 300 s, with every other channel stretched to it.
    const qint64 length = channels > 0 ? m_reader->channelLengthSamples(fastest) : 0;
    if (channels <= 0 || length <= 0 || !std::isfinite(rate) || rate <= 0) {
        return fail(QStringLiteral("no samples to play (%1 channels, %2 samples at %3 Hz)")
                        .arg(channels)
                        .arg(length)
                        .arg(rate));
    }
    if (rate > CortexCommon::MaxSamplingRate) {
        return fail(
            QStringLiteral("its sampling rate of %1 Hz is above the highest accepted, %2 Hz")
                .arg(rate)
                .arg(CortexCommon::MaxSamplingRate));
    }
    if (length > std::numeric_limits<int>::max()) {
        return fail(
            QStringLiteral("%1 samples per channel are more than can be played").arg(length));
    }

    // Every signal spans the same records, so the lengths stand in the ratio of the rates.
    for (int i = 0; i < channels; ++i)
        m_channelLengths.append(m_reader->channelLengthSamples(i));
    // One buffer per channel, though deliver() fills only those at a lower rate.
    m_sourceSamples.resize(channels);
    if (rates.size() > 1) {
        GlobalConsole::writeLine(
            QStringLiteral(
                "EDF player: %1 holds signals at %2 Hz; every channel is played at %3 Hz")
                .arg(QFileInfo(path).fileName(), rates.join(QStringLiteral(", ")))
                .arg(rate));
    }

    m_lengthSamples = int(length);
    m_samplingRate = float(rate);
    m_pacer.setRate(rate);
    QList<QString> names;
    for (int i = 0; i < channels; ++i)
        names.append(m_reader->getChannelName(i).trimmed());
    m_channelNames = names;
    m_channelCount = channels;
}

void EDFVirtualDevice::open()
{
    // A closed player keeps its path: it loads the file again and plays from its start.
    if (!isLoaded() && !m_path.isEmpty())
        setPath(m_path);
    if (m_lengthSamples > 0)
        start(0);
}

void EDFVirtualDevice::close()
{
    // The base close runs first and stops the pacing; dropping the reader then makes isLoaded()
    // false, so the next open() calls setPath() again.
    PacedVirtualDevice::close();
    release();
    m_reader.reset();
}

void EDFVirtualDevice::deliver(int samples)
{
    if (!m_reader || m_lengthSamples <= 0)
        return;
    const qint64 start = m_position;
    // Clamped at the file's end: with length 1000, position 990 and 25 samples due, the block has
    // 10 samples and the position wraps to 0 below.
    const qint64 end = std::min<qint64>(start + samples, m_lengthSamples);
    const qint64 count = end - start;
    const qint64 played = m_lengthSamples;

    // Played sample k of a channel of n samples lies at k * n / played of the channel's own
    // samples (played being the length at the playback rate): exact in integers.
    QList<QList<float>> block(m_channelCount);
    QList<EDFReader::Request> requests;
    for (int c = 0; c < m_channelCount; ++c) {
        EDFReader::Request request;
        request.channel = c;
        const qint64 own = m_channelLengths.at(c);
        if (own == played) {
            block[c].resize(count);
            request.start = start;
            request.count = count;
            request.out = block[c].data();
        } else {
            // Own samples covering the block, plus one past the last for interpolation, capped at
            // the channel's end. With own 500, played 1000 and block 0..9, it reads first 0, last
            // min(4 + 1, 499) = 5: six samples.
            const qint64 first = start * own / played;
            const qint64 last = std::min((end - 1) * own / played + 1, own - 1);
            QList<float> &source = m_sourceSamples[c];
            source.resize(last - first + 1);
            request.start = first;
            request.count = source.size();
            request.out = source.data();
        }
        requests.append(request);
    }
    // One batched read covers all channels; any failure stops playback but keeps the file and the
    // position, and sets the lastError text.
    if (m_reader->read(requests) != 0) {
        m_lastError = QStringLiteral("Error reading file %1").arg(m_path);
        qCWarning(lcEngine).noquote() << m_lastError << "- playback stopped";
        stop();
        return;
    }
    for (int c = 0; c < m_channelCount; ++c) {
        const qint64 own = m_channelLengths.at(c);
        if (own == played)
            continue;
        const QList<float> &source = m_sourceSamples.at(c);
        const qint64 first = requests.at(c).start;
        block[c].resize(count);
        for (qint64 k = 0; k < count; ++k) {
            // Sample 3 with own 500, played 1000: position 1500, source index 1 - first, fraction
            // 0.5, so the value lies halfway between own samples 1 and 2.
            const qint64 position = (start + k) * own;
            const qint64 j = position / played - first;
            const double fraction = double(position % played) / double(played);
            const float a = source.at(j);
            // At the channel's last own sample the neighbour is clamped to that sample itself.
            const float b = source.at(std::min<qint64>(j + 1, source.size() - 1));
            block[c][k] = float(a + (b - a) * fraction);
        }
    }
    // The samples past the end are not taken from the beginning: the next tick starts there.
    m_position = end < m_lengthSamples ? int(end) : 0;
    emitSample(block);
}
