#pragma once

#include <QList>
#include <QObject>

// Filters one list of samples through a fresh chain: a notch at bandStop (1 Hz wide), then a
// 4th-order Butterworth low-pass at lowPass and high-pass at highPass; a frequency of 0 leaves
// its filter out. Every call starts from rest. Any thread.
class DataFilterTool : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // samplingRate in Hz, frequencies in Hz. Returns the filtered copy (a plain copy without
    // filters); data is not changed.
    static QList<float> process(const QList<float> &data, double samplingRate, float lowPass,
        float highPass, float bandStop);
};
