/*
 * Linear dimension reduction for feature vectors. TrainFLD builds a Fisher discriminant matrix
 * from labelled rows, and TrainPCA and TrainPCARange pick eigenvectors of the covariance.
 * ProcessFLD and ProcessPCA apply a trained matrix to one vector, where each matrix row yields one
 * output value. ComputeICA returns leading rows of a FastICA unmixing matrix. The selection code
 * relies on eigenvalues arriving in descending order, so index 0 is the largest.
 */
#include "recognition/dimreduction.h"

#include "recognition/cortexexception.h"
#include "recognition/fastica.h"
#include "recognition/recognitionlog.h"

#include <algorithm>
#include <cmath>

namespace {

// True for an empty matrix, since no row breaks the rule.
bool rowsAsLongAs(const FloatMatrix &w, qsizetype length)
{
    return std::all_of(
        w.cbegin(), w.cend(), [length](const QList<float> &row) { return row.size() == length; });
}

void debugLine(const QString &line)
{
    qCDebug(lcRecognition).noquote() << line;
}

// Sorted eigenvalues and vectors of X's biased covariance.
void covarianceEigen(const FloatMatrix &x, FloatMatrix &vectors, QList<float> &values)
{
    FloatMatrix covariance;
    MatrixOperations::calcCovariance(x, true, covariance);
    MatrixOperations::calcEigenVectors(covariance, true, -1, vectors, values);
}

int countAbove(const QList<float> &values, float tolerance)
{
    return int(std::count_if(
        values.cbegin(), values.cend(), [tolerance](float v) { return v > tolerance; }));
}

} // namespace

void DimReduction::ProcessFLD(const QList<float> &x, const FloatMatrix &w, QList<float> &y)
{
    // Empty input, or a row whose length differs from x, raises code 2000. For example, a 2×4
    // matrix applied to a 4-vector yields 2 values.
    if (x.isEmpty() || w.isEmpty() || !rowsAsLongAs(w, x.size()))
        throw CortexException(QStringLiteral("DimReduction::ProcessFLD code: 2000"));
    FloatMatrix column;
    // x becomes a d×1 column, so the product is a w.size()×1 column.
    MatrixOperations::VectorToColumn(x, column, true);
    FloatMatrix product;
    MatrixOperations::MatrixMultiply(w, column, product, true);
    y.resize(w.size());
    for (qsizetype i = 0; i < w.size(); ++i)
        y[i] = product.at(i).at(0);
}

QList<float> DimReduction::ProcessPCA(const QList<float> &x, const FloatMatrix &w)
{
    // On a length mismatch this returns empty instead of throwing; an empty w also gives an empty
    // result.
    if (!rowsAsLongAs(w, x.size()))
        return {};
    QList<float> y(w.size(), 0.0f);
    for (qsizetype i = 0; i < w.size(); ++i) {
        const float *row = w.at(i).constData();
        for (qsizetype k = 0; k < x.size(); ++k)
            y[i] += row[k] * x.at(k);
    }
    return y;
}

void DimReduction::TrainFLD(
    const FloatMatrix &x, const QList<int> &labels, FloatMatrix &w, int nDims)
{
    const qsizetype d = x.isEmpty() ? 0 : x.first().size();
    QList<int> classes;
    // A label is added whenever it differs from the previous one. [0,0,1,1] gives [0,1], but
    // [0,1,0] gives [0,1,0], so each class's rows must be contiguous.
    for (int label : labels) {
        if (classes.isEmpty() || classes.last() != label)
            classes.append(label);
    }
    const qsizetype classCount = classes.size();

    FloatMatrix sw;
    FloatMatrix sb(d, QList<float>(d, 0.0f));
    QList<FloatMatrix> means;
    QList<float> counts;
    QList<float> overall(d, 0.0f);
    // Sw is the sum of the class covariances; each class mean is a d×1 column.
    for (int key : std::as_const(classes)) {
        FloatMatrix mean;
        MatrixOperations::calcClassMean(x, labels, key, mean, true);
        FloatMatrix covariance;
        MatrixOperations::calcClassCovariance(x, labels, key, false, covariance);
        if (sw.isEmpty())
            sw = covariance;
        else
            MatrixOperations::MatrixAdd(sw, covariance, sw, false);
        counts.append(float(std::count(labels.cbegin(), labels.cend(), key)));
        for (qsizetype j = 0; j < d; ++j)
            overall[j] += mean.at(j).at(0);
        means.append(mean);
    }
    // overall is the unweighted mean of the class means, not the mean of all rows. Class means 1
    // and 3 with 10 and 2 rows give 2.
    for (float &value : overall)
        value /= float(classCount);
    QList<float> delta(d);
    for (qsizetype k = 0; k < classCount; ++k) {
        for (qsizetype j = 0; j < d; ++j)
            delta[j] = means.at(k).at(j).at(0) - overall.at(j);
        // Adds n_k times the outer product of (class mean − overall) to Sb. Those differences sum
        // to zero, so Sb has rank at most classes − 1.
        for (qsizetype r = 0; r < d; ++r) {
            for (qsizetype c = 0; c < d; ++c)
                sb[r][c] += delta.at(c) * delta.at(r) * counts.at(k);
        }
    }

    // Sw has rank at most (rows - classes): with fewer rows than classes plus features (two
    // 10 s states of an 8-channel device give 28 windows for 32 features) it is singular, yet
    // in single precision its pivots are rarely exactly zero and its "inverse" is noise. Such a
    // scatter is shrunk toward its mean variance, which makes it invertible and keeps the
    // directions the data support; only a scatter without any spread is refused.
    double trace = 0;
    for (qsizetype i = 0; i < d; ++i)
        trace += double(sw.at(i).at(i));
    // !(trace > 0) also catches a NaN trace. An empty input or a scatter with no spread raises
    // code 1000.
    if (d == 0 || !(trace > 0) || !std::isfinite(trace))
        throw CortexException(QStringLiteral("DimReduction::TrainFLD code: 1000"));
    // For example, 50 rows in 3 classes with 64 features gives 47 < 64, so the scatter is shrunk
    // even if its condition looks acceptable.
    const bool tooFewRows = x.size() - classCount < d;
    if (tooFewRows || MatrixOperations::symmetricReciprocalCondition(sw) < SingularSwTolerance) {
        const float meanVariance = float(trace / double(d));
        for (qsizetype r = 0; r < d; ++r) {
            for (qsizetype c = 0; c < d; ++c)
                sw[r][c] *= 1.0f - SwShrinkage;
            sw[r][r] += SwShrinkage * meanVariance;
        }
        // The negated >= also rejects a NaN condition estimate.
        if (!(MatrixOperations::symmetricReciprocalCondition(sw) >= SingularSwTolerance))
            throw CortexException(QStringLiteral("DimReduction::TrainFLD code: 1000"));
    }

    FloatMatrix swInverse;
    MatrixOperations::MatrixInverse(sw, swInverse);
    FloatMatrix m;
    // The eigenvectors of Sw⁻¹·Sb are the discriminant directions. nDims −1 asks for classes − 1
    // of them, the most that Sb's rank supports, so 3 classes give 2 rows of w.
    MatrixOperations::MatrixMultiply(swInverse, sb, m, true);
    QList<float> values;
    MatrixOperations::calcEigenVectors(
        m, true, nDims == -1 ? int(classCount - 1) : nDims, w, values);
}

bool DimReduction::TrainPCA(const FloatMatrix &x, FloatMatrix &w, int lastIndex)
{
    // lastIndex is the zero-based index of the last component kept; a negative value keeps all d.
    const int d = x.isEmpty() ? 0 : int(x.first().size());
    if (lastIndex < 0)
        lastIndex = d - 1;
    debugLine(QStringLiteral("Train PCA init"));
    FloatMatrix vectors;
    QList<float> values;
    FloatMatrix covariance;
    MatrixOperations::calcCovariance(x, true, covariance);
    debugLine(QStringLiteral("Train PCA Covariance"));
    MatrixOperations::calcEigenVectors(covariance, true, -1, vectors, values);

    // Only eigenvalues above 1e-5 count as usable, and fewer than two usable values fails. a is
    // the index of the smallest usable one.
    const int above = countAbove(values, 0.00001f);
    if (above <= 1) {
        debugLine(QStringLiteral("Eigenvalues of the covariance matrix are too small. Try "
                                 "rescaling the data matrix"));
        return false;
    }
    const int a = above - 1;
    if (a < lastIndex) {
        debugLine(QStringLiteral("WARNING: Dimension reduced to %1 due to singularity of "
                                 "covariance matrix")
                      .arg(a + 1));
        lastIndex = a;
    } else if (d == lastIndex + 1) {
        debugLine(QStringLiteral("Dimension not reduced"));
    } else {
        debugLine(QStringLiteral("Reducing dimension..."));
    }

    // lower lies midway between the last kept value and the next; when all are kept, it lies below
    // the smallest. Values [5,3,1,0.5] with lastIndex 1 give lower 2 and upper 6, which selects 5
    // and 3. Equal values at the border change the count, which the warning below reports.
    const float lower = lastIndex < d - 1 ? (values.at(lastIndex) + values.at(lastIndex + 1)) * 0.5f
                                          : values.at(d - 1) - 1;
    const float upper = values.at(0) + 1;
    int selected = 0;
    for (int i = 0; i < d; ++i) {
        if (lower < values.at(i) && values.at(i) < upper)
            ++selected;
    }
    debugLine(QStringLiteral("Selected %1 dimensions").arg(selected));
    if (selected != lastIndex + 1)
        debugLine(QStringLiteral("WARNING! Wrong number of dimensions"));
    debugLine(QStringLiteral("Number of dimensions %1").arg(selected));
    if (selected < 2) {
        debugLine(QStringLiteral("ERROR! Bad eigenvectors in PCA!"));
        return false;
    }
    // Keeps the first rows, with the largest eigenvalue first.
    w = vectors.mid(0, selected);
    return true;
}

bool DimReduction::TrainPCARange(
    const FloatMatrix &x, QList<float> &values, FloatMatrix &vectors, int first, int last)
{
    const int d = x.isEmpty() ? 0 : int(x.first().size());
    if (last < 0)
        last = d - 1;
    // first and last are zero-based and inclusive; a negative last means d − 1.
    if (first < 0 || first >= d)
        return false;
    FloatMatrix eigenvectors;
    QList<float> eigenvalues;
    covarianceEigen(x, eigenvectors, eigenvalues);

    const int above = countAbove(eigenvalues, 0.0000001f);
    if (above <= 1) {
        debugLine(QStringLiteral("Eigenvalues of the covariance matrix are too small. Try "
                                 "rescaling the data matrix"));
        return false;
    }
    const int a = above - 1;
    if (a < last) {
        debugLine(QStringLiteral("WARNING: Dimension reduced to %1 due to singularity of "
                                 "covariance matrix")
                      .arg(a - first + 1));
        last = a;
    } else if (d == last - first + 1) {
        debugLine(QStringLiteral("Dimension not reduced"));
    } else {
        debugLine(QStringLiteral("Reducing dimension..."));
    }

    const float lower = last < d - 1 ? (eigenvalues.at(last) + eigenvalues.at(last + 1)) * 0.5f
                                     : eigenvalues.at(d - 1) - 1;
    // upper lies midway between the values at first − 1 and first. Values [5,3,1,0.5] with first 1
    // and last 2 give upper 4 and lower 0.75, which selects indices 1 and 2.
    const float upper = first < 1 ? eigenvalues.at(0) + 1
                                  : (eigenvalues.at(first - 1) + eigenvalues.at(first)) * 0.5f;
    QList<int> selected;
    for (int i = 0; i < d; ++i) {
        if (lower < eigenvalues.at(i) && eigenvalues.at(i) < upper)
            selected.append(i);
    }
    debugLine(QStringLiteral("Selected %1 dimensions").arg(selected.size()));
    if (selected.size() != last - first + 1)
        debugLine(QStringLiteral("WARNING! Wrong number of dimensions"));

    vectors = FloatMatrix(selected.size(), QList<float>(d, 0.0f));
    // Descending ranks, written from the smallest selected value to the largest.
    for (qsizetype k = 0; k < selected.size(); ++k) {
        // For selected [1,2], the rows are eigenvector 2, then eigenvector 1, and the values
        // appended are 1, then 3. values is appended to, so anything already in it stays in front.
        const int rank = selected.at(selected.size() - 1 - k);
        vectors[k] = eigenvectors.at(rank);
        values.append(eigenvalues.at(rank));
    }
    return true;
}

FloatMatrix DimReduction::ComputeICA(const FloatMatrix &buffer, int count)
{
    // A negative count asks for as many rows as buffer has. mid() returns fewer rows when w is
    // shorter.
    if (count < 0)
        count = int(buffer.size());
    FloatMatrix channels = buffer;
    FloatMatrix w;
    FloatMatrix a;
    FloatMatrix separated;
    // Runs on the collecting preprocessor's thread (possibly a node thread): a numeric failure
    // is a failed separation, never an exception on that thread.
    try {
        FastICA::separate(channels, w, a, separated);
    } catch (...) {
        // Any exception, including CortexException, yields an empty matrix as the failure value.
        return {};
    }
    return w.mid(0, count);
}
