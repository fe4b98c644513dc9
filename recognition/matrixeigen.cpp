// The eigen-decompositions of MatrixOperations. Eigen's solvers are slow to compile, so they
// live in this one translation unit.

#include "recognition/cortexexception.h"
#include "recognition/matrixoperations.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

bool allFinite(const FloatMatrix &a)
{
    for (const QList<float> &row : a) {
        for (float value : row) {
            if (!std::isfinite(value))
                return false;
        }
    }
    return true;
}

} // namespace

void MatrixOperations::calcEigenVectors(
    const FloatMatrix &a, bool sort, int nVectors, FloatMatrix &vectors, QList<float> &values)
{
    const qsizetype n = a.size();
    if (nVectors < 0)
        nVectors = int(n);
    for (const QList<float> &row : a) {
        if (row.size() < n)
            throw CortexException(QStringLiteral("MatrixOperations::calcEigenVectors code: 1005"));
    }
    // Eigen asserts on the results of a failed decomposition; a NaN in the input is the usual
    // way to get one (a feature with zero spread), so both end here as a failed training.
    if (!allFinite(a))
        throw CortexException(QStringLiteral("MatrixOperations::calcEigenVectors code: 1005"));

    Eigen::MatrixXf matrix(n, n);
    for (qsizetype i = 0; i < n; ++i) {
        for (qsizetype j = 0; j < n; ++j)
            matrix(i, j) = a.at(i).at(j);
    }
    // Eigenvalues |Re(lambda)| and the real parts of the eigenvectors, as columns.
    Eigen::MatrixXf eigenvectors;
    if (n > 0 && (matrix.array() == matrix.transpose().array()).all()) {
        // Covariances are exactly symmetric: the symmetric solver gives the same real
        // decomposition, with orthonormal vectors, in a fraction of the time.
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver(matrix);
        if (solver.info() != Eigen::Success)
            throw CortexException(QStringLiteral("MatrixOperations::calcEigenVectors code: 1005"));
        eigenvectors = solver.eigenvectors();
        for (Eigen::Index i = 0; i < n; ++i)
            values.append(std::abs(solver.eigenvalues()(i)));
    } else if (n > 0) {
        const Eigen::EigenSolver<Eigen::MatrixXf> solver(matrix, true);
        if (solver.info() != Eigen::Success)
            throw CortexException(QStringLiteral("MatrixOperations::calcEigenVectors code: 1005"));
        eigenvectors = solver.eigenvectors().real();
        for (Eigen::Index i = 0; i < n; ++i)
            values.append(std::abs(solver.eigenvalues()(i).real()));
    }

    vectors = FloatMatrix(nVectors, QList<float>(values.size(), 0.0f));
    QList<int> index(values.size());
    std::iota(index.begin(), index.end(), 0);
    if (sort) {
        std::sort(index.begin(), index.end(),
            [&values](int left, int right) { return values.at(left) > values.at(right); });
    }
    if (values.size() < nVectors)
        throw "MatrixOperations::calcEigenVectors code 1004";

    const QList<float> unsorted = values;
    for (int k = 0; k < nVectors; ++k) {
        const int r = index.at(k);
        values[k] = unsorted.at(r);
        for (qsizetype i = 0; i < n; ++i)
            vectors[k][i] = eigenvectors(i, r);
    }
}

double MatrixOperations::symmetricReciprocalCondition(const FloatMatrix &a)
{
    const qsizetype n = a.size();
    if (n == 0 || !allFinite(a))
        return 0;
    Eigen::MatrixXd matrix(n, n);
    for (qsizetype i = 0; i < n; ++i) {
        if (a.at(i).size() < n)
            return 0;
        for (qsizetype j = 0; j < n; ++j)
            matrix(i, j) = a.at(i).at(j);
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(matrix, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success)
        return 0;
    // Ascending order; a negative smallest value is rounding of a singular matrix.
    const double smallest = std::max(0.0, solver.eigenvalues()(0));
    const double largest = solver.eigenvalues()(n - 1);
    if (!(largest > 0))
        return 0;
    return smallest / largest;
}
