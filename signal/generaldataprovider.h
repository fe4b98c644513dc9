#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

// An offline multichannel data source (a recorded file): sampling rate, duration, channel
// names and types, sample ranges of one or all channels and time markers. Samples in uV.
// A provider is used by one thread at a time.
class GeneralDataProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    virtual bool isValid() = 0;
    virtual float getSamplingRate() = 0; // Hz
    virtual float getDurationSeconds() = 0;
    virtual int getDurationSamples() = 0;
    virtual int getChannelCount() = 0;
    virtual QList<QString> getChannelNames() = 0;
    virtual QList<QString> getChannelTypes() = 0;
    // The samples from second from up to second to (to <= 0: to the end), by the sample
    // numbers fs * from and fs * to, truncated.
    virtual QList<float> getSingleChannelDataSeconds(unsigned channel, double from, double to);
    virtual QList<QList<float>> getDataSeconds(double from, double to);
    // The samples from start up to, not including, end (end < 0: to the end of the data).
    virtual QList<float> getSingleChannelDataSamples(unsigned channel, unsigned start, int end) = 0;
    // One list per channel, in channel order.
    virtual QList<QList<float>> getDataSamples(unsigned start, int end);
    // Onset in seconds to text.
    virtual QMap<double, QString> getMarkers() = 0;
};
