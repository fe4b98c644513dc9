#include "engine/devices/virtualdevicessettings.h"

#include <QMutexLocker>

const QString VirtualDevicesSettings::channelNamesDefault = QStringLiteral("O1,T3,Fp1,Fp2,T4,O2");

VirtualDevicesSettings::VirtualDevicesSettings(const QString &filepath, QObject *parent)
    : WkTSettings(filepath, true, parent, XML)
    , m_channelNames(channelNamesDefault)
{ }

// --- shared setter bodies -------------------------------------------------------------------

void VirtualDevicesSettings::setFloat(FloatSetting &setting, float value,
    void (VirtualDevicesSettings::*signal)(float), const QString &name)
{
    // Above the maximum -> maximum; then anything not above the minimum (NaN included) ->
    // minimum.
    float clamped = value > setting.maximum ? setting.maximum : value;
    if (!(clamped > setting.minimum))
        clamped = setting.minimum;
    {
        QMutexLocker lock(&m_lock);
        if (clamped == setting.value)
            return;
        setting.value = clamped;
    }
    emit(this->*signal)(clamped);
    changedProperty(name);
}

float VirtualDevicesSettings::readFloat(const FloatSetting &setting) const
{
    QMutexLocker lock(&m_lock);
    return setting.value;
}

void VirtualDevicesSettings::setText(QString &member, const QString &value,
    void (VirtualDevicesSettings::*signal)(QString), const QString &name)
{
    {
        QMutexLocker lock(&m_lock);
        if (value == member)
            return;
        member = value;
    }
    emit(this->*signal)(value);
    changedProperty(name);
}

// --- IsEnabled and SignalType ---------------------------------------------------------------

void VirtualDevicesSettings::setIsEnabled(bool value)
{
    {
        QMutexLocker lock(&m_lock);
        if (value == m_isEnabled)
            return;
        m_isEnabled = value;
    }
    emit changedIsEnabled(value);
    changedProperty(QStringLiteral("IsEnabled"));
}

bool VirtualDevicesSettings::getIsEnabled() const
{
    QMutexLocker lock(&m_lock);
    return m_isEnabled;
}

void VirtualDevicesSettings::resetIsEnabled()
{
    setIsEnabled(false);
}

void VirtualDevicesSettings::setSignalType(GeneratorVirtualDevice::GeneratorType value)
{
    {
        QMutexLocker lock(&m_lock);
        if (value == m_signalType)
            return;
        m_signalType = value;
    }
    emit changedSignalType(value);
    changedProperty(QStringLiteral("SignalType"));
}

GeneratorVirtualDevice::GeneratorType VirtualDevicesSettings::getSignalType() const
{
    QMutexLocker lock(&m_lock);
    return m_signalType;
}

void VirtualDevicesSettings::resetSignalType()
{
    setSignalType(GeneratorVirtualDevice::Random);
}

// --- numbers --------------------------------------------------------------------------------

float VirtualDevicesSettings::getGeneratorECGbpm() const
{
    return readFloat(m_ecgBpm);
}

void VirtualDevicesSettings::setGeneratorECGbpm(float value)
{
    setFloat(m_ecgBpm, value, &VirtualDevicesSettings::changedGeneratorECGbpm,
        QStringLiteral("GeneratorECGbpm"));
}

void VirtualDevicesSettings::resetGeneratorECGbpm()
{
    setGeneratorECGbpm(m_ecgBpm.defaultValue);
}

float VirtualDevicesSettings::getGeneratorECGHRV() const
{
    return readFloat(m_ecgHrv);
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
    QMutexLocker lock(&m_lock);
    return m_samplingRate;
}

void VirtualDevicesSettings::setGeneratorSamplingRate(int value)
{
    const int clamped = qMax(samplingRateMinimum, qMin(value, samplingRateMaximum));
    {
        QMutexLocker lock(&m_lock);
        if (clamped == m_samplingRate)
            return;
        m_samplingRate = clamped;
    }
    emit changedGeneratorSamplingRate(clamped);
    changedProperty(QStringLiteral("GeneratorSamplingRate"));
}

void VirtualDevicesSettings::resetGeneratorSamplingRate()
{
    setGeneratorSamplingRate(samplingRateDefault);
}

float VirtualDevicesSettings::getGeneratorBaseFrequency() const
{
    return readFloat(m_baseFrequency);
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
    return readFloat(m_secondFrequency);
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
    return readFloat(m_amplitude);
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
    return readFloat(m_frequencyIncrement);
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
    setText(m_channelNames, value, &VirtualDevicesSettings::changedGeneratorChannelNames,
        QStringLiteral("GeneratorChannelNames"));
}

QString VirtualDevicesSettings::getGeneratorChannelNames() const
{
    QMutexLocker lock(&m_lock);
    return m_channelNames;
}

void VirtualDevicesSettings::resetGeneratorChannelNames()
{
    setGeneratorChannelNames(channelNamesDefault);
}

void VirtualDevicesSettings::setEDFPath(const QString &value)
{
    setText(m_edfPath, value, &VirtualDevicesSettings::changedEDFPath, QStringLiteral("EDFPath"));
}

QString VirtualDevicesSettings::getEDFPath() const
{
    QMutexLocker lock(&m_lock);
    return m_edfPath;
}

void VirtualDevicesSettings::resetEDFPath()
{
    setEDFPath(QString());
}
