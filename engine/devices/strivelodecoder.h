#pragma once

#include "engine/devices/strivelorecords.h"

#include <QByteArray>
#include <QList>

// Decodes what a belt (or the EMG sensor) sends: data notifications into channel-wise blocks in
// microvolts with the common reference removed, the calibration record into per-channel gains
// and offsets, and the impedance record into 16 values. Holds the calibration state of one
// device; the device owns it and calls it on its node thread only (no locks).
//
// Belt notification layout: a first set of absolute 3-byte samples (big-endian, signed), then
// further sets each led by a little-endian code word (4 bytes, 4 sets per notification, up to 16
// channels; 8 bytes, 3 sets, 21 channels) whose two bits per channel (channel 0 lowest) say how
// that channel's sample is coded: 0 one-byte delta, 1 two-byte little-endian delta, 2 absolute
// 3-byte value, 3 no sample (0, four bytes skipped). Fields that do not fit read as 0.
class StriveloDecoder
{
public:
    static constexpr int MaxChannels = 21;
    static constexpr double MicrovoltsPerCount = 0.0242076659560245;
    // 0.3 / 16777215: the calibration readings' full scale.
    static constexpr double CalibrationVoltsPerCount = 1.7881394498431353e-08;
    // Larger gains could push decoded samples (at most 2^24 counts) past the float range.
    static constexpr double MaxGainMagnitude = 1.0e30;
    static constexpr int CalibrationBlockSize = 256;
    static constexpr int ImpedanceRecordSize = 64;
    static constexpr int ImpedanceChannels = 16;

    // channelCount: 1 (ECG belt, decoded as two channels), 16 or 21; other counts are clamped
    // into 1..21, counts above 16 use the 21-channel layout. type TypeTendrix decodes EMG
    // sensor packets instead (TendrixPackets::ParseEMGData).
    explicit StriveloDecoder(int channelCount = 16, StriveloType type = TypeBelt);

    int channelCount() const { return m_channelCount; }
    StriveloType type() const { return m_type; }

    // One data notification -> channelCount channels of equal length (4 samples, 3 for 21
    // channels; 32 for the EMG sensor, none when its packet is short). Never fails: a truncated
    // value decodes with zeros for what is missing.
    QList<QList<float>> receiveData(const QByteArray &value) const;

    // Applies a calibration record (the first 256 bytes count). Returns false and changes nothing
    // when the record cannot hold the readings of all channels or its reference is zero or not
    // finite; a channel whose gain would come out zero, not finite or beyond MaxGainMagnitude
    // keeps its previous gain and offset. So the gains stay finite whatever the belt sends.
    bool applyCalibration(const QByteArray &value);

    // An impedance record of exactly 64 bytes -> 16 values in channel order (reading v ->
    // v * 0.020457980851329924 - 23703.325309687512, or -1 from 4294967000 on); any other length
    // gives an empty list.
    static QList<double> convertImpedance(const QByteArray &value);

    // Signed 3-byte big-endian value at position; 0 when it does not fit.
    static int read3BytesToInt(const QByteArray &value, int position);

    // 21 entries each; 1.0 and 0.0 until a calibration record arrives.
    QList<double> channelGains;
    QList<double> channelOffsets; // in raw counts
    double calibrationReference = 1.0;

private:
    int decodedChannels() const { return m_channelCount == 1 ? 2 : m_channelCount; }
    int referenceChannel() const;
    QList<QList<qint32>> decodeRaw(const QByteArray &value) const;

    int m_channelCount = 16;
    StriveloType m_type = TypeBelt;
};
