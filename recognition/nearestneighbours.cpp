/*
 * Classifies a point by majority vote among its k closest stored rows. Distances are gathered with
 * NaN ones dropped, only the k smallest are partially sorted, and the votes are counted per entry
 * of classes.
 */
#include "recognition/nearestneighbours.h"

#include "recognition/utilities.h"

#include <algorithm>
#include <cmath>

std::optional<int> NearestNeighbours::classify(const QList<float> &x, const FloatMatrix &rows,
    const QList<int> &labels, const QList<int> &classes, int k, qsizetype skipRow)
{
    struct Candidate
    {
        float distance;
        qsizetype row;
    };
    QList<Candidate> candidates;
    candidates.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size() && i < labels.size(); ++i) {
        if (i == skipRow)
            continue;
        const float distance = utilities::eucDist(x, rows.at(i));
        // A NaN has no place in an ordering: sorting it would make the order undefined.
        if (!std::isnan(distance))
            candidates.append({distance, i});
    }
    if (candidates.isEmpty() || classes.isEmpty() || k < 1)
        return std::nullopt;
    // With fewer usable rows than k, every row votes: k = 5 with 3 candidates sorts and counts 3.
    const qsizetype voters = std::min<qsizetype>(k, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + voters, candidates.end(),
        [](const Candidate &a, const Candidate &b) { return a.distance < b.distance; });

    QList<int> votes(classes.size(), 0);
    for (qsizetype v = 0; v < voters; ++v) {
        const qsizetype c = classes.indexOf(labels.at(candidates.at(v).row));
        if (c >= 0)
            ++votes[c];
    }
    // Only a strictly larger count replaces the winner, so the first class in the list wins a tie:
    // votes [2, 2, 1] give classes.at(0).
    qsizetype winner = 0;
    for (qsizetype c = 1; c < votes.size(); ++c) {
        if (votes.at(c) > votes.at(winner))
            winner = c;
    }
    return classes.at(winner);
}
