#pragma once

#include "recognition/matrixoperations.h"

#include <QList>

#include <optional>

// The k-nearest-neighbour vote of the classifier. Stateless; any thread; never throws.
class NearestNeighbours
{
public:
    // The class of x by the vote of its k nearest rows (Euclidean distance, ties in distance in
    // no defined order). rows and labels are parallel; classes holds the distinct labels in
    // ascending order. A row whose distance is not a number (NaN in x or the row, or another
    // length) is no neighbour. skipRow (>= 0) leaves that row out, so a training sample can be
    // classified by the others. A tie in votes goes to the smallest label. Empty when no row
    // can vote.
    static std::optional<int> classify(const QList<float> &x, const FloatMatrix &rows,
        const QList<int> &labels, const QList<int> &classes, int k, qsizetype skipRow = -1);
};
