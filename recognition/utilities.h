#pragma once

#include "recognition/matrixoperations.h"

#include <QList>

// Vector statistics, Euclidean distance and feature standardisation of the recogniser.
// Stateless; any thread. Divisions are not guarded: the spread of one value or of a constant
// feature gives infinities or NaN, which the callers pass on.
class utilities
{
public:
    // Sum divided by count (NaN for an empty list).
    static float mean(const QList<float> &values);
    // Sorts the list itself ascending; the middle value, or the mean of the two middle values
    // for an even count; NaN for an empty list.
    static float median(QList<float> &values);
    // Sample standard deviation (divided by count - 1).
    static float stdDev(const QList<float> &values);
    // Subtracts x from every value in place.
    static void subtract(QList<float> &values, float x);
    static int sum(const QList<int> &values);
    // Euclidean distance. Vectors of different lengths have no distance: the result is NaN
    // (with a debug line), which the nearest-neighbour vote leaves out.
    static float eucDist(const QList<float> &a, const QList<float> &b);
    // Standardised copy of X (every row as long as the first): Z[r][j] = (X[r][j] - means[j]) /
    // stds[j], means and sample standard deviations per column written to means and stds (left
    // alone for an empty X). With artefactThreshold > 0 every value whose Z is strictly above it is
    // replaced by the column's mean in the units of X ("Found N artifacts" on the debug output).
    static FloatMatrix zScore(
        const FloatMatrix &x, QList<float> &means, QList<float> &stds, float artefactThreshold);
};
