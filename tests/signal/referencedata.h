#pragma once

// Helpers shared by the signal tests: the reference fixtures made by data/make_reference.py and
// the measurement of a filter's frequency response from its impulse response.

#include "signal/abstractfilter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>

#include <cmath>
#include <complex>
#include <numbers>

namespace ReferenceData {

inline QJsonObject load(const QString &fileName)
{
    QFile file(QStringLiteral(ORVEX_TEST_DATA_DIR "/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QList<double> doubles(const QJsonValue &value)
{
    QList<double> result;
    const QJsonArray array = value.toArray();
    result.reserve(array.size());
    for (const QJsonValue &v : array)
        result.append(v.toDouble());
    return result;
}

inline QList<float> floats(const QJsonValue &value)
{
    QList<float> result;
    const QJsonArray array = value.toArray();
    result.reserve(array.size());
    for (const QJsonValue &v : array)
        result.append(float(v.toDouble()));
    return result;
}

// The filter's response to a unit impulse, length samples long, from rest.
inline QList<float> impulseResponse(AbstractFilter &filter, int length)
{
    QList<float> data(length, 0.0f);
    data[0] = 1;
    filter.Reset();
    filter.Process(&data, length);
    return data;
}

// H(f) = sum h[n] e^(-2 pi i f n / fs), evaluated in double precision.
inline std::complex<double> responseAt(const QList<float> &impulse, double f, double fs)
{
    std::complex<double> sum = 0;
    const double w = -2 * std::numbers::pi * f / fs;
    const std::complex<double> rotation = std::polar(1.0, w);
    std::complex<double> phasor = 1;
    for (qsizetype n = 0; n < impulse.size(); ++n) {
        // The running product is renewed now and then so its rounding cannot build up.
        if (n % 1024 == 0)
            phasor = std::polar(1.0, w * double(n));
        sum += double(impulse.at(n)) * phasor;
        phasor *= rotation;
    }
    return sum;
}

// A reproducible test signal: a DC offset, two sines and noise.
inline QList<float> testSignal(int length, quint32 seed = 1)
{
    QRandomGenerator random(seed);
    QList<float> data(length);
    for (int i = 0; i < length; ++i) {
        data[i] = float(200 + 30 * std::sin(0.21 * i) + 12 * std::sin(1.9 * i)
            + 8 * (random.generateDouble() - 0.5));
    }
    return data;
}

} // namespace ReferenceData
