/*
 * Dense float matrices stored as lists of rows, with the width taken from the first row. The
 * element-wise, transpose and multiply helpers copy their operands before writing, so an output
 * may also be an input; with resize they reshape the output first. MatrixDecompose produces an LU
 * factorisation with partial pivoting, MatrixSolve solves one permuted right-hand side against it,
 * and MatrixInverse combines the two column by column. calcClassMean feeds calcClassScatter, which
 * the two covariance functions divide by a sample count.
 */
#include "recognition/matrixoperations.h"

#include "recognition/cortexexception.h"

#include <cmath>
#include <utility>

namespace {

qsizetype columnsOf(const FloatMatrix &m)
{
    return m.isEmpty() ? 0 : m.first().size();
}

// R[i][j] = op(A[i][j], B[i][j]) over the shape of A; R may be A or B.
template <typename Op>
void elementwise(const FloatMatrix &a, const FloatMatrix &b, FloatMatrix &r, bool resize, Op op)
{
    // The copies let r be a or b. Without resize, r must already have at least A's shape.
    const FloatMatrix left = a;
    const FloatMatrix right = b;
    if (resize)
        MatrixOperations::MatrixResize(unsigned(left.size()), unsigned(columnsOf(left)), r);
    for (qsizetype i = 0; i < left.size(); ++i) {
        for (qsizetype j = 0; j < left.at(i).size(); ++j)
            r[i][j] = op(left.at(i).at(j), right.at(i).at(j));
    }
}

} // namespace

// Rows and cells added by resize are zero; existing values are kept.
void MatrixOperations::MatrixResize(unsigned rows, unsigned cols, FloatMatrix &m)
{
    m.resize(rows);
    for (QList<float> &row : m)
        row.resize(cols);
}

void MatrixOperations::MatrixCopy(const FloatMatrix &a, FloatMatrix &b)
{
    // Each row is padded with zeros or cut to the width of the first row.
    FloatMatrix copy = a;
    const qsizetype cols = columnsOf(a);
    for (QList<float> &row : copy)
        row.resize(cols);
    b = std::move(copy);
}

void MatrixOperations::VectorToColumn(const QList<float> &v, FloatMatrix &m, bool resize)
{
    const QList<float> values = v; // v may be a row of m
    if (resize)
        MatrixResize(unsigned(values.size()), 1, m);
    for (qsizetype i = 0; i < values.size(); ++i)
        m[i][0] = values.at(i);
}

void MatrixOperations::MatrixTranspose(const FloatMatrix &a, FloatMatrix &t, bool resize)
{
    const FloatMatrix source = a;
    const qsizetype rows = source.size();
    const qsizetype cols = columnsOf(source);
    if (resize)
        MatrixResize(unsigned(cols), unsigned(rows), t);
    for (qsizetype i = 0; i < rows; ++i) {
        for (qsizetype j = 0; j < cols; ++j)
            t[j][i] = source.at(i).at(j);
    }
}

void MatrixOperations::MatrixAdd(
    const FloatMatrix &a, const FloatMatrix &b, FloatMatrix &r, bool resize)
{
    elementwise(a, b, r, resize, [](float x, float y) { return x + y; });
}

void MatrixOperations::MatrixSubtract(
    const FloatMatrix &a, const FloatMatrix &b, FloatMatrix &r, bool resize)
{
    elementwise(a, b, r, resize, [](float x, float y) { return x - y; });
}

void MatrixOperations::MatrixMultiply(
    const FloatMatrix &a, const FloatMatrix &b, FloatMatrix &r, bool resize)
{
    // The copies let r alias a or b. Each row of a is read at as many positions as b has rows.
    const FloatMatrix left = a;
    const FloatMatrix right = b;
    const qsizetype cols = columnsOf(right);
    const qsizetype inner = right.size();
    if (resize)
        MatrixResize(unsigned(left.size()), unsigned(cols), r);
    for (qsizetype i = 0; i < left.size(); ++i) {
        const float *rowA = left.at(i).constData();
        float *out = r[i].data();
        for (qsizetype j = 0; j < cols; ++j)
            out[j] = 0;
        for (qsizetype j = 0; j < cols; ++j) {
            for (qsizetype k = 0; k < inner; ++k)
                out[j] += right.at(k).at(j) * rowA[k];
        }
    }
}

// Doolittle LU: the unit lower factor's multipliers are stored below the diagonal and U on and
// above it. perm[i] is the original index of the row now at i, and sign flips on every swap.
void MatrixOperations::MatrixDecompose(
    const FloatMatrix &a, QList<int> &perm, int &sign, FloatMatrix &lu)
{
    const qsizetype n = a.size();
    if (n == 0)
        throw CortexException(QStringLiteral("MatrixOperations::MatrixDecompose code: 1001"));
    // A row shorter than n would be read past its end below.
    for (const QList<float> &row : a) {
        if (row.size() < n)
            throw CortexException(QStringLiteral("MatrixOperations::MatrixDecompose code: 1001"));
    }
    FloatMatrix work = a;
    perm.resize(n);
    for (qsizetype i = 0; i < n; ++i)
        perm[i] = int(i);
    sign = 1;

    auto swapRows = [&](qsizetype i, qsizetype c) {
        work.swapItemsAt(i, c);
        perm.swapItemsAt(i, c);
        sign = -sign;
    };

    for (qsizetype i = 0; i < n; ++i) {
        // Partial pivoting brings the entry of largest magnitude in column i to the diagonal.
        qsizetype best = i;
        float bestMagnitude = std::abs(work.at(i).at(i));
        for (qsizetype j = i + 1; j < n; ++j) {
            const float magnitude = std::abs(work.at(j).at(i));
            if (magnitude > bestMagnitude) {
                best = j;
                bestMagnitude = magnitude;
            }
        }
        if (best != i)
            swapRows(i, best);

        // After pivoting, a zero pivot means every entry below it is zero or NaN, since
        // comparisons with NaN fail. [[0,0],[0,1]] finds no candidate at i = 0 and throws code
        // 1000.
        if (work.at(i).at(i) == 0.0f) {
            qsizetype candidate = -1;
            for (qsizetype j = i + 1; j < n; ++j) {
                const float value = work.at(j).at(i);
                if (value != 0.0f || std::isnan(value))
                    candidate = j;
            }
            if (candidate < 0)
                throw CortexException(
                    QStringLiteral("MatrixOperations::MatrixDecompose code: 1000"));
            swapRows(i, candidate);
        }

        const float pivot = work.at(i).at(i);
        const float *pivotRow = work.at(i).constData();
        for (qsizetype j = i + 1; j < n; ++j) {
            float *row = work[j].data();
            // The multiplier replaces the entry it eliminates, building L in place.
            row[i] /= pivot;
            for (qsizetype k = i + 1; k < n; ++k)
                row[k] -= pivotRow[k] * row[i];
        }
    }
    lu = std::move(work);
}

// Forward substitution with the unit lower factor needs no division; back substitution divides by
// U's diagonal. b must already be in the permuted row order.
void MatrixOperations::MatrixSolve(const FloatMatrix &lu, const QList<float> &b, QList<float> &x)
{
    const qsizetype n = lu.size();
    x = b;
    if (x.size() < n)
        x.resize(n);
    if (n == 0)
        return;
    for (qsizetype i = 1; i < n; ++i) {
        float sum = 0;
        for (qsizetype k = 0; k < i; ++k)
            sum += lu.at(i).at(k) * x.at(k);
        x[i] -= sum;
    }
    x[n - 1] /= lu.at(n - 1).at(n - 1);
    for (qsizetype i = n - 2; i >= 0; --i) {
        float sum = 0;
        for (qsizetype k = i + 1; k < n; ++k)
            sum += lu.at(i).at(k) * x.at(k);
        x[i] = (x.at(i) - sum) / lu.at(i).at(i);
    }
}

void MatrixOperations::MatrixInverse(const FloatMatrix &a, FloatMatrix &ainv)
{
    const qsizetype n = a.size();
    FloatMatrix inverse;
    MatrixCopy(a, inverse);
    QList<int> perm;
    int sign = 1;
    FloatMatrix lu;
    MatrixDecompose(a, perm, sign, lu);
    QList<float> b(n);
    QList<float> x;
    for (qsizetype i = 0; i < n; ++i) {
        for (qsizetype r = 0; r < n; ++r)
            b[r] = perm.at(r) == i ? 1.0f : 0.0f;
        MatrixSolve(lu, b, x);
        for (qsizetype r = 0; r < n; ++r)
            inverse[r][i] = x.at(r);
    }
    ainv = std::move(inverse);
}

void MatrixOperations::calcClassMean(
    const FloatMatrix &x, const QList<int> &labels, int key, FloatMatrix &m, bool resize)
{
    const qsizetype d = columnsOf(x);
    QList<float> sum(d, 0.0f);
    int count = 0;
    // Rows without a label are ignored.
    for (qsizetype r = 0; r < x.size() && r < labels.size(); ++r) {
        if (labels.at(r) != key)
            continue;
        ++count;
        for (qsizetype j = 0; j < d; ++j)
            sum[j] += x.at(r).at(j);
    }
    if (resize)
        MatrixResize(unsigned(d), 1, m);
    for (qsizetype j = 0; j < d; ++j)
        m[j][0] = sum.at(j) / float(count);
}

void MatrixOperations::calcClassScatter(
    const FloatMatrix &x, const QList<int> &labels, int key, FloatMatrix &s)
{
    const qsizetype d = columnsOf(x);
    FloatMatrix mean;
    calcClassMean(x, labels, key, mean, true);
    // MatrixResize keeps existing values, so the result is the plain scatter only when s enters
    // empty or zero; otherwise the scatter is added to what s holds.
    FloatMatrix scatter = s;
    MatrixResize(unsigned(d), unsigned(d), scatter);
    // S += (x - m)(x - m)^T row by row; each cell gets the same single product the
    // column-times-row formulation gives, without the temporaries.
    QList<float> deviation(d);
    for (qsizetype r = 0; r < x.size() && r < labels.size(); ++r) {
        if (labels.at(r) != key)
            continue;
        for (qsizetype j = 0; j < d; ++j)
            deviation[j] = x.at(r).at(j) - mean.at(j).at(0);
        for (qsizetype i = 0; i < d; ++i) {
            float *row = scatter[i].data();
            for (qsizetype j = 0; j < d; ++j)
                row[j] += deviation.at(j) * deviation.at(i);
        }
    }
    s = std::move(scatter);
}

void MatrixOperations::calcClassCovariance(
    const FloatMatrix &x, const QList<int> &labels, int key, bool biased, FloatMatrix &s)
{
    // degrees ends as the class's row count minus 1: five rows divide the scatter by 4 unbiased or
    // by 5 biased.
    float degrees = -1;
    for (qsizetype r = 0; r < x.size() && r < labels.size(); ++r) {
        if (labels.at(r) == key)
            degrees += 1;
    }
    const float divisor = biased ? degrees + 1 : degrees;
    calcClassScatter(x, labels, key, s);
    for (QList<float> &row : s) {
        for (float &value : row)
            value /= divisor;
    }
}

void MatrixOperations::calcCovariance(const FloatMatrix &x, bool biased, FloatMatrix &s)
{
    // Every row is labelled 0, so the one-class scatter covers all of x.
    const QList<int> oneClass(x.size(), 0);
    calcClassScatter(x, oneClass, 0, s);
    const float n = float(x.size());
    const float divisor = biased ? n : n - 1;
    for (QList<float> &row : s) {
        for (float &value : row)
            value /= divisor;
    }
}
