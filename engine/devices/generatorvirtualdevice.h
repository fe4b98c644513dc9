#pragma once

#include "engine/devices/generatorwaveform.h"
#include "engine/devices/pacedvirtualdevice.h"

#include <QList>
#include <QString>

class VirtualDevicesSettings;

// A device without hardware: every 50 ms it computes the samples that fell due (sine, two sines,
// modulated sine, saw, noise, square wave or ECG-like beats) for its channels and delivers them
// as a headset would, so the engine, the recordings and the API run without a Bluetooth adapter.
//
// Pacing follows the device clock's monotonic time: over any span the generator delivers the
// sampling rate times the elapsed time in samples per channel. A start or new settings begin the
// pacing afresh (that tick delivers nothing), so a pause is never delivered as one block. The
// waveform state belongs to this object: generators on several engine threads share nothing.
//
// Lives on its engine's node thread; every operation is called there.
class GeneratorVirtualDevice : public PacedVirtualDevice
{
    Q_OBJECT
public:
    // Fixed underlying type: the settings store any number as it comes (42 included), and a
    // value outside the enumerators must still be a valid GeneratorType.
    enum GeneratorType : int {
        Sine = GeneratorWaveform::Sine,
        Saw = GeneratorWaveform::Saw,
        Random = GeneratorWaveform::Random,
        Meander = GeneratorWaveform::Meander,
        DoubleSine = GeneratorWaveform::DoubleSine,
        ModulatedSine = GeneratorWaveform::ModulatedSine,
        ECG = GeneratorWaveform::ECG
    };
    Q_ENUM(GeneratorType)

    // "GeneratorDevice": the name and the device type.
    static const QString deviceName;
    static constexpr int timerIntervalMs = 50;

    explicit GeneratorVirtualDevice(QObject *parent = nullptr);
    ~GeneratorVirtualDevice() override;

    // None of the setters restarts anything.
    void setAmplitude(float microvolts) { m_parameters.amplitude = microvolts; }
    void setBaseFreq(float hz) { m_parameters.baseFrequency = hz; }
    void setFreqIncrement(float hz) { m_parameters.frequencyIncrement = hz; }
    void setSignalType(int type) { m_signalType = type; }
    // Samples per second per channel; 0 or less makes the generator produce nothing.
    void setFrequency(float rate);
    // Stores the names; the channel count becomes their number.
    void setChannelNames(const QList<QString> &names);
    // Applies a whole configuration: secondValue is the second sine's frequency for DoubleSine
    // and the modulation frequency for ModulatedSine, ignored otherwise. Pacing starts afresh.
    void setSettings(float rate, float baseFrequency, float frequencyIncrement, float amplitude,
        const QList<QString> &names, int type, float secondValue);
    // Reads the generator settings (GUI-thread object; its getters are safe from here). Null is
    // ignored.
    void setSettings(VirtualDevicesSettings *settings);

    // Everything the generator's output depends on, so a caller can tell whether new settings
    // change anything before applying them (the engine restarts a running generator then).
    struct Configuration
    {
        GeneratorWaveform::Parameters parameters;
        QList<QString> names;
        int type = Random;
        bool operator==(const Configuration &other) const;
    };
    // What setSettings(settings) would apply; settings must not be null.
    static Configuration configurationOf(VirtualDevicesSettings *settings);
    Configuration configuration() const;
    // As setSettings: pacing starts afresh.
    void applyConfiguration(const Configuration &configuration);
    // A running generator takes a new waveform (type, frequencies, amplitude, ECG values) from
    // its next tick on. The pacing, the channel names and the rate stay: no samples are lost,
    // so a recording or a recognition fed by it goes on. A configuration with other names or
    // another rate is not applied here (false): those need a restart of the device.
    bool retune(const Configuration &configuration);

    float amplitude() const { return m_parameters.amplitude; }
    float baseFrequency() const { return m_parameters.baseFrequency; }
    float frequencyIncrement() const { return m_parameters.frequencyIncrement; }
    float secondFrequency() const { return m_parameters.secondFrequency; }
    float modulationFrequency() const { return m_parameters.modulationFrequency; }
    float ecgBpm() const { return m_parameters.ecgBpm; }
    float ecgHrv() const { return m_parameters.ecgHrv; }
    int signalType() const { return m_signalType; }
    const GeneratorWaveform &waveform() const { return m_waveform; }

public slots:
    // open(), close(), start() and stop() are PacedVirtualDevice's: the generator is CONNECTED
    // from its start on, before its first block.
    QString deviceType() override { return deviceName; }

private:
    void deliver(int samples) override;

    GeneratorWaveform::Parameters m_parameters;
    int m_signalType = Random;
    GeneratorWaveform m_waveform;
};
