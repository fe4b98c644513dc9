/*
 * Keeps a generator's settings in GeneratorWaveform::Parameters and passes them, with the type and
 * channel count, to its waveform on each paced tick. setSettings(...) and applyConfiguration()
 * replace everything and restart the pacing. retune() swaps only the waveform, and only when names
 * and rate match. configurationOf() reads the same fields from the settings object, so a caller
 * can compare them with configuration() before choosing between the two.
 */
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
    // The rate lives in three places (the device's field, the waveform parameters and the pacer),
    // and this setter is what keeps them in step.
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
    // secondValue goes to one field by type and the other field is zeroed: DoubleSine with 12 sets
    // secondFrequency 12 and modulation 0, and every other type zeroes both.
    m_parameters.secondFrequency = type == DoubleSine ? secondValue : 0.0f;
    m_parameters.modulationFrequency = type == ModulatedSine ? secondValue : 0.0f;
    // Pacing restarts here; this overload leaves ecgBpm and ecgHrv alone, and applyConfiguration()
    // sets them afterwards.
    m_pacer.restart();
    m_signalType = type;
}

void GeneratorVirtualDevice::setSettings(VirtualDevicesSettings *settings)
{
    if (settings)
        applyConfiguration(configurationOf(settings));
}

bool GeneratorVirtualDevice::Configuration::operator==(const Configuration &other) const
{
    const GeneratorWaveform::Parameters &a = parameters;
    const GeneratorWaveform::Parameters &b = other.parameters;
    return a.samplingRate == b.samplingRate && a.baseFrequency == b.baseFrequency
        && a.frequencyIncrement == b.frequencyIncrement && a.amplitude == b.amplitude
        && a.secondFrequency == b.secondFrequency && a.modulationFrequency == b.modulationFrequency
        && a.ecgBpm == b.ecgBpm && a.ecgHrv == b.ecgHrv && names == other.names
        && type == other.type;
}

GeneratorVirtualDevice::Configuration GeneratorVirtualDevice::configurationOf(
    VirtualDevicesSettings *settings)
{
    Configuration next;
    // Any stored number is kept as the type; make() produces nothing for a value outside the
    // enumerators.
    next.type = int(settings->getSignalType());
    next.names
        = TextHelper::splitAndTrim(settings->getGeneratorChannelNames(), QStringLiteral(","));
    GeneratorWaveform::Parameters &p = next.parameters;
    p.samplingRate = float(settings->getGeneratorSamplingRate());
    p.baseFrequency = settings->getGeneratorBaseFrequency();
    p.frequencyIncrement = settings->getGeneratorFrequencyIncrement();
    p.amplitude = settings->getGeneratorAmplitude();
    const float second = settings->getGeneratorSecondFrequency();
    p.secondFrequency = next.type == DoubleSine ? second : 0.0f;
    p.modulationFrequency = next.type == ModulatedSine ? second : 0.0f;
    p.ecgBpm = settings->getGeneratorECGbpm();
    p.ecgHrv = settings->getGeneratorECGHRV();
    return next;
}

GeneratorVirtualDevice::Configuration GeneratorVirtualDevice::configuration() const
{
    return {m_parameters, m_channelNames, m_signalType};
}

void GeneratorVirtualDevice::applyConfiguration(const Configuration &configuration)
{
    const GeneratorWaveform::Parameters &p = configuration.parameters;
    setSettings(p.samplingRate, p.baseFrequency, p.frequencyIncrement, p.amplitude,
        configuration.names, configuration.type,
        configuration.type == DoubleSine ? p.secondFrequency : p.modulationFrequency);
    m_parameters.ecgBpm = p.ecgBpm;
    m_parameters.ecgHrv = p.ecgHrv;
}

bool GeneratorVirtualDevice::retune(const Configuration &configuration)
{
    const GeneratorWaveform::Parameters &p = configuration.parameters;
    // A rejected configuration changes nothing.
    if (configuration.names != m_channelNames || p.samplingRate != m_parameters.samplingRate)
        return false;
    // The whole parameter set is replaced, ECG values included; the pacer is not restarted, so the
    // next tick delivers as usual.
    m_parameters = p;
    m_signalType = configuration.type;
    return true;
}

void GeneratorVirtualDevice::deliver(int samples)
{
    const QList<QList<float>> block
        = m_waveform.make(m_signalType, m_parameters, m_channelCount, samples);
    if (!block.isEmpty())
        emitSample(block);
}
