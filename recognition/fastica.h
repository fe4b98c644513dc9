#pragma once

#include "recognition/matrixoperations.h"

class QRandomGenerator;

// Independent component analysis by the fixed-point method (deflation, cubic non-linearity).
// Stateless; any thread. The random starts come from the generator passed in (the process-wide
// one when null), so tests can seed a run.
class FastICA
{
public:
    // S: one channel per row, one sample per column; its rows are centred in place. W (R x c)
    // separates the centred channels, A (c x R) mixes them back, separated = W * S with the
    // means added back. All three are left empty when the covariance is degenerate or a
    // component fails to converge six times in a row. Throws CortexException when S holds a
    // value that is not finite.
    static void separate(FloatMatrix &s, FloatMatrix &w, FloatMatrix &a, FloatMatrix &separated,
        QRandomGenerator *random = nullptr);
    // E: k eigenvectors (rows of length c) of the channels' covariance, D their k eigenvalues.
    // wm = E^T * diag(sqrt D)^-1 (c x k), dwm = diag(sqrt D) * E (k x c), Z = S^T * wm (n x k).
    static void whiten(const FloatMatrix &s, const FloatMatrix &e, const QList<float> &d,
        FloatMatrix &z, FloatMatrix &wm, FloatMatrix &dwm);
    // Deflationary search for components components of the whitened samples Z (n x k).
    // A becomes c x components, W components x c; both empty after six failures in a row.
    static void fixedPoint(const FloatMatrix &z, const FloatMatrix &wm, const FloatMatrix &dwm,
        FloatMatrix &a, FloatMatrix &w, int components, float epsilon, int maxIterations,
        QRandomGenerator *random = nullptr);
    // w = w - B * B^T * w, then w / |w| (w a k x 1 column, B k x k).
    static void orthogonalize(FloatMatrix &w, const FloatMatrix &b);
    static float columnNorm(const FloatMatrix &w);
};
