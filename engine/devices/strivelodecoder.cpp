/*
 * Decodes belt data notifications into referenced microvolt blocks, calibration records into
 * per-channel gains and offsets, and impedance records into values. For belts, receiveData takes
 * raw counts from decodeRaw and scales each as (count - offset) x MicrovoltsPerCount x gain. It
 * then subtracts the reference channel's sample at the same index from every other channel. EMG
 * sensor packets go straight to TendrixPackets. applyCalibration rewrites channelGains and
 * channelOffsets, which every later receiveData reads, so data decoded before any record uses gain
 * 1 and offset 0.
 */
#include "engine/devices/strivelodecoder.h"

#include "engine/devices/bytefields.h"
#include "engine/devices/tendrixpackets.h"

#include <QtEndian>

#include <cmath>

namespace {

constexpr double ImpedanceScale = 0.020457980851329924;
constexpr double ImpedanceOffset = 23703.325309687512;
constexpr quint32 ImpedanceInvalidFrom = 4294967000u; // FFFFFED8: no electrode contact

// Calibration record layout: reference float at 4, N offsets from 8, N readings from 40
// (16-channel layout) or 50 (21 channels).
constexpr int ReferencePosition = 4;
constexpr int OffsetsPosition = 8;

int readingsPosition(int channels)
{
    // Called only with 16 or 21 (see applyCalibration), so 50 is used for the 21-channel record
    // and 40 for every other.
    return channels == StriveloDecoder::MaxChannels ? 50 : 40;
}

} // namespace

// Both factor lists hold MaxChannels entries whatever the count, so indexing them by any decoded
// channel stays in range; for example a count of 0 becomes 1 and a count of 30 becomes 21.
StriveloDecoder::StriveloDecoder(int channelCount, StriveloType type)
    : channelGains(MaxChannels, 1.0)
    , channelOffsets(MaxChannels, 0.0)
    , m_channelCount(qBound(1, channelCount, MaxChannels))
    , m_type(type)
{ }

int StriveloDecoder::read3BytesToInt(const QByteArray &value, int position)
{
    return ByteFields::readInt24BE(value, position);
}

// Worked values: 2 decoded channels gives 1, 16 gives 15, and every count from 17 to 21 gives 16.
int StriveloDecoder::referenceChannel() const
{
    // A1 on the 21-channel belt; otherwise the last decoded channel (Aux on the 16-channel
    // belt, the second electrode of the one-channel belt).
    return decodedChannels() > 16 ? 16 : decodedChannels() - 1;
}

QList<QList<qint32>> StriveloDecoder::decodeRaw(const QByteArray &value) const
{
    // Above 16 channels the code word needs 2 bits x 21 = 42 bits, more than 4 bytes, so the
    // 8-byte word and 3 sets are used.
    const int channels = decodedChannels();
    const bool wide = channels > 16;
    const int sets = wide ? 3 : 4;
    const int codeWidth = wide ? 8 : 4;

    QList<QList<qint32>> raw(channels);
    for (QList<qint32> &channel : raw)
        channel.reserve(sets);
    // The first set takes channels x 3 bytes; with 16 channels it fills bytes 0..47, and the first
    // code word starts at 48.
    qsizetype position = 0;
    for (int channel = 0; channel < channels; ++channel) {
        raw[channel].append(ByteFields::readInt24BE(value, position));
        position += 3;
    }
    for (int set = 1; set < sets; ++set) {
        // The code word advances the position by its full width, also when it did not fit.
        const quint64 codeWord = ByteFields::readUnsignedLE(value, position, codeWidth);
        position += codeWidth;
        // Fields have variable length and are read in channel order, so where a channel's field
        // starts depends on the codes of every lower channel in that set.
        for (int channel = 0; channel < channels; ++channel) {
            const qint32 previous = raw[channel].last();
            qint32 sample = 0;
            // Channel 5, for instance, reads bits 10 and 11. Delta codes build on that channel's
            // sample from the previous set, so a bad value carries into later sets until an
            // absolute sample replaces it.
            switch ((codeWord >> (2 * channel)) & 3u) {
            case 0:
                sample = previous + ByteFields::readInt8(value, position);
                position += 1;
                break;
            case 1:
                sample = previous + ByteFields::readInt16LE(value, position);
                position += 2;
                break;
            case 2:
                sample = ByteFields::readInt24BE(value, position);
                position += 3;
                break;
            // Code 3 appends 0, so a later delta for this channel adds to 0 rather than to the
            // last real sample.
            default:
                position += 4;
                break;
            }
            raw[channel].append(sample);
        }
    }
    return raw;
}

QList<QList<float>> StriveloDecoder::receiveData(const QByteArray &value) const
{
    if (m_type == TypeTendrix)
        return TendrixPackets::ParseEMGData(value, nullptr);

    const QList<QList<qint32>> raw = decodeRaw(value);
    QList<QList<double>> microvolts(raw.size());
    for (int channel = 0; channel < raw.size(); ++channel) {
        const double offset = channelOffsets.at(channel);
        // The offset is in raw counts and is removed before scaling. For example, count 1000,
        // offset 200 and gain 1 give 800 x 0.0242076659560245 ≈ 19.37 µV.
        const double factor = MicrovoltsPerCount * channelGains.at(channel);
        for (qint32 sample : raw.at(channel))
            microvolts[channel].append((sample - offset) * factor);
    }

    const int reference = referenceChannel();
    // For the one-channel belt only channel 0 is output, referenced to channel 1, so the result is
    // the difference of its two electrodes.
    const int outputChannels = m_channelCount == 1 ? 1 : raw.size();
    QList<QList<float>> block(outputChannels);
    for (int channel = 0; channel < outputChannels; ++channel) {
        const QList<double> &samples = microvolts.at(channel);
        QList<float> &out = block[channel];
        out.reserve(samples.size());
        for (int i = 0; i < samples.size(); ++i) {
            // The reference channel has nothing subtracted, so it stays unreferenced. Every
            // channel holds the same number of samples, so index i exists in the reference too.
            const double referenceSample = channel == reference ? 0.0 : microvolts[reference][i];
            out.append(float(samples.at(i) - referenceSample));
        }
    }
    return block;
}

bool StriveloDecoder::applyCalibration(const QByteArray &value)
{
    // Any count other than 21 uses the 16-channel record; on that record, channels 16 to 20 keep
    // gain 1 and offset 0.
    const int channels = m_channelCount == MaxChannels ? MaxChannels : 16;
    const int readings = readingsPosition(channels);
    // The belt pads its record to 256 bytes; one too short to hold every reading would turn the
    // missing bytes into zeros and those into meaningless gains.
    if (value.size() < readings + 3 * channels)
        return false;
    // Bytes past 256 are ignored. The size check above already guarantees at least 88 bytes (16
    // channels) or 113 (21), enough for the float at 4.
    const QByteArray record = value.left(CalibrationBlockSize);

    const float reference = qFromLittleEndian<float>(record.constData() + ReferencePosition);
    if (!std::isfinite(reference) || reference == 0.0f)
        return false;
    // Set only after the check, so a rejected record leaves the previous reference in place.
    calibrationReference = double(reference);

    for (int channel = 0; channel < channels; ++channel) {
        const double offset = 4.0 * ByteFields::readInt16LE(record, OffsetsPosition + 2 * channel);
        const double reading = ByteFields::readInt24BE(record, readings + 3 * channel);
        // A reading equal to its offset divides by zero and gives an infinite gain, which the
        // check below skips.
        const double gain = calibrationReference / CalibrationVoltsPerCount / (reading - offset);
        if (!std::isfinite(gain) || gain == 0.0 || std::fabs(gain) > MaxGainMagnitude)
            continue; // this channel keeps its previous factors
        channelOffsets[channel] = offset;
        channelGains[channel] = gain;
    }
    return true;
}

QList<double> StriveloDecoder::convertImpedance(const QByteArray &value)
{
    if (value.size() != ImpedanceRecordSize)
        return {};
    QList<double> impedances;
    impedances.reserve(ImpedanceChannels);
    for (int channel = 0; channel < ImpedanceChannels; ++channel) {
        // Sixteen 4-byte little-endian readings fill the 64 bytes exactly.
        const quint32 reading = ByteFields::readUInt32LE(value, 4 * channel);
        impedances.append(
            reading < ImpedanceInvalidFrom ? reading * ImpedanceScale - ImpedanceOffset : -1.0);
    }
    return impedances;
}
