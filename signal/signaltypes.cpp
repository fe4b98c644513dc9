/*
 * Out-of-line members of the value records: DeviceInfo's conversion to a JSON object for the API,
 * and constructors that move their text and list arguments into the fields. Only RhythmRef derives
 * one field from another.
 */
#include "signal/signaltypes.h"

#include <QJsonArray>

QJsonObject DeviceInfo::toJson() const
{
    QJsonArray modes;
    for (auto it = channelModes.cbegin(); it != channelModes.cend(); ++it) {
        // Each mode becomes one object; the float rate is widened to double for the JSON value.
        modes.append(QJsonObject {
            {QStringLiteral("channels"), it.key()},
            {QStringLiteral("frequency"), double(it.value())},
        });
    }
    QJsonObject object;
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("serialNumber"), serialNumber);
    object.insert(QStringLiteral("model"), model);
    object.insert(QStringLiteral("preferredChannelCount"), preferredChannelCount);
    object.insert(QStringLiteral("maxChannels"), maxChannels);
    object.insert(QStringLiteral("battery"), battery);
    object.insert(QStringLiteral("channelModes"), modes);
    return object;
}

MontageChannel::MontageChannel(QString name, int sourceIndex, int referenceIndex, double lpf,
    double hpf, double bsf, double scale, double visualScale, double offset)
    : sourceIndex(sourceIndex)
    , referenceIndex(referenceIndex)
    , lpf(lpf)
    , hpf(hpf)
    , bsf(bsf)
    , scale(scale)
    , visualScale(visualScale)
    , offset(offset)
    , name(std::move(name))
{ }

TimestampedData::TimestampedData(qint64 time, QList<QList<float>> data)
    : time(time)
    , data(std::move(data))
{ }

SpectrumRhythm::SpectrumRhythm(QString name, float low, float high)
    : name(std::move(name))
    , low(low)
    , high(high)
{ }

// color is built from this->colorText, not the parameter: colorText is declared before color, so
// it is already filled, while the parameter has been moved from.
RhythmRef::RhythmRef(QString name, QString symbol, float low, float high, QString colorText)
    : name(std::move(name))
    , symbol(std::move(symbol))
    , colorText(std::move(colorText))
    , color(QColor::fromString(this->colorText))
    , low(low)
    , high(high)
{ }
