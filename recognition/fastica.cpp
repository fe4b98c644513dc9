/*
 * Separates mixed channels into independent components. separate centres each channel and ranks
 * the eigenvectors of the channels' covariance through DimReduction::TrainPCARange. whiten then
 * rescales the samples along those eigenvectors, and fixedPoint finds one unit direction at a time
 * in the whitened space, keeping each orthogonal to those already found through orthogonalize. The
 * converged directions are mapped back through the whitening matrices into W and A, and separate
 * applies W to the data. No state is kept between calls.
 */
#include "recognition/fastica.h"

#include "recognition/dimreduction.h"
#include "recognition/recognitionlog.h"
#include "recognition/utilities.h"

#include <QRandomGenerator>

#include <cmath>

namespace {

// A component may fail to converge five times in a row, each time from a new random start; the
// sixth consecutive failure abandons the whole separation.
constexpr int AllowedFailures = 5;

void debugLine(const QString &line)
{
    qCDebug(lcRecognition).noquote() << line;
}

} // namespace

void FastICA::separate(FloatMatrix &s, FloatMatrix &w, FloatMatrix &a, FloatMatrix &separated,
    QRandomGenerator *random)
{
    w.clear();
    a.clear();
    separated.clear();
    const qsizetype c = s.size();
    if (c == 0 || s.first().isEmpty())
        return;
    QList<float> means;
    for (QList<float> &row : s) {
        const float mean = utilities::mean(row);
        means.append(mean);
        utilities::subtract(row, mean);
    }

    FloatMatrix observations;
    MatrixOperations::MatrixTranspose(s, observations, true);
    QList<float> values;
    FloatMatrix vectors;
    if (!DimReduction::TrainPCARange(observations, values, vectors, 0, int(c - 1)))
        return;
    debugLine(QStringLiteral("PrinComp done"));
    FloatMatrix z;
    FloatMatrix wm;
    FloatMatrix dwm;
    whiten(s, vectors, values, z, wm, dwm);
    // One component per whitened dimension, at most one per channel: 4 channels with 4
    // eigenvectors give a Z of n x 4 and four components.
    const int components = int(std::min<qsizetype>(z.isEmpty() ? 0 : z.first().size(), c));
    fixedPoint(z, wm, dwm, a, w, components, 0.0001f, 1000, random);

    debugLine(QStringLiteral("Adding the mean back to the data"));
    if (w.isEmpty())
        return;
    // W acts on centred channels, so W * (S - m) + W * m equals W applied to the original data;
    // the loop adds the column W * m to every sample of its row.
    MatrixOperations::MatrixMultiply(w, s, separated, true);
    FloatMatrix meanColumn;
    MatrixOperations::VectorToColumn(means, meanColumn, true);
    FloatMatrix meanOut;
    MatrixOperations::MatrixMultiply(w, meanColumn, meanOut, true);
    for (qsizetype r = 0; r < separated.size(); ++r) {
        for (float &value : separated[r])
            value += meanOut.at(r).at(0);
    }
}

void FastICA::whiten(const FloatMatrix &s, const FloatMatrix &e, const QList<float> &d,
    FloatMatrix &z, FloatMatrix &wm, FloatMatrix &dwm)
{
    const qsizetype k = d.size();
    // Diagonal of the square roots of the eigenvalues; a zero eigenvalue leaves a zero pivot, and
    // MatrixInverse then throws.
    FloatMatrix lambda(k, QList<float>(k, 0.0f));
    for (qsizetype i = 0; i < k; ++i)
        lambda[i][i] = std::sqrt(d.at(i));
    FloatMatrix lambdaInverse;
    MatrixOperations::MatrixInverse(lambda, lambdaInverse);
    FloatMatrix eTransposed;
    MatrixOperations::MatrixTranspose(e, eTransposed, true);
    // Each eigenvector is divided by the square root of its eigenvalue, so the projected samples
    // come out uncorrelated with equal variance; dwm undoes the scaling when a direction becomes a
    // mixing column.
    MatrixOperations::MatrixMultiply(eTransposed, lambdaInverse, wm, true);
    MatrixOperations::MatrixMultiply(lambda, e, dwm, true);
    FloatMatrix sTransposed;
    MatrixOperations::MatrixTranspose(s, sTransposed, true);
    MatrixOperations::MatrixMultiply(sTransposed, wm, z, true);
}

void FastICA::fixedPoint(const FloatMatrix &z, const FloatMatrix &wm, const FloatMatrix &dwm,
    FloatMatrix &a, FloatMatrix &w, int components, float epsilon, int maxIterations,
    QRandomGenerator *random)
{
    if (!random)
        random = QRandomGenerator::global();
    const qsizetype n = z.size();
    const qsizetype k = z.isEmpty() ? 0 : z.first().size();
    const qsizetype c = dwm.isEmpty() ? 0 : dwm.first().size();
    FloatMatrix zTransposed;
    MatrixOperations::MatrixTranspose(z, zTransposed, true);
    // Converged directions fill the columns of basis in order; unfilled columns are zero, so
    // orthogonalize only removes the components already found.
    FloatMatrix basis(k, QList<float>(k, 0.0f));
    a = FloatMatrix(c, QList<float>(components, 0.0f));
    w = FloatMatrix(components, QList<float>(c, 0.0f));

    FloatMatrix vector(k, QList<float>(1, 0.0f));
    FloatMatrix previous;
    FloatMatrix difference;
    FloatMatrix y;
    FloatMatrix update;
    int failures = 0;
    // p is one-based and advances only on convergence, so a failed component is retried with a
    // fresh start.
    int p = 1;
    while (p <= components) {
        // A random start in [-2, 0] for every component, as the original generator gave.
        for (qsizetype i = 0; i < k; ++i)
            vector[i][0] = (float(random->bounded(32768)) / 32767 - 1) * 2;
        orthogonalize(vector, basis);
        previous = FloatMatrix(k, QList<float>(1, 0.0f));
        for (int i = 1;; ++i) {
            orthogonalize(vector, basis);
            if (i == maxIterations + 1) {
                debugLine(QStringLiteral("Component number%1did not converge").arg(p));
                ++failures;
                if (failures > AllowedFailures) {
                    debugLine(QStringLiteral("Too many failures to converge"));
                    a.clear();
                    w.clear();
                    return;
                }
                break;
            }
            // A direction and its negation are the same component, so either distance below
            // epsilon counts. On the first pass previous is zero and both norms are 1, so at least
            // one update runs when epsilon is below 1.
            MatrixOperations::MatrixSubtract(vector, previous, difference, true);
            const float minus = columnNorm(difference);
            MatrixOperations::MatrixAdd(vector, previous, difference, true);
            const float plus = columnNorm(difference);
            if (minus < epsilon || plus < epsilon) {
                failures = 0;
                for (qsizetype j = 0; j < k; ++j)
                    basis[j][p - 1] = vector.at(j).at(0);
                // Column p - 1 of A is dwm^T times the direction and row p - 1 of W is (wm times
                // the direction)^T, so W on centred channels reproduces the projection of Z that
                // was optimised.
                for (qsizetype r = 0; r < c; ++r) {
                    float mix = 0;
                    float separate = 0;
                    for (qsizetype j = 0; j < k; ++j) {
                        mix += vector.at(j).at(0) * dwm.at(j).at(r);
                        separate += wm.at(r).at(j) * vector.at(j).at(0);
                    }
                    a[r][p - 1] = mix;
                    w[p - 1][r] = separate;
                }
                debugLine(QStringLiteral("Component %1 converged in %2 iterations").arg(p).arg(i));
                ++p;
                break;
            }
            previous = vector;

            // Fixed-point step for the cubic non-linearity: the mean over n samples of z (w^T
            // z)^3, minus 3w, then scaled to unit length.
            MatrixOperations::MatrixMultiply(z, vector, y, true);
            for (QList<float> &row : y)
                row[0] = float(std::pow(double(row.at(0)), 3));
            MatrixOperations::MatrixMultiply(zTransposed, y, update, true);
            for (qsizetype j = 0; j < k; ++j)
                vector[j][0] = update.at(j).at(0) / float(n) - 3 * vector.at(j).at(0);
            const float norm = columnNorm(vector);
            for (qsizetype j = 0; j < k; ++j)
                vector[j][0] /= norm;
        }
    }
}

void FastICA::orthogonalize(FloatMatrix &w, const FloatMatrix &b)
{
    FloatMatrix bTransposed;
    MatrixOperations::MatrixTranspose(b, bTransposed, true);
    FloatMatrix projection;
    MatrixOperations::MatrixMultiply(bTransposed, w, projection, true);
    // MatrixMultiply copies its operands first, so projection can be both input and output.
    MatrixOperations::MatrixMultiply(b, projection, projection, true);
    float squares = 0;
    for (qsizetype i = 0; i < w.size(); ++i) {
        w[i][0] -= projection.at(i).at(0);
        squares += w.at(i).at(0) * w.at(i).at(0);
    }
    const float norm = std::sqrt(squares);
    for (QList<float> &row : w)
        row[0] /= norm;
}

float FastICA::columnNorm(const FloatMatrix &w)
{
    float squares = 0;
    for (const QList<float> &row : w)
        squares += row.at(0) * row.at(0);
    return std::sqrt(squares);
}
