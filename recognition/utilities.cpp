/*
 * Small statistics helpers over float lists, plus column-wise z-scoring of a feature matrix; all
 * arithmetic is done in float.
 */
#include "recognition/utilities.h"

#include "recognition/recognitionlog.h"

#include <algorithm>
#include <cmath>
#include <limits>

float utilities::mean(const QList<float> &values)
{
    float total = 0;
    for (float value : values)
        total += value;
    return total / float(values.size());
}

float utilities::median(QList<float> &values)
{
    // The caller's list is left sorted; e.g. {3, 1, 2, 4} becomes {1, 2, 3, 4} with median (2 + 3)
    // / 2 = 2.5.
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    if (n == 0)
        return std::numeric_limits<float>::quiet_NaN();
    if (n % 2 == 1)
        return values.at(n / 2);
    return (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

float utilities::stdDev(const QList<float> &values)
{
    const float average = mean(values);
    float squares = 0;
    for (float value : values)
        squares += (value - average) * (value - average);
    return std::sqrt(squares / float(values.size() - 1));
}

void utilities::subtract(QList<float> &values, float x)
{
    for (float &value : values)
        value -= x;
}

int utilities::sum(const QList<int> &values)
{
    int total = 0;
    for (int value : values)
        total += value;
    return total;
}

float utilities::eucDist(const QList<float> &a, const QList<float> &b)
{
    // Checked before the loop, which indexes b by a's positions.
    if (a.size() != b.size()) {
        qCDebug(lcRecognition).noquote() << "ERROR! Wrong dimensions in eucDist";
        return std::numeric_limits<float>::quiet_NaN();
    }
    float total = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const float difference = a.at(i) - b.at(i);
        total += difference * difference;
    }
    return std::sqrt(total);
}

FloatMatrix utilities::zScore(
    const FloatMatrix &x, QList<float> &means, QList<float> &stds, float artefactThreshold)
{
    if (x.isEmpty())
        return {};
    const qsizetype n = x.size();
    const qsizetype d = x.first().size();
    qCDebug(lcRecognition).noquote() << QStringLiteral("nFeat %1").arg(d);
    // The output lists are resized to the first row's length and overwritten column by column.
    means.resize(d);
    stds.resize(d);
    for (qsizetype j = 0; j < d; ++j) {
        float total = 0;
        for (qsizetype r = 0; r < n; ++r)
            total += x.at(r).at(j);
        means[j] = total / float(n);
        float squares = 0;
        for (qsizetype r = 0; r < n; ++r) {
            const float deviation = x.at(r).at(j) - means.at(j);
            squares += deviation * deviation;
        }
        stds[j] = std::sqrt(squares / float(n - 1));
    }

    FloatMatrix z(n, QList<float>(d));
    int artefacts = 0;
    for (qsizetype r = 0; r < n; ++r) {
        for (qsizetype j = 0; j < d; ++j) {
            float value = (x.at(r).at(j) - means.at(j)) / stds.at(j);
            // Only values above the threshold count as artefacts; values far below the mean are
            // kept as they are. The replacement is in X's units, not a z value: a column with mean
            // 10 puts 10 into Z.
            if (artefactThreshold > 0 && value > artefactThreshold) {
                value = means.at(j);
                ++artefacts;
            }
            z[r][j] = value;
        }
    }
    if (artefactThreshold > 0)
        qCDebug(lcRecognition).noquote() << QStringLiteral("Found %1 artifacts").arg(artefacts);
    return z;
}
