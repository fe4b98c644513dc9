#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

// The small value records that travel between the engine, its devices, the processing classes
// and the API. All are plain values: copies share their Qt containers until one side writes,
// moves hand containers over and leave the source's texts and lists empty.

// One device found by a search.
class DeviceInfo
{
public:
    QString name; // public name; the engine finds the device object by it
    QString serialNumber;
    QString model; // "Orvex" for Bluetooth LE devices, "Virtual" for the virtual ones
    int maxChannels = 0;
    int preferredChannelCount = 8; // channel count used when a start names no mode
    int channelCount = 0; // channel count when found
    int battery = -1; // percent; -1 = not reported
    QMap<int, float> channelModes; // channel count -> sampling rate in Hz
    QList<QString> channelNames; // filled for the virtual devices

    // "name", "serialNumber", "model", "preferredChannelCount", "maxChannels", "battery" and
    // "channelModes" ([{"channels", "frequency"}] in ascending channel count). channelCount and
    // channelNames are not part of it.
    QJsonObject toJson() const;
};

// One channel the engine derives from the device channels and filters. Cut-offs and notch
// centres are in Hz; 0 leaves that filter out.
class MontageChannel
{
public:
    MontageChannel() = default;
    // lpfOrder and hpfOrder stay 4, bsf2 stays 0.
    MontageChannel(QString name, int sourceIndex, int referenceIndex, double lpf, double hpf,
        double bsf, double scale, double visualScale, double offset);

    int sourceIndex = -1; // device channel; outside the device's channels the channel is zeros
    int referenceIndex = -1; // subtracted sample by sample when a valid device channel
    double lpf = 0;
    int lpfOrder = 4;
    double hpf = 0;
    int hpfOrder = 4;
    double bsf = 0;
    double bsf2 = 0;
    double scale = 1.0; // applied to the derived samples before filtering
    double visualScale = 1.0; // display only; never applied to samples
    double offset = 0; // added after the scale
    QString name;
};

// One sample of a normalised mental-state index.
class RhythmNormSample
{
public:
    float value = -1; // input after clamping
    float low = -1; // thresholds used for this sample
    float top = -1;
    float result = -1; // 0..100, a whole number
    bool flag = false; // declared, never set
    qint64 time = 0; // ms since the epoch
};

// The five rhythm shares (percent of the whole spectrum) of one spectrum of one channel.
class StandartRhythmSample
{
public:
    float alpha = -1;
    float beta = -1;
    float gamma = -1;
    float delta = -1;
    float theta = -1;
    float spectrumPower = -1; // square root of the sum of all amplitudes
    qint64 time = 0; // ms since the epoch
};

// The outcome of one processed block. A default-constructed result (all flags false) is also the
// engine's answer to a block it rejects.
class CortexDataResult
{
public:
    QList<QList<float>> filteredData; // one inner list per montage channel
    QList<int> signalQuality; // 0..100 per montage channel
    bool hasSpectrum = false;
    QList<QList<float>> spectra; // amplitude per frequency bin, one list per channel
    bool hasRhythms = false;
    QList<QMap<QString, float>> rhythms; // band share in percent by name, plus "sum"
    bool hasMeditation = false;
    RhythmNormSample meditation;
    bool hasConcentration = false;
    RhythmNormSample concentration;
};

// The spectra of all channels at one moment (data-grab mode).
class TimestampedData
{
public:
    TimestampedData() = default;
    TimestampedData(qint64 time, QList<QList<float>> data);

    qint64 time = 0; // ms since the epoch
    QList<QList<float>> data; // one list per channel
};

// One frequency band of a spectrum analyser; limits in Hz.
class SpectrumRhythm
{
public:
    SpectrumRhythm() = default;
    SpectrumRhythm(QString name, float low, float high);

    QString name;
    float low = 0;
    float high = 0;
};

// A named standard EEG band with its display attributes; limits in Hz.
class RhythmRef
{
public:
    RhythmRef() = default;
    // color is what QColor parses from colorText (three-digit form such as "#7C2").
    RhythmRef(QString name, QString symbol, float low, float high, QString colorText);

    QString name;
    QString symbol; // the Greek letter
    QString colorText;
    QColor color;
    float low = 0;
    float high = 0;
};

Q_DECLARE_METATYPE(DeviceInfo)
Q_DECLARE_METATYPE(MontageChannel)
Q_DECLARE_METATYPE(RhythmNormSample)
Q_DECLARE_METATYPE(StandartRhythmSample)
Q_DECLARE_METATYPE(CortexDataResult)
Q_DECLARE_METATYPE(TimestampedData)
