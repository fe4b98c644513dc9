#pragma once

#include <QList>

// A dense matrix in single precision: the outer list holds the rows. Its column count is the
// length of the first row; every operation below assumes that all rows are that long. Data
// matrices hold one observation per row and one feature per column.
using FloatMatrix = QList<QList<float>>;

// Dense linear algebra of the recogniser on FloatMatrix. Stateless; every operation may run on
// any thread. Outputs are written into lists passed by reference; an output may be the same
// object as an input. Where an operation takes `resize`, true first brings the output to the
// result's shape (keeping values already there, new cells 0); false means the caller guarantees
// an output of at least that shape.
//
// Failures are thrown as CortexException (see each operation) and must be caught on the
// training thread; nothing here is called on the live recognition path with untrusted shapes.
class MatrixOperations
{
public:
    // M gets exactly rows rows of exactly cols entries; existing values stay, new cells are 0.
    static void MatrixResize(unsigned rows, unsigned cols, FloatMatrix &m);
    // B = A (shape A.rows x A[0].size).
    static void MatrixCopy(const FloatMatrix &a, FloatMatrix &b);
    // M = v as a v.size x 1 column.
    static void VectorToColumn(const QList<float> &v, FloatMatrix &m, bool resize);
    static void MatrixTranspose(const FloatMatrix &a, FloatMatrix &t, bool resize);
    // R = A + B and R = A - B over the shape of A.
    static void MatrixAdd(const FloatMatrix &a, const FloatMatrix &b, FloatMatrix &r, bool resize);
    static void MatrixSubtract(
        const FloatMatrix &a, const FloatMatrix &b, FloatMatrix &r, bool resize);
    // R = A * B: A.rows x B[0].size, inner dimension B.rows; sums run over k ascending.
    static void MatrixMultiply(
        const FloatMatrix &a, const FloatMatrix &b, FloatMatrix &r, bool resize);

    // LU decomposition with partial pivoting of the square matrix A: P*A = L*U, L unit lower
    // (stored below the diagonal), U upper (diagonal and above); perm[r] is the input row now at
    // position r, sign the permutation's parity. Throws "MatrixOperations::MatrixDecompose code:
    // 1001" for an empty matrix or one with a row shorter than the row count, and "... code:
    // 1000" when a pivot is exactly zero (singular).
    static void MatrixDecompose(const FloatMatrix &a, QList<int> &perm, int &sign, FloatMatrix &lu);
    // Solves L*U*x = b for an already permuted b (b.size >= LU.rows).
    static void MatrixSolve(const FloatMatrix &lu, const QList<float> &b, QList<float> &x);
    // Ainv = A^-1 through MatrixDecompose; throws as MatrixDecompose does.
    static void MatrixInverse(const FloatMatrix &a, FloatMatrix &ainv);

    // m (d x 1) = mean of the rows of X labelled key; NaN for a class without rows.
    static void calcClassMean(
        const FloatMatrix &x, const QList<int> &labels, int key, FloatMatrix &m, bool resize);
    // S (d x d) += sum over the rows x of the class of (x - m)(x - m)^T. Pass an empty S.
    static void calcClassScatter(
        const FloatMatrix &x, const QList<int> &labels, int key, FloatMatrix &s);
    // Class scatter divided by n_k (biased) or n_k - 1. Pass an empty S.
    static void calcClassCovariance(
        const FloatMatrix &x, const QList<int> &labels, int key, bool biased, FloatMatrix &s);
    // Covariance of the columns of X over its rows, divided by n (biased) or n - 1.
    static void calcCovariance(const FloatMatrix &x, bool biased, FloatMatrix &s);

    // Eigen-decomposition of the square matrix A by a general real eigen-solver (the symmetric
    // solver when A is exactly symmetric, as every covariance here is): values gets
    // |Re(lambda)| of every eigenvalue (pass an empty list), vectors nVectors rows holding the
    // real parts of the matching eigenvectors (unit length). With sort the values are ordered
    // descending (equal values in no defined order). nVectors < 0 means all. Throws the plain
    // text "MatrixOperations::calcEigenVectors code 1004" (const char *) when more vectors are
    // asked for than A has, and CortexException "MatrixOperations::calcEigenVectors code: 1005"
    // when A holds a value that is not finite or the solver does not converge.
    static void calcEigenVectors(
        const FloatMatrix &a, bool sort, int nVectors, FloatMatrix &vectors, QList<float> &values);

    // The reciprocal condition number lambda_min / lambda_max of the symmetric positive
    // semi-definite matrix A (eigenvalues in double precision): 1 for a multiple of the
    // identity, about 1e-7 or less when A is singular up to single-precision rounding, 0 when A
    // is zero, empty or holds a value that is not finite.
    static double symmetricReciprocalCondition(const FloatMatrix &a);
};
