#pragma once

#include "recognition/matrixoperations.h"

#include <QList>

// Principal component analysis and Fisher's linear discriminant for the classifier, and the
// entry of the ICA stage. Stateless; any thread. A projection matrix holds one direction per
// row, each as long as the vectors it projects: y[i] = sum_j W[i][j] * x[j].
//
// The training operations throw CortexException (or the 1004 text of calcEigenVectors); only
// the classifier's training thread calls them and catches. The projections are also used on
// the live path, where the caller checks the vector's length first.
class DimReduction
{
public:
    // y = W * x. Throws "DimReduction::ProcessFLD code: 2000" when x or W is empty or a row of
    // W is not as long as x.
    static void ProcessFLD(const QList<float> &x, const FloatMatrix &w, QList<float> &y);
    // W * x as a new vector; empty when a row of W is not as long as x.
    static QList<float> ProcessPCA(const QList<float> &x, const FloatMatrix &w);

    // Fisher directions of the labelled rows of X (labels arrive grouped by class): the
    // nDims (-1: class count - 1) leading eigenvectors of Sw^-1 * Sb, as rows. Sw is the plain
    // sum of the unbiased class covariances. A singular or ill-conditioned Sw (fewer rows than
    // classes plus features, or a reciprocal condition below SingularSwTolerance) is shrunk
    // toward its mean variance (SwShrinkage). Throws "DimReduction::TrainFLD code: 1000" when
    // Sw has no spread at all (zero or non-finite trace), besides the failures of
    // MatrixInverse and calcEigenVectors.
    static void TrainFLD(const FloatMatrix &x, const QList<int> &labels, FloatMatrix &w, int nDims);

    // W = the leading eigenvectors (rows) of X's biased covariance, lastIndex + 1 of them
    // (lastIndex < 0: all), fewer when the covariance has fewer eigenvalues above 1e-5. False
    // (with a debug line) when at most one eigenvalue is above it or fewer than two directions
    // remain.
    static bool TrainPCA(const FloatMatrix &x, FloatMatrix &w, int lastIndex);
    // The eigenvectors of X's covariance ranked first ... last (0 = largest eigenvalue, last < 0:
    // the feature count - 1, eigenvalues above 1e-7), written in ascending order of eigenvalue
    // with their values. False when at most one eigenvalue is above the tolerance.
    static bool TrainPCARange(
        const FloatMatrix &x, QList<float> &values, FloatMatrix &vectors, int first, int last);

    // The separating matrix of the channels (rows) of the buffer by FastICA, at most count rows
    // (count < 0: one per channel). Empty when the separation fails; never throws.
    static FloatMatrix ComputeICA(const FloatMatrix &buffer, int count);

    // Sw is taken as singular below this reciprocal condition number: its inverse in single
    // precision would be dominated by rounding. Well-posed scatters of standardised features
    // stay far above it; a scatter that is singular in exact arithmetic comes out near 1e-7.
    static constexpr double SingularSwTolerance = 1e-5;
    // Weight of the scaled identity mixed into a singular or ill-conditioned Sw:
    // Sw' = (1 - w) Sw + w (trace(Sw) / d) I.
    static constexpr float SwShrinkage = 0.1f;
};
