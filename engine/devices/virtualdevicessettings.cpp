/*
 * Holds the virtual devices' settings as plain members behind one mutex. Every setter funnels into
 * setValue, which compares and stores under the lock, then releases it before emitting the
 * property's signal and calling changedProperty with the property name. Floats first pass through
 * setFloat, which clamps with the bounds kept in their FloatSetting. Each reset calls its setter
 * with the default, so a reset that changes nothing emits and reports nothing. Getters go through
 * read, which copies the member while holding the lock.
 */
#include "engine/devices/virtualdevicessettings.h"

#include <QMutexLocker>

// Must stay equal to the GeneratorChannelNamesDefault class info; both the constructor and the
// reset use this value.
const QString VirtualDevicesSettings::channelNamesDefault = QStringLiteral("O1,T3,Fp1,Fp2,T4,O2");

VirtualDevicesSettings::VirtualDevicesSettings(const QString &filepath, QObject *parent)
    : WkTSettings(filepath, true, parent, XML)
    , m_channelNames(channelNamesDefault)
{ }

// --- shared setter bodies -------------------------------------------------------------------

template <typename T>
void VirtualDevicesSettings::setValue(
    T &member, T value, void (VirtualDevicesSettings::*signal)(T), const QString &name)
{
    {
        // The inner scope releases the lock before the signal. QMutex is not recursive, so a
        // directly connected slot that calls a getter would otherwise block forever.
        QMutexLocker lock(&m_lock);
        // An unchanged value means no signal and no report. NaN never reaches this point from
        // setFloat, so float comparisons here are exact.
        if (value == member)
            return;
        member = value;
    }
    // The signal carries the value passed in, not a fresh read of the member.
    emit(this->*signal)(value);
    changedProperty(name);
}

template <typename T> T VirtualDevicesSettings::read(const T &member) const
{
    QMutexLocker lock(&m_lock);
    return member;
}

void VirtualDevicesSettings::setFloat(FloatSetting &setting, float value,
    void (VirtualDevicesSettings::*signal)(float), const QString &name)
{
    // Above the maximum -> maximum; then anything not above the minimum (NaN included) ->
    // minimum.
    float clamped = value > setting.maximum ? setting.maximum : value;
    // Examples for the bpm range 1 to 500: 600 becomes 500, -5 becomes 1, and NaN becomes 1
    // because both comparisons with NaN are false. A value equal to the minimum also takes this
    // branch and stays the same.
    if (!(clamped > setting.minimum))
        clamped = setting.minimum;
    setValue(setting.value, clamped, signal, name);
}

// --- IsEnabled and SignalType ---------------------------------------------------------------

void VirtualDevicesSettings::setIsEnabled(bool value)
{
    setValue(
        m_isEnabled, value, &VirtualDevicesSettings::changedIsEnabled, QStringLiteral("IsEnabled"));
}

bool VirtualDevicesSettings::getIsEnabled() const
{
    return read(m_isEnabled);
}

void VirtualDevicesSettings::resetIsEnabled()
{
    // false, the same default as the IsEnabledDefault class info.
    setIsEnabled(false);
}

void VirtualDevicesSettings::setSignalType(GeneratorVirtualDevice::GeneratorType value)
{
    setValue(m_signalType, value, &VirtualDevicesSettings::changedSignalType,
        QStringLiteral("SignalType"));
}

GeneratorVirtualDevice::GeneratorType VirtualDevicesSettings::getSignalType() const
{
    return read(m_signalType);
}

void VirtualDevicesSettings::resetSignalType()
{
    setSignalType(GeneratorVirtualDevice::Random);
}

// --- numbers --------------------------------------------------------------------------------

float VirtualDevicesSettings::getGeneratorECGbpm() const
{
    return read(m_ecgBpm.value);
}

void VirtualDevicesSettings::setGeneratorECGbpm(float value)
{
    setFloat(m_ecgBpm, value, &VirtualDevicesSettings::changedGeneratorECGbpm,
        QStringLiteral("GeneratorECGbpm"));
}

void VirtualDevicesSettings::resetGeneratorECGbpm()
{
    // Goes through the setter, so the default is clamped and compared like any other value.
    setGeneratorECGbpm(m_ecgBpm.defaultValue);
}

float VirtualDevicesSettings::getGeneratorECGHRV() const
{
    return read(m_ecgHrv.value);
}

void VirtualDevicesSettings::setGeneratorECGHRV(float value)
{
    setFloat(m_ecgHrv, value, &VirtualDevicesSettings::changedGeneratorECGHRV,
        QStringLiteral("GeneratorECGHRV"));
}

void VirtualDevicesSettings::resetGeneratorECGHRV()
{
    setGeneratorECGHRV(m_ecgHrv.defaultValue);
}

int VirtualDevicesSettings::getGeneratorSamplingRate() const
{
    return read(m_samplingRate);
}

void VirtualDevicesSettings::setGeneratorSamplingRate(int value)
{
    // The value is clamped into 125..1000 before the comparison: 2000 stores 1000, and 50 stores
    // 125.
    setValue(m_samplingRate, qMax(samplingRateMinimum, qMin(value, samplingRateMaximum)),
        &VirtualDevicesSettings::changedGeneratorSamplingRate,
        QStringLiteral("GeneratorSamplingRate"));
}

void VirtualDevicesSettings::resetGeneratorSamplingRate()
{
    setGeneratorSamplingRate(samplingRateDefault);
}

float VirtualDevicesSettings::getGeneratorBaseFrequency() const
{
    return read(m_baseFrequency.value);
}

void VirtualDevicesSettings::setGeneratorBaseFrequency(float value)
{
    setFloat(m_baseFrequency, value, &VirtualDevicesSettings::changedGeneratorBaseFrequency,
        QStringLiteral("GeneratorBaseFrequency"));
}

void VirtualDevicesSettings::resetGeneratorBaseFrequency()
{
    setGeneratorBaseFrequency(m_baseFrequency.defaultValue);
}

float VirtualDevicesSettings::getGeneratorSecondFrequency() const
{
    return read(m_secondFrequency.value);
}

void VirtualDevicesSettings::setGeneratorSecondFrequency(float value)
{
    setFloat(m_secondFrequency, value, &VirtualDevicesSettings::changedGeneratorSecondFrequency,
        QStringLiteral("GeneratorSecondFrequency"));
}

void VirtualDevicesSettings::resetGeneratorSecondFrequency()
{
    setGeneratorSecondFrequency(m_secondFrequency.defaultValue);
}

float VirtualDevicesSettings::getGeneratorAmplitude() const
{
    return read(m_amplitude.value);
}

void VirtualDevicesSettings::setGeneratorAmplitude(float value)
{
    setFloat(m_amplitude, value, &VirtualDevicesSettings::changedGeneratorAmplitude,
        QStringLiteral("GeneratorAmplitude"));
}

void VirtualDevicesSettings::resetGeneratorAmplitude()
{
    setGeneratorAmplitude(m_amplitude.defaultValue);
}

float VirtualDevicesSettings::getGeneratorFrequencyIncrement() const
{
    return read(m_frequencyIncrement.value);
}

void VirtualDevicesSettings::setGeneratorFrequencyIncrement(float value)
{
    setFloat(m_frequencyIncrement, value,
        &VirtualDevicesSettings::changedGeneratorFrequencyIncrement,
        QStringLiteral("GeneratorFrequencyIncrement"));
}

void VirtualDevicesSettings::resetGeneratorFrequencyIncrement()
{
    setGeneratorFrequencyIncrement(m_frequencyIncrement.defaultValue);
}

// --- texts ----------------------------------------------------------------------------------

void VirtualDevicesSettings::setGeneratorChannelNames(const QString &value)
{
    setValue(m_channelNames, value, &VirtualDevicesSettings::changedGeneratorChannelNames,
        QStringLiteral("GeneratorChannelNames"));
}

QString VirtualDevicesSettings::getGeneratorChannelNames() const
{
    return read(m_channelNames);
}

void VirtualDevicesSettings::resetGeneratorChannelNames()
{
    setGeneratorChannelNames(channelNamesDefault);
}

void VirtualDevicesSettings::setEDFPath(const QString &value)
{
    setValue(m_edfPath, value, &VirtualDevicesSettings::changedEDFPath, QStringLiteral("EDFPath"));
}

QString VirtualDevicesSettings::getEDFPath() const
{
    return read(m_edfPath);
}

void VirtualDevicesSettings::resetEDFPath()
{
    setEDFPath(QString());
}
