#pragma once

#include "engine/devices/generatorvirtualdevice.h"
#include "foundation/wktsettings.h"

#include <QMutex>
#include <QString>

// The settings of the two virtual devices, saved as "VirtualDevices.xml": whether they are
// offered, the generator's waveform and parameters, and the file the EDF player plays. Every
// setter clamps numbers into their range (NaN becomes the minimum), does nothing when the value
// is unchanged, and otherwise stores it, emits its change signal and saves the file at once.
//
// Threads: the object lives on the GUI thread, where all setters, resets, reload and save run.
// The getters may also be called from engine threads (after a queued propertyChanged): one lock
// guards the stored values, so such a read never sees a value half written.
class VirtualDevicesSettings : public WkTSettings
{
    Q_OBJECT

    Q_CLASSINFO("IsEnabledNotVisible", "true")
    Q_CLASSINFO("IsEnabledEditable", "true")
    Q_CLASSINFO("IsEnabledDefault", "false")
    Q_PROPERTY(bool IsEnabled READ getIsEnabled WRITE setIsEnabled RESET resetIsEnabled NOTIFY
            changedIsEnabled)

    Q_CLASSINFO("SignalTypeCategory", "VirtualDevices")
    Q_CLASSINFO("SignalTypeEditable", "true")
    Q_CLASSINFO("SignalTypeDefault", "GeneratorVirtualDevice::GeneratorType::Random")
    Q_PROPERTY(GeneratorVirtualDevice::GeneratorType SignalType READ getSignalType WRITE
            setSignalType RESET resetSignalType NOTIFY changedSignalType)

    Q_CLASSINFO("GeneratorECGbpmSuffix", "bpm")
    Q_CLASSINFO("GeneratorECGbpmCategory", "VirtualDevices")
    Q_CLASSINFO("GeneratorECGbpmPrecision", "1")
    Q_CLASSINFO("GeneratorECGbpmVisibleBound", "SignalType:ECG")
    Q_CLASSINFO("GeneratorECGbpmEditable", "true")
    Q_CLASSINFO("GeneratorECGbpmDefault", "60.0f")
    Q_CLASSINFO("GeneratorECGbpmMinimum", "1.0f")
    Q_CLASSINFO("GeneratorECGbpmMaximum", "500.0f")
    Q_CLASSINFO("GeneratorECGbpmStep", "0.1f")
    Q_PROPERTY(float GeneratorECGbpm READ getGeneratorECGbpm WRITE setGeneratorECGbpm RESET
            resetGeneratorECGbpm NOTIFY changedGeneratorECGbpm)

    Q_CLASSINFO("GeneratorECGHRVCategory", "VirtualDevices")
    Q_CLASSINFO("GeneratorECGHRVPrecision", "1")
    Q_CLASSINFO("GeneratorECGHRVVisibleBound", "SignalType:ECG")
    Q_CLASSINFO("GeneratorECGHRVEditable", "true")
    Q_CLASSINFO("GeneratorECGHRVDefault", "0.1f")
    Q_CLASSINFO("GeneratorECGHRVMinimum", "0.0f")
    Q_CLASSINFO("GeneratorECGHRVMaximum", "2.0f")
    Q_CLASSINFO("GeneratorECGHRVStep", "0.01f")
    Q_PROPERTY(float GeneratorECGHRV READ getGeneratorECGHRV WRITE setGeneratorECGHRV RESET
            resetGeneratorECGHRV NOTIFY changedGeneratorECGHRV)

    Q_CLASSINFO("GeneratorSamplingRateSuffix", "Hz")
    Q_CLASSINFO("GeneratorSamplingRateCategory", "VirtualDevices")
    Q_CLASSINFO("GeneratorSamplingRateEditable", "true")
    Q_CLASSINFO("GeneratorSamplingRateDefault", "125")
    Q_CLASSINFO("GeneratorSamplingRateMinimum", "125")
    Q_CLASSINFO("GeneratorSamplingRateMaximum", "1000")
    Q_CLASSINFO("GeneratorSamplingRateStep", "1")
    Q_PROPERTY(
        int GeneratorSamplingRate READ getGeneratorSamplingRate WRITE setGeneratorSamplingRate RESET
            resetGeneratorSamplingRate NOTIFY changedGeneratorSamplingRate)

    Q_CLASSINFO("GeneratorBaseFrequencySuffix", "Hz")
    Q_CLASSINFO("GeneratorBaseFrequencyCategory", "VirtualDevices")
    Q_CLASSINFO("GeneratorBaseFrequencyPrecision", "1")
    Q_CLASSINFO("GeneratorBaseFrequencyVisibleBound", "SignalType:!Random&&!ECG")
    Q_CLASSINFO("GeneratorBaseFrequencyEditable", "true")
    Q_CLASSINFO("GeneratorBaseFrequencyDefault", "10.0f")
    Q_CLASSINFO("GeneratorBaseFrequencyMinimum", "0.0f")
    Q_CLASSINFO("GeneratorBaseFrequencyMaximum", "100.0f")
    Q_CLASSINFO("GeneratorBaseFrequencyStep", "0.1f")
    Q_PROPERTY(
        float GeneratorBaseFrequency READ getGeneratorBaseFrequency WRITE setGeneratorBaseFrequency
            RESET resetGeneratorBaseFrequency NOTIFY changedGeneratorBaseFrequency)

    Q_CLASSINFO("GeneratorSecondFrequencySuffix", "Hz")
    Q_CLASSINFO("GeneratorSecondFrequencyCategory", "VirtualDevices")
    Q_CLASSINFO("GeneratorSecondFrequencyVisibleBound", "SignalType:DoubleSine|ModulatedSine")
    Q_CLASSINFO("GeneratorSecondFrequencyPrecision", "1")
    Q_CLASSINFO("GeneratorSecondFrequencyEditable", "true")
    Q_CLASSINFO("GeneratorSecondFrequencyDefault", "2.0f")
    Q_CLASSINFO("GeneratorSecondFrequencyMinimum", "0.0f")
    Q_CLASSINFO("GeneratorSecondFrequencyMaximum", "100.0f")
    Q_CLASSINFO("GeneratorSecondFrequencyStep", "0.1f")
    Q_PROPERTY(float GeneratorSecondFrequency READ getGeneratorSecondFrequency WRITE
            setGeneratorSecondFrequency RESET resetGeneratorSecondFrequency NOTIFY
                changedGeneratorSecondFrequency)

    Q_CLASSINFO("GeneratorAmplitudeSuffix", "!-µV")
    Q_CLASSINFO("GeneratorAmplitudePrefix", "!-±")
    Q_CLASSINFO("GeneratorAmplitudeCategory", "VirtualDevices")
    Q_CLASSINFO("GeneratorAmplitudePrecision", "1")
    Q_CLASSINFO("GeneratorAmplitudeEditable", "true")
    Q_CLASSINFO("GeneratorAmplitudeDefault", "250.0f")
    Q_CLASSINFO("GeneratorAmplitudeMinimum", "1.0f")
    Q_CLASSINFO("GeneratorAmplitudeMaximum", "10000.0f")
    Q_CLASSINFO("GeneratorAmplitudeStep", "0.1f")
    Q_PROPERTY(float GeneratorAmplitude READ getGeneratorAmplitude WRITE setGeneratorAmplitude RESET
            resetGeneratorAmplitude NOTIFY changedGeneratorAmplitude)

    Q_CLASSINFO("GeneratorFrequencyIncrementSuffix", "Hz")
    Q_CLASSINFO("GeneratorFrequencyIncrementCategory", "VirtualDevices")
    Q_CLASSINFO("GeneratorFrequencyIncrementVisibleBound", "SignalType:!Random&&!ECG")
    Q_CLASSINFO("GeneratorFrequencyIncrementPrecision", "1")
    Q_CLASSINFO("GeneratorFrequencyIncrementEditable", "true")
    Q_CLASSINFO("GeneratorFrequencyIncrementDefault", "0.0f")
    Q_CLASSINFO("GeneratorFrequencyIncrementMinimum", "0.0f")
    Q_CLASSINFO("GeneratorFrequencyIncrementMaximum", "100.0f")
    Q_CLASSINFO("GeneratorFrequencyIncrementStep", "0.1f")
    Q_PROPERTY(float GeneratorFrequencyIncrement READ getGeneratorFrequencyIncrement WRITE
            setGeneratorFrequencyIncrement RESET resetGeneratorFrequencyIncrement NOTIFY
                changedGeneratorFrequencyIncrement)

    Q_CLASSINFO("GeneratorChannelNamesCategory", "VirtualDevices")
    Q_CLASSINFO("GeneratorChannelNamesEditable", "true")
    Q_CLASSINFO("GeneratorChannelNamesDefault", "\"O1,T3,Fp1,Fp2,T4,O2\"")
    Q_PROPERTY(
        QString GeneratorChannelNames READ getGeneratorChannelNames WRITE setGeneratorChannelNames
            RESET resetGeneratorChannelNames NOTIFY changedGeneratorChannelNames)

    Q_CLASSINFO("EDFPathCategory", "VirtualDevices")
    Q_CLASSINFO("EDFPathSpecialType", "PickFile:*.edf *.bdf")
    Q_CLASSINFO("EDFPathEditable", "true")
    Q_CLASSINFO("EDFPathDefault", "\"\"")
    Q_PROPERTY(
        QString EDFPath READ getEDFPath WRITE setEDFPath RESET resetEDFPath NOTIFY changedEDFPath)

public:
    // Auto-save on, XML. Does not read the file: the owner calls reload().
    explicit VirtualDevicesSettings(const QString &filepath, QObject *parent = nullptr);

    Q_INVOKABLE void setIsEnabled(bool value);
    Q_INVOKABLE bool getIsEnabled() const;
    Q_INVOKABLE void resetIsEnabled();
    // Any number is stored as it comes; the generator makes nothing for an unknown type.
    Q_INVOKABLE void setSignalType(GeneratorVirtualDevice::GeneratorType value);
    Q_INVOKABLE GeneratorVirtualDevice::GeneratorType getSignalType() const;
    Q_INVOKABLE void resetSignalType();
    Q_INVOKABLE float getGeneratorECGbpm() const;
    Q_INVOKABLE void setGeneratorECGbpm(float value); // beats per minute, 1 to 500
    Q_INVOKABLE void resetGeneratorECGbpm();
    Q_INVOKABLE float getGeneratorECGHRV() const;
    Q_INVOKABLE void setGeneratorECGHRV(float value); // 0 to 2
    Q_INVOKABLE void resetGeneratorECGHRV();
    Q_INVOKABLE int getGeneratorSamplingRate() const;
    Q_INVOKABLE void setGeneratorSamplingRate(int value); // Hz, 125 to 1000
    Q_INVOKABLE void resetGeneratorSamplingRate();
    Q_INVOKABLE float getGeneratorBaseFrequency() const;
    Q_INVOKABLE void setGeneratorBaseFrequency(float value); // Hz, 0 to 100
    Q_INVOKABLE void resetGeneratorBaseFrequency();
    Q_INVOKABLE float getGeneratorSecondFrequency() const;
    Q_INVOKABLE void setGeneratorSecondFrequency(float value); // Hz, 0 to 100
    Q_INVOKABLE void resetGeneratorSecondFrequency();
    Q_INVOKABLE float getGeneratorAmplitude() const;
    Q_INVOKABLE void setGeneratorAmplitude(float value); // µV, 1 to 10000
    Q_INVOKABLE void resetGeneratorAmplitude();
    Q_INVOKABLE float getGeneratorFrequencyIncrement() const;
    Q_INVOKABLE void setGeneratorFrequencyIncrement(float value); // Hz, 0 to 100
    Q_INVOKABLE void resetGeneratorFrequencyIncrement();
    // Names separated by commas; blanks around names and empty names do not count.
    Q_INVOKABLE void setGeneratorChannelNames(const QString &value);
    Q_INVOKABLE QString getGeneratorChannelNames() const;
    Q_INVOKABLE void resetGeneratorChannelNames();
    // Any text; the player checks the file when it loads it.
    Q_INVOKABLE void setEDFPath(const QString &value);
    Q_INVOKABLE QString getEDFPath() const;
    Q_INVOKABLE void resetEDFPath();

signals:
    void changedIsEnabled(bool value);
    void changedSignalType(GeneratorVirtualDevice::GeneratorType value);
    void changedGeneratorECGbpm(float value);
    void changedGeneratorECGHRV(float value);
    void changedGeneratorSamplingRate(int value);
    void changedGeneratorBaseFrequency(float value);
    void changedGeneratorSecondFrequency(float value);
    void changedGeneratorAmplitude(float value);
    void changedGeneratorFrequencyIncrement(float value);
    void changedGeneratorChannelNames(QString value);
    void changedEDFPath(QString value);

private:
    struct FloatSetting
    {
        float value;
        float defaultValue;
        float minimum;
        float maximum;
    };

    // Every setter ends here: an unchanged value does nothing; a new one is stored under the lock,
    // then its signal is emitted and the property reported changed (which saves).
    template <typename T>
    void setValue(
        T &member, T value, void (VirtualDevicesSettings::*signal)(T), const QString &name);
    template <typename T> T read(const T &member) const;
    void setFloat(FloatSetting &setting, float value, void (VirtualDevicesSettings::*signal)(float),
        const QString &name);

    mutable QMutex m_lock; // guards every value below; never held while signalling or saving
    bool m_isEnabled = false;
    GeneratorVirtualDevice::GeneratorType m_signalType = GeneratorVirtualDevice::Random;
    FloatSetting m_ecgBpm {60.0f, 60.0f, 1.0f, 500.0f};
    FloatSetting m_ecgHrv {0.1f, 0.1f, 0.0f, 2.0f};
    int m_samplingRate = 125;
    static constexpr int samplingRateDefault = 125;
    static constexpr int samplingRateMinimum = 125;
    static constexpr int samplingRateMaximum = 1000;
    FloatSetting m_baseFrequency {10.0f, 10.0f, 0.0f, 100.0f};
    FloatSetting m_secondFrequency {2.0f, 2.0f, 0.0f, 100.0f};
    FloatSetting m_amplitude {250.0f, 250.0f, 1.0f, 10000.0f};
    FloatSetting m_frequencyIncrement {0.0f, 0.0f, 0.0f, 100.0f};
    QString m_channelNames;
    QString m_edfPath;
    static const QString channelNamesDefault;
};
