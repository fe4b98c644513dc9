#pragma once

// Helpers shared by the recognition tests: the reference fixtures made by
// data/make_reference.py, matrix comparisons and generated training features.

#include "recognition/cortexexception.h"
#include "recognition/matrixoperations.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>

#include <cmath>

namespace Fixtures {

inline QJsonDocument document(const QString &fileName)
{
    QFile file(QStringLiteral(ORVEX_TEST_DATA_DIR "/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll());
}

inline QJsonObject load(const QString &fileName)
{
    return document(fileName).object();
}

// The message of the CortexException that f throws; empty when it throws none.
template <typename F> QString cortexMessage(F f)
{
    try {
        f();
    } catch (const CortexException &e) {
        return e.getMessage();
    }
    return {};
}

inline QList<float> vector(const QJsonValue &value)
{
    QList<float> result;
    for (const QJsonValue &v : value.toArray())
        result.append(float(v.toDouble()));
    return result;
}

inline QList<int> ints(const QJsonValue &value)
{
    QList<int> result;
    for (const QJsonValue &v : value.toArray())
        result.append(v.toInt());
    return result;
}

inline FloatMatrix matrix(const QJsonValue &value)
{
    FloatMatrix result;
    for (const QJsonValue &row : value.toArray())
        result.append(vector(row));
    return result;
}

// Largest absolute difference; infinity when the shapes differ.
inline double maxDifference(const FloatMatrix &a, const FloatMatrix &b)
{
    if (a.size() != b.size())
        return INFINITY;
    double worst = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).size() != b.at(i).size())
            return INFINITY;
        for (qsizetype j = 0; j < a.at(i).size(); ++j)
            worst = std::max(worst, std::abs(double(a.at(i).at(j)) - double(b.at(i).at(j))));
    }
    return worst;
}

inline double maxDifference(const QList<float> &a, const QList<float> &b)
{
    return maxDifference(FloatMatrix {a}, FloatMatrix {b});
}

// Difference of two unit vectors up to their sign.
inline double directionDifference(const QList<float> &a, const QList<float> &b)
{
    double plus = 0;
    double minus = 0;
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
        plus = std::max(plus, std::abs(double(a.at(i)) - double(b.at(i))));
        minus = std::max(minus, std::abs(double(a.at(i)) + double(b.at(i))));
    }
    return a.size() == b.size() ? std::min(plus, minus) : INFINITY;
}

inline FloatMatrix identity(int n)
{
    FloatMatrix m(n, QList<float>(n, 0.0f));
    for (int i = 0; i < n; ++i)
        m[i][i] = 1;
    return m;
}

inline FloatMatrix multiply(const FloatMatrix &a, const FloatMatrix &b)
{
    FloatMatrix r;
    MatrixOperations::MatrixMultiply(a, b, r, true);
    return r;
}

// Spectrum-like training features of one window: `channels` blocks of `bins` positive
// amplitudes. Each state raises its own band of bins in every channel, with noise around it.
inline QList<float> stateFeatures(
    QRandomGenerator &random, int state, int channels, int bins, double separation = 1.0)
{
    QList<float> features;
    features.reserve(channels * bins);
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b < bins; ++b) {
            const bool raised = (b / 6) % 4 == state % 4;
            const double level = 1.0 + (raised ? separation : 0.0) + 0.1 * c;
            features.append(float(level * (0.6 + 0.8 * random.generateDouble())));
        }
    }
    return features;
}

} // namespace Fixtures
