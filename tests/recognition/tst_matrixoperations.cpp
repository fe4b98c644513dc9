/*
 * Checks MatrixOperations against reference values in linalg.json and against small hand-worked
 * cases. It covers LU decomposition with row pivoting, the inverse, products and elementwise
 * helpers, biased and unbiased covariance, per-class mean, scatter and covariance, eigen
 * decomposition, and the reciprocal condition number. Failures surface as CortexException
 * messages. Fixtures::cortexMessage turns each one into a string, and an empty string means the
 * call did not throw.
 */
#include "recognition/cortexexception.h"
#include "recognition/matrixoperations.h"
#include "recognitionfixtures.h"

#include <QTest>

#include <cstring>
#include <limits>

// Lets FloatMatrix be used as a QTest data column and with QFETCH.
Q_DECLARE_METATYPE(FloatMatrix)

class tst_MatrixOperations : public QObject
{
    Q_OBJECT
private slots:
    void decomposeMatchesReference_data();
    void decomposeMatchesReference();
    void decomposeEdgeCases_data();
    void decomposeEdgeCases();
    void inverseMatchesReference();
    void inverseOfSingularThrows();
    void products();
    void covarianceMatchesReference_data();
    void covarianceMatchesReference();
    void classStatistics();
    void eigenVectorsMatchReference_data();
    void eigenVectorsMatchReference();
    void eigenVectorsSortedDiagonal();
    void eigenVectorsFailures();
    void reciprocalCondition_data();
    void reciprocalCondition();
    void exceptionCarriesItsMessage();
};

void tst_MatrixOperations::decomposeMatchesReference_data()
{
    QTest::addColumn<QJsonObject>("reference");
    const QJsonArray cases = Fixtures::load("linalg.json").value("lu").toArray();
    QVERIFY(!cases.isEmpty());
    for (const QJsonValue &c : cases) {
        const int n = int(c.toObject().value("a").toArray().size());
        // Rows are named by their matrix size, e.g. "3x3".
        QTest::addRow("%dx%d", n, n) << c.toObject();
    }
}

void tst_MatrixOperations::decomposeMatchesReference()
{
    QFETCH(QJsonObject, reference);
    const FloatMatrix a = Fixtures::matrix(reference.value("a"));
    const int n = int(a.size());
    QList<int> perm;
    int sign = 0;
    FloatMatrix lu;
    // perm, sign and lu are outputs; lu packs both triangular factors into one matrix.
    MatrixOperations::MatrixDecompose(a, perm, sign, lu);
    QCOMPARE(perm, Fixtures::ints(reference.value("perm")));
    QCOMPARE(sign, reference.value("sign").toInt());

    FloatMatrix l = Fixtures::identity(n);
    FloatMatrix u(n, QList<float>(n, 0.0f));
    // The strictly lower part of lu goes into L, whose unit diagonal comes from the identity it
    // starts as; the diagonal and upper part go into U.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            (j < i ? l[i][j] : u[i][j]) = lu[i][j];
    }
    QVERIFY(Fixtures::maxDifference(l, Fixtures::matrix(reference.value("l"))) < 1e-5);
    QVERIFY(Fixtures::maxDifference(u, Fixtures::matrix(reference.value("u"))) < 1e-4);
    // P * A = L * U
    FloatMatrix permuted;
    // Row r of P·A is row perm[r] of A.
    for (int r = 0; r < n; ++r)
        permuted.append(a.at(perm.at(r)));
    QVERIFY(Fixtures::maxDifference(permuted, Fixtures::multiply(l, u)) < 1e-4);
}

void tst_MatrixOperations::decomposeEdgeCases_data()
{
    QTest::addColumn<FloatMatrix>("a");
    QTest::addColumn<QList<int>>("perm");
    QTest::addColumn<int>("sign");
    QTest::addColumn<QString>("error");
    // A zero first pivot forces a row swap, so perm is {1, 0} and the sign flips to -1.
    QTest::newRow("zero diagonal swaps")
        << FloatMatrix {{0, 1}, {1, 0}} << QList<int> {1, 0} << -1 << QString();
    // The two pivots have equal magnitude 1, and no swap happens, so a row is only exchanged for a
    // strictly larger pivot.
    QTest::newRow("pivot tie keeps upper row")
        << FloatMatrix {{1, 0}, {-1, 1}} << QList<int> {0, 1} << 1 << QString();
    // The second row is twice the first, so elimination leaves a zero second pivot (4 - 2·2),
    // reported as code 1000.
    QTest::newRow("singular at second column") << FloatMatrix {{1, 2},
        {2, 4}} << QList<int>() << 0 << QString("MatrixOperations::MatrixDecompose code: 1000");
    // Empty and ragged inputs are both rejected with code 1001 before any elimination.
    QTest::newRow("empty") << FloatMatrix() << QList<int>() << 0
                           << QString("MatrixOperations::MatrixDecompose code: 1001");
    QTest::newRow("row shorter than the row count") << FloatMatrix {{1, 2},
        {3}} << QList<int>() << 0 << QString("MatrixOperations::MatrixDecompose code: 1001");
}

void tst_MatrixOperations::decomposeEdgeCases()
{
    QFETCH(FloatMatrix, a);
    QFETCH(QList<int>, perm);
    QFETCH(int, sign);
    QFETCH(QString, error);
    QList<int> gotPerm;
    int gotSign = 0;
    FloatMatrix lu;
    const QString message = Fixtures::cortexMessage(
        [&] { MatrixOperations::MatrixDecompose(a, gotPerm, gotSign, lu); });
    QCOMPARE(message, error);
    // perm and sign are only checked when the call succeeded.
    if (error.isEmpty()) {
        QCOMPARE(gotPerm, perm);
        QCOMPARE(gotSign, sign);
    }
}

void tst_MatrixOperations::inverseMatchesReference()
{
    const QJsonArray cases = Fixtures::load("linalg.json").value("inverse").toArray();
    QVERIFY(!cases.isEmpty());
    for (const QJsonValue &c : cases) {
        FloatMatrix inverse;
        MatrixOperations::MatrixInverse(Fixtures::matrix(c.toObject().value("a")), inverse);
        QVERIFY(Fixtures::maxDifference(inverse, Fixtures::matrix(c.toObject().value("inverse")))
            < 1e-5);
    }
    FloatMatrix inverse;
    // The identity inverts exactly, with no rounding, so an exact compare is used.
    MatrixOperations::MatrixInverse(Fixtures::identity(4), inverse);
    QCOMPARE(inverse, Fixtures::identity(4));
}

void tst_MatrixOperations::inverseOfSingularThrows()
{
    FloatMatrix inverse;
    QCOMPARE(Fixtures::cortexMessage([&] {
        // Row 2 is twice row 1; the failure arrives with the decomposition's own message, since
        // the inverse is built on it.
        MatrixOperations::MatrixInverse({{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}, inverse);
    }),
        QString("MatrixOperations::MatrixDecompose code: 1000"));
}

void tst_MatrixOperations::products()
{
    const FloatMatrix a {{1, 2, 3}, {4, 5, 6}};
    const FloatMatrix b {{1, 0}, {0, 1}, {2, -1}};
    // Row 1 of the product is 1·1 + 3·2 = 7 and 2·1 + 3·(-1) = -1; row 2 is 4 + 12 = 16 and 5 - 6
    // = -1.
    QCOMPARE(Fixtures::multiply(a, b), (FloatMatrix {{7, -1}, {16, -1}}));

    FloatMatrix t;
    MatrixOperations::MatrixTranspose(a, t, true);
    QCOMPARE(t, (FloatMatrix {{1, 4}, {2, 5}, {3, 6}}));

    FloatMatrix r = a;
    MatrixOperations::MatrixAdd(r, a, r, false); // output may be an input
    QCOMPARE(r, (FloatMatrix {{2, 4, 6}, {8, 10, 12}}));
    // Subtracting a again with the output aliasing the first input brings r back to a.
    MatrixOperations::MatrixSubtract(r, a, r, true);
    QCOMPARE(r, a);

    FloatMatrix column;
    MatrixOperations::VectorToColumn({5, 6}, column, true);
    QCOMPARE(column, (FloatMatrix {{5}, {6}}));

    FloatMatrix resized {{1, 2}, {3, 4}};
    // Resizing to 3×1 drops the second column and fills the new third row with 0.
    MatrixOperations::MatrixResize(3, 1, resized);
    QCOMPARE(resized, (FloatMatrix {{1}, {3}, {0}}));
}

void tst_MatrixOperations::covarianceMatchesReference_data()
{
    QTest::addColumn<QJsonObject>("reference");
    QTest::addColumn<bool>("biased");
    const QJsonArray cases = Fixtures::load("linalg.json").value("covariance").toArray();
    QVERIFY(!cases.isEmpty());
    for (const QJsonValue &c : cases) {
        const QJsonObject o = c.toObject();
        const qsizetype rows = o.value("x").toArray().size();
        // Every fixture case runs twice, once per normalisation.
        QTest::addRow("%lld rows unbiased", qlonglong(rows)) << o << false;
        QTest::addRow("%lld rows biased", qlonglong(rows)) << o << true;
    }
}

void tst_MatrixOperations::covarianceMatchesReference()
{
    QFETCH(QJsonObject, reference);
    QFETCH(bool, biased);
    FloatMatrix covariance;
    MatrixOperations::calcCovariance(Fixtures::matrix(reference.value("x")), biased, covariance);
    const FloatMatrix expected = Fixtures::matrix(reference.value(biased ? "biased" : "unbiased"));
    QVERIFY2(Fixtures::maxDifference(covariance, expected) < 1e-3,
        qPrintable(QString::number(Fixtures::maxDifference(covariance, expected))));

    FloatMatrix small;
    // Rows are samples: each column deviates by ±1 from its mean, so the summed products are 2
    // everywhere; the biased form divides by n = 2 (giving 1), the unbiased by n - 1 = 1 (giving
    // 2).
    MatrixOperations::calcCovariance({{1, 2}, {3, 4}}, biased, small);
    const FloatMatrix expectedSmall
        = biased ? FloatMatrix {{1, 1}, {1, 1}} : FloatMatrix {{2, 2}, {2, 2}};
    QCOMPARE(small, expectedSmall);
}

void tst_MatrixOperations::classStatistics()
{
    const FloatMatrix x {{1, 0}, {9, 9}, {3, 2}, {5, 4}};
    const QList<int> labels {1, 2, 1, 1};
    FloatMatrix mean;
    // Class 1 is rows 0, 2 and 3; the means are (1 + 3 + 5) / 3 = 3 and (0 + 2 + 4) / 3 = 2,
    // returned as a column.
    MatrixOperations::calcClassMean(x, labels, 1, mean, true);
    QCOMPARE(mean, (FloatMatrix {{3}, {2}}));
    FloatMatrix scatter;
    MatrixOperations::calcClassScatter(x, labels, 1, scatter);
    // Deviations (-2, -2), (0, 0) and (2, 2) give outer products summing to 8 in every cell.
    QCOMPARE(scatter, (FloatMatrix {{8, 8}, {8, 8}}));
    FloatMatrix covariance;
    MatrixOperations::calcClassCovariance(x, labels, 1, false, covariance);
    // The unbiased covariance is scatter 8 divided by 3 - 1 rows, i.e. 4.
    QCOMPARE(covariance, (FloatMatrix {{4, 4}, {4, 4}}));

    // A class without rows has no mean.
    MatrixOperations::calcClassMean(x, labels, 7, mean, true);
    // With no rows, the mean is 0 / 0, which is NaN.
    QVERIFY(std::isnan(mean[0][0]));
}

void tst_MatrixOperations::eigenVectorsMatchReference_data()
{
    QTest::addColumn<QJsonObject>("reference");
    const QJsonArray cases = Fixtures::load("linalg.json").value("eigen").toArray();
    QCOMPARE(cases.size(), 2);
    QTest::newRow("symmetric 5x5") << cases.at(0).toObject();
    QTest::newRow("general 4x4, eigenvalues of both signs") << cases.at(1).toObject();
}

void tst_MatrixOperations::eigenVectorsMatchReference()
{
    QFETCH(QJsonObject, reference);
    FloatMatrix vectors;
    QList<float> values;
    MatrixOperations::calcEigenVectors(
        Fixtures::matrix(reference.value("a")), true, -1, vectors, values);
    const QList<float> expectedValues = Fixtures::vector(reference.value("values"));
    const FloatMatrix expectedVectors = Fixtures::matrix(reference.value("vectors"));
    QVERIFY(Fixtures::maxDifference(values, expectedValues) < 1e-3);
    QCOMPARE(vectors.size(), expectedVectors.size());
    // Eigenvectors are only defined up to scale and sign, so each is compared by direction.
    for (qsizetype i = 0; i < vectors.size(); ++i)
        QVERIFY2(Fixtures::directionDifference(vectors.at(i), expectedVectors.at(i)) < 1e-3,
            qPrintable(QString("vector %1").arg(i)));
}

void tst_MatrixOperations::eigenVectorsSortedDiagonal()
{
    FloatMatrix vectors;
    QList<float> values;
    MatrixOperations::calcEigenVectors(
        {{1, 0, 0}, {0, -3, 0}, {0, 0, 2}}, true, -1, vectors, values);
    // The -3 eigenvalue comes back as 3 and first, so values are reported without sign and sorted
    // by magnitude, largest first.
    QCOMPARE(values, (QList<float> {3, 2, 1}));
    QCOMPARE(Fixtures::directionDifference(vectors[0], {0, 1, 0}), 0.0);
    QCOMPARE(Fixtures::directionDifference(vectors[1], {0, 0, 1}), 0.0);
    QCOMPARE(Fixtures::directionDifference(vectors[2], {1, 0, 0}), 0.0);
}

void tst_MatrixOperations::eigenVectorsFailures()
{
    FloatMatrix vectors;
    QList<float> values;
    const char *text = nullptr;
    try {
        // Asking for 4 vectors from a 3×3 matrix fails; this error is thrown as a plain const
        // char*, not as a CortexException.
        MatrixOperations::calcEigenVectors(Fixtures::identity(3), true, 4, vectors, values);
    } catch (const char *thrown) {
        text = thrown;
    }
    QVERIFY(text);
    QCOMPARE(QString::fromLatin1(text), QString("MatrixOperations::calcEigenVectors code 1004"));

    // A NaN (the covariance of a feature without spread) must not reach the solver, which
    // asserts on the outcome of a failed decomposition.
    values.clear();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QCOMPARE(Fixtures::cortexMessage([&] {
        // A NaN anywhere in the input is rejected with code 1005 before decomposition.
        MatrixOperations::calcEigenVectors({{1, nan}, {nan, 1}}, true, -1, vectors, values);
    }),
        QString("MatrixOperations::calcEigenVectors code: 1005"));
}

void tst_MatrixOperations::reciprocalCondition_data()
{
    QTest::addColumn<FloatMatrix>("a");
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");
    QTest::newRow("identity") << Fixtures::identity(3) << 1.0 << 1.0;
    // The expected value is the smallest over the largest eigenvalue magnitude: 1 / 4 = 0.25.
    QTest::newRow("diag(4, 1)") << FloatMatrix {{4, 0}, {0, 1}} << 0.25 << 0.25;
    // For a singular matrix only float rounding may lift the value above 0, hence the 1e-7
    // ceiling.
    QTest::newRow("singular") << FloatMatrix {{1, 2}, {2, 4}} << 0.0 << 1e-7;
    QTest::newRow("zero") << FloatMatrix {{0, 0}, {0, 0}} << 0.0 << 0.0;
    // Empty input and NaN input both yield exactly 0, like the zero matrix.
    QTest::newRow("empty") << FloatMatrix() << 0.0 << 0.0;
    QTest::newRow("NaN") << FloatMatrix {{1, NAN}, {NAN, 1}} << 0.0 << 0.0;
}

void tst_MatrixOperations::reciprocalCondition()
{
    QFETCH(FloatMatrix, a);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    const double r = MatrixOperations::symmetricReciprocalCondition(a);
    // Both bounds are inclusive, with 1e-12 slack for double rounding.
    QVERIFY2(r >= lowest - 1e-12 && r <= highest + 1e-12, qPrintable(QString::number(r)));
}

void tst_MatrixOperations::exceptionCarriesItsMessage()
{
    const CortexException original(QStringLiteral("DimReduction::ProcessFLD code: 2000"));
    const CortexException copy(original);
    QCOMPARE(copy.getMessage(), QString("DimReduction::ProcessFLD code: 2000"));
    // what() matches a default std::exception, so the text is only available through getMessage().
    QCOMPARE(std::strcmp(copy.what(), std::exception().what()), 0);
}

QTEST_GUILESS_MAIN(tst_MatrixOperations)
#include "tst_matrixoperations.moc"
