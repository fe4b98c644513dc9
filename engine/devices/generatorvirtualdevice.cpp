#include "engine/devices/generatorvirtualdevice.h"

#include "engine/devices/virtualdevicessettings.h"
#include "foundation/texthelper.h"

#include <QMetaType>

const QString GeneratorVirtualDevice::deviceName = QStringLiteral("GeneratorDevice");

GeneratorVirtualDevice::GeneratorVirtualDevice(QObject *parent)
    : PacedVirtualDevice(timerIntervalMs, parent)
{
    // The settings property of this type is read and written by the name "GeneratorType".
    static const int registered = qRegisterMetaType<GeneratorType>("GeneratorType");
    Q_UNUSED(registered)

    m_name = deviceName;
}

GeneratorVirtualDevice::~GeneratorVirtualDevice() = default;

void GeneratorVirtualDevice::setFrequency(float rate)
{
    m_samplingRate = rate;
    m_parameters.samplingRate = rate;
    m_pacer.setRate(rate);
}

void GeneratorVirtualDevice::setChannelNames(const QList<QString> &names)
{
    m_channelNames = names;
    m_channelCount = int(names.size());
}

void GeneratorVirtualDevice::setSettings(float rate, float baseFrequency, float frequencyIncrement,
    float amplitude, const QList<QString> &names, int type, float secondValue)
{
    setFrequency(rate);
    m_parameters.baseFrequency = baseFrequency;
    m_parameters.frequencyIncrement = frequencyIncrement;
    m_parameters.amplitude = amplitude;
    setChannelNames(names);
    m_parameters.secondFrequency = type == DoubleSine ? secondValue : 0.0f;
    m_parameters.modulationFrequency = type == ModulatedSine ? secondValue : 0.0f;
    m_pacer.restart();
    m_signalType = type;
}

void GeneratorVirtualDevice::setSettings(VirtualDevicesSettings *settings)
{
    if (!settings)
        return;
    setSettings(float(settings->getGeneratorSamplingRate()), settings->getGeneratorBaseFrequency(),
        settings->getGeneratorFrequencyIncrement(), settings->getGeneratorAmplitude(),
        TextHelper::splitAndTrim(settings->getGeneratorChannelNames(), QStringLiteral(",")),
        int(settings->getSignalType()), settings->getGeneratorSecondFrequency());
    m_parameters.ecgBpm = settings->getGeneratorECGbpm();
    m_parameters.ecgHrv = settings->getGeneratorECGHRV();
}

void GeneratorVirtualDevice::deliver(int samples)
{
    const QList<QList<float>> block
        = m_waveform.make(m_signalType, m_parameters, m_channelCount, samples);
    if (!block.isEmpty())
        emitSample(block);
}
