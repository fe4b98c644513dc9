/*
 * Tests the dimension reduction routines: projecting vectors with FLD and PCA directions, training
 * PCA and FLD against the reference cases in linalg.json, and training on degenerate data
 * (singular covariance, equal class means, ill-conditioned or spreadless scatter). The data-driven
 * slots take one reference object or synthetic matrix per row from their _data twin. dataOfRank
 * builds data of a known rank, and subspaceDistance compares learned and expected directions
 * without regard to their sign or order. Each debug line that TrainPCA prints is declared with
 * QTest::ignoreMessage before the call, so the test expects exactly those lines.
 */
#include "recognition/cortexexception.h"
#include "recognition/dimreduction.h"
#include "recognitionfixtures.h"

#include <QTest>

#include <cmath>
#include <numeric>

namespace {

// |P_a - P_b| of the projectors onto the row spaces of two matrices with orthonormal rows:
// 0 when they span the same subspace, whatever the signs or the order.
double subspaceDistance(const FloatMatrix &a, const FloatMatrix &b)
{
    // Transposing and then multiplying gives m^T m, a features x features matrix. It is the
    // projector onto the row space only when the rows of m are orthonormal.
    auto projector = [](const FloatMatrix &m) {
        FloatMatrix t;
        MatrixOperations::MatrixTranspose(m, t, true);
        return Fixtures::multiply(t, m);
    };
    // maxDifference returns infinity when the two projectors differ in shape, for example when the
    // feature counts differ.
    return Fixtures::maxDifference(projector(a), projector(b));
}

// rows x 6 data of the given rank: random combinations of `rank` random directions.
FloatMatrix dataOfRank(int rows, int rank, quint32 seed)
{
    QRandomGenerator random(seed);
    // Each of the `rank` directions holds six values drawn from [-1, 1).
    FloatMatrix directions(rank, QList<float>(6));
    for (QList<float> &direction : directions) {
        for (float &value : direction)
            value = float(random.generateDouble() * 2 - 1);
    }
    FloatMatrix x(rows, QList<float>(6, 0.0f));
    for (QList<float> &row : x) {
        for (int r = 0; r < rank; ++r) {
            // The bound 3 + 2r gives each later direction a wider weight range (3 for r = 0, 5 for
            // r = 1), so the variances along the directions differ. With rank 0 the loop never
            // runs and every row stays zero.
            const float weight = float((random.generateDouble() * 2 - 1) * (3 + 2 * r));
            for (int j = 0; j < 6; ++j)
                row[j] += weight * directions[r][j];
        }
    }
    return x;
}

} // namespace

class tst_DimReduction : public QObject
{
    Q_OBJECT
private slots:
    void projections();
    void pcaMatchesReference_data();
    void pcaMatchesReference();
    void pcaReducesOnSingularCovariance_data();
    void pcaReducesOnSingularCovariance();
    void pcaRangeIsAscending();
    void fldMatchesReference_data();
    void fldMatchesReference();
    void fldWithEqualMeansHasNoDiscriminant();
    void fldShrinksIllConditionedScatter_data();
    void fldShrinksIllConditionedScatter();
    void fldRejectsScatterWithoutSpread();
};

void tst_DimReduction::projections()
{
    QList<float> y;
    const FloatMatrix w {{1, 0}, {1, 1}};
    // The rows of w are applied as dot products: {1*1 + 0*2, 1*1 + 1*2} = {1, 3}.
    DimReduction::ProcessFLD({1, 2}, w, y);
    QCOMPARE(y, (QList<float> {1, 3}));
    QCOMPARE(DimReduction::ProcessPCA({1, 2}, w), (QList<float> {1, 3}));

    // The same code is expected whether the input is empty, the directions are empty or the
    // lengths differ.
    const QString code = "DimReduction::ProcessFLD code: 2000";
    QCOMPARE(Fixtures::cortexMessage([&] { DimReduction::ProcessFLD({}, w, y); }), code);
    QCOMPARE(Fixtures::cortexMessage([&] { DimReduction::ProcessFLD({1, 2}, {}, y); }), code);
    // A vector of another length than the directions was read past its end.
    QCOMPARE(Fixtures::cortexMessage([&] { DimReduction::ProcessFLD({1, 2, 3}, w, y); }), code);
    // For the same mismatches ProcessPCA returns an empty list instead of throwing.
    QVERIFY(DimReduction::ProcessPCA({1, 2, 3}, w).isEmpty());
    QVERIFY(DimReduction::ProcessPCA({1}, w).isEmpty());
}

void tst_DimReduction::pcaMatchesReference_data()
{
    QTest::addColumn<QJsonObject>("reference");
    const QJsonArray cases = Fixtures::load("linalg.json").value("pca").toArray();
    QVERIFY(!cases.isEmpty());
    for (const QJsonValue &c : cases) {
        const QJsonObject o = c.toObject();
        QTest::addRow("%lld rows x %lld features", qlonglong(o.value("x").toArray().size()),
            qlonglong(o.value("x").toArray().first().toArray().size()))
            << o;
    }
}

void tst_DimReduction::pcaMatchesReference()
{
    QFETCH(QJsonObject, reference);
    const int keep = reference.value("keep").toInt();
    // These messages must be announced before TrainPCA runs. Passing keep - 1 yields keep rows, as
    // the next check shows.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("Selected %1 dimensions").arg(keep)));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("Number of dimensions %1").arg(keep)));
    FloatMatrix w;
    QVERIFY(DimReduction::TrainPCA(Fixtures::matrix(reference.value("x")), w, keep - 1));
    QCOMPARE(w.size(), keep);
    const FloatMatrix expected = Fixtures::matrix(reference.value("components"));
    // The message shows the measured distance when the check fails.
    QVERIFY2(subspaceDistance(w, expected) < 1e-3,
        qPrintable(QString::number(subspaceDistance(w, expected))));
    // The variances are well separated, so each direction matches on its own too.
    for (int i = 0; i < keep; ++i)
        QVERIFY(Fixtures::directionDifference(w[i], expected[i]) < 1e-2);
}

void tst_DimReduction::pcaReducesOnSingularCovariance_data()
{
    QTest::addColumn<int>("rank");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("lines");
    // The rows column is both the expected size of w and whether TrainPCA should succeed (rows >
    // 0). With the argument 3, full-rank data yields 4 rows, rank 2 data is cut to 2 with a
    // warning, and rank 1 or 0 data fails.
    QTest::newRow("rank 6 keeps 4")
        << 6 << 4
        << QStringList {"Reducing dimension...", "Selected 4 dimensions", "Number of dimensions 4"};
    QTest::newRow("rank 2 reduces to 2")
        << 2 << 2
        << QStringList {"WARNING: Dimension reduced to 2 due to singularity of covariance matrix",
               "Selected 2 dimensions"};
    QTest::newRow("rank 1 fails")
        << 1 << 0
        << QStringList {"Eigenvalues of the covariance matrix are too small. Try rescaling the "
                        "data matrix"};
    QTest::newRow("constant fails")
        << 0 << 0
        << QStringList {"Eigenvalues of the covariance matrix are too small. Try rescaling the "
                        "data matrix"};
}

void tst_DimReduction::pcaReducesOnSingularCovariance()
{
    QFETCH(int, rank);
    QFETCH(int, rows);
    QFETCH(QStringList, lines);
    for (const QString &line : lines)
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
    // The seed and row count are the same in every row, so only the rank changes between cases.
    const FloatMatrix x = dataOfRank(40, rank, 7);
    FloatMatrix w;
    QCOMPARE(DimReduction::TrainPCA(x, w, 3), rows > 0);
    QCOMPARE(w.size(), rows);
}

void tst_DimReduction::pcaRangeIsAscending()
{
    const FloatMatrix x = dataOfRank(50, 6, 3);
    QList<float> values;
    FloatMatrix vectors;
    // The range 0..2 yields three eigenvalues, which the next lines check are strictly ascending.
    QVERIFY(DimReduction::TrainPCARange(x, values, vectors, 0, 2));
    QCOMPARE(values.size(), 3);
    QCOMPARE(vectors.size(), 3);
    QVERIFY(values[0] < values[1] && values[1] < values[2]);

    FloatMatrix all;
    QVERIFY(DimReduction::TrainPCA(x, all, -1));
    // The last vector of the range must match, up to sign, the first direction that TrainPCA
    // returns with -1.
    QVERIFY(Fixtures::directionDifference(vectors[2], all[0]) < 1e-4);
}

void tst_DimReduction::fldMatchesReference_data()
{
    QTest::addColumn<QJsonObject>("reference");
    const QJsonArray cases = Fixtures::load("linalg.json").value("fld").toArray();
    QVERIFY(!cases.isEmpty());
    for (const QJsonValue &c : cases) {
        const QJsonObject o = c.toObject();
        const QList<int> labels = Fixtures::ints(o.value("labels"));
        // labels.last() is taken as the class count, which holds because the fixture labels end
        // with the highest class.
        QTest::addRow("%d classes", labels.last()) << o;
    }
}

void tst_DimReduction::fldMatchesReference()
{
    QFETCH(QJsonObject, reference);
    const QList<int> labels = Fixtures::ints(reference.value("labels"));
    FloatMatrix w;
    DimReduction::TrainFLD(Fixtures::matrix(reference.value("x")), labels, w, -1);
    const FloatMatrix expected = Fixtures::matrix(reference.value("directions"));
    // FLD yields one direction fewer than the number of classes.
    QCOMPARE(w.size(), labels.last() - 1);
    for (qsizetype i = 0; i < w.size(); ++i)
        QVERIFY2(Fixtures::directionDifference(w[i], expected[i]) < 2e-3,
            qPrintable(QString::number(Fixtures::directionDifference(w[i], expected[i]))));
}

void tst_DimReduction::fldWithEqualMeansHasNoDiscriminant()
{
    // Two classes mirrored about the same mean: Sb = 0, so every eigenvalue is 0 and the
    // eigenvectors are arbitrary; the call still succeeds with one direction.
    const FloatMatrix x {{1, 2}, {3, 1}, {2, 4}, {2, 1.5f}, {3, 4}, {1, 1}, {2, 2}, {2, 3.5f}};
    FloatMatrix w;
    // The first four rows are class 1 and the last four class 2. With two classes exactly one
    // direction is expected.
    DimReduction::TrainFLD(x, {1, 1, 1, 1, 2, 2, 2, 2}, w, -1);
    QCOMPARE(w.size(), 1);
}

void tst_DimReduction::fldShrinksIllConditionedScatter_data()
{
    QTest::addColumn<FloatMatrix>("x");
    QTest::addColumn<QList<int>>("labels");
    QRandomGenerator random(11);
    // A scatter singular in exact arithmetic rarely has an exactly zero pivot in single
    // precision, so inverting it gave noise for directions. Refusing it refused what two 10 s
    // states of an 8-channel device give; it is now shrunk toward its mean variance and the
    // classes stay apart along the direction found.
    FloatMatrix duplicated;
    QList<int> labels;
    for (int i = 0; i < 40; ++i) {
        // Class 2 is shifted by 2 in a only, so a is the feature that separates the classes.
        const float a = float(random.generateDouble() + (i < 20 ? 0 : 2));
        const float b = float(random.generateDouble());
        const float c = float(random.generateDouble());
        // The fourth feature is 0.3a + 0.7b, so the within-class scatter is singular in exact
        // arithmetic.
        duplicated.append({a, b, c, 0.3f * a + 0.7f * b});
        labels.append(i < 20 ? 1 : 2);
    }
    QTest::newRow("one feature a combination of two others") << duplicated << labels;

    FloatMatrix fewRows;
    QList<int> fewLabels;
    // Six rows of eight uniform features, three per class, with no shift between the classes.
    for (int i = 0; i < 6; ++i) {
        QList<float> row;
        for (int j = 0; j < 8; ++j)
            row.append(float(random.generateDouble()));
        fewRows.append(row);
        fewLabels.append(i < 3 ? 1 : 2);
    }
    QTest::newRow("fewer rows than features plus classes") << fewRows << fewLabels;
}

void tst_DimReduction::fldShrinksIllConditionedScatter()
{
    QFETCH(FloatMatrix, x);
    QFETCH(QList<int>, labels);
    FloatMatrix w;
    DimReduction::TrainFLD(x, labels, w, -1);
    QCOMPARE(w.size(), 1);
    QList<float> first;
    QList<float> second;
    for (qsizetype i = 0; i < x.size(); ++i) {
        QList<float> y;
        DimReduction::ProcessFLD(x.at(i), w, y);
        // Shrinking must leave projections finite. A noise-filled direction could still pass this
        // check, so the gap test below checks the direction itself.
        QVERIFY(std::isfinite(y.first()));
        (labels.at(i) == 1 ? first : second).append(y.first());
    }
    // The class means lie apart by more than the spread within a class.
    const auto mean = [](const QList<float> &v) {
        // The mean is computed in double, starting from the 0.0 literal.
        return std::accumulate(v.cbegin(), v.cend(), 0.0) / double(v.size());
    };
    const double gap = std::fabs(mean(first) - mean(second));
    const auto spread = [&mean](const QList<float> &v) {
        const double m = mean(v);
        double sum = 0;
        for (float value : v)
            sum += (value - m) * (value - m);
        // This is the population standard deviation, dividing by n rather than n - 1.
        return std::sqrt(sum / double(v.size()));
    };
    // The separation is checked only for the 40-row case. The six-row case has no shift between
    // its classes, so there is nothing to separate.
    if (x.size() > 10)
        QVERIFY(gap > spread(first) + spread(second));
}

void tst_DimReduction::fldRejectsScatterWithoutSpread()
{
    // Every window of a class the same: nothing to shrink toward.
    FloatMatrix x;
    QList<int> labels;
    for (int i = 0; i < 10; ++i) {
        // All rows of a class are identical, so the within-class scatter is zero and TrainFLD must
        // throw code 1000.
        x.append(i < 5 ? QList<float> {1, 2, 3} : QList<float> {3, 2, 1});
        labels.append(i < 5 ? 1 : 2);
    }
    FloatMatrix w;
    QCOMPARE(Fixtures::cortexMessage([&] { DimReduction::TrainFLD(x, labels, w, -1); }),
        QString("DimReduction::TrainFLD code: 1000"));
}

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(tst_DimReduction)
#include "tst_dimreduction.moc"
