#include "recognition/dimreduction.h"
#include "recognition/fastica.h"
#include "recognitionfixtures.h"

#include <QTest>

namespace {

// Amari index of P = W * A: 0 for a scaled permutation, up to 1 for no separation at all.
double amariIndex(const FloatMatrix &p)
{
    const qsizetype n = p.size();
    double rows = 0;
    double cols = 0;
    for (qsizetype i = 0; i < n; ++i) {
        double rowMax = 0;
        double colMax = 0;
        for (qsizetype j = 0; j < n; ++j) {
            rowMax = std::max(rowMax, std::abs(double(p[i][j])));
            colMax = std::max(colMax, std::abs(double(p[j][i])));
        }
        for (qsizetype j = 0; j < n; ++j) {
            rows += std::abs(double(p[i][j])) / rowMax;
            cols += std::abs(double(p[j][i])) / colMax;
        }
        rows -= 1;
        cols -= 1;
    }
    return (rows + cols) / double(2 * n * (n - 1));
}

} // namespace

class tst_FastICA : public QObject
{
    Q_OBJECT
private slots:
    void separatesLikeScikitLearn_data();
    void separatesLikeScikitLearn();
    void gaussianComponentGivesUpAfterSixFailures();
    void helpers();
    void computeICAOfNothing();
};

void tst_FastICA::separatesLikeScikitLearn_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u})
        QTest::addRow("seed %u", seed) << seed;
}

void tst_FastICA::separatesLikeScikitLearn()
{
    QFETCH(quint32, seed);
    const QJsonObject reference = Fixtures::load("fastica.json");
    QVERIFY(!reference.isEmpty());
    FloatMatrix channels = Fixtures::matrix(reference.value("mixed"));
    const FloatMatrix original = channels;
    const FloatMatrix mixing = Fixtures::matrix(reference.value("mixing"));
    FloatMatrix w;
    FloatMatrix a;
    FloatMatrix separated;
    QRandomGenerator random(seed);
    FastICA::separate(channels, w, a, separated, &random);
    QCOMPARE(w.size(), 3);
    QCOMPARE(a.size(), 3);

    const double ours = amariIndex(Fixtures::multiply(w, mixing));
    const double sklearn = reference.value("sklearnAmari").toDouble();
    qInfo("Amari index %f, scikit-learn %f", ours, sklearn);
    QVERIFY2(ours < std::max(0.1, 2 * sklearn),
        qPrintable(QString("Amari %1, scikit-learn %2").arg(ours).arg(sklearn)));

    // The separated signals are W times the original channels (means included).
    const FloatMatrix expected = Fixtures::multiply(w, original);
    QVERIFY(Fixtures::maxDifference(separated, expected) < 1e-2);
    // A undoes W on the whitened space: W * A is the identity.
    QVERIFY(Fixtures::maxDifference(Fixtures::multiply(w, a), Fixtures::identity(3)) < 1e-3);
}

void tst_FastICA::gaussianComponentGivesUpAfterSixFailures()
{
    // With no iteration allowed every attempt fails at once: five retries with new random
    // starts, then the sixth failure empties both matrices.
    const FloatMatrix z {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const FloatMatrix identity = Fixtures::identity(2);
    for (int i = 0; i < 6; ++i)
        QTest::ignoreMessage(QtDebugMsg, "Component number1did not converge");
    QTest::ignoreMessage(QtDebugMsg, "Too many failures to converge");
    FloatMatrix a;
    FloatMatrix w;
    QRandomGenerator random(1);
    FastICA::fixedPoint(z, identity, identity, a, w, 2, 0.0001f, 0, &random);
    QVERIFY(a.isEmpty());
    QVERIFY(w.isEmpty());
}

void tst_FastICA::helpers()
{
    QCOMPARE(FastICA::columnNorm({{3}, {4}}), 5.0f);
    FloatMatrix w {{1}, {1}};
    FastICA::orthogonalize(w, {{1, 0}, {0, 0}}); // remove the first axis
    QCOMPARE(w, (FloatMatrix {{0}, {1}}));

    FloatMatrix z;
    FloatMatrix wm;
    FloatMatrix dwm;
    FastICA::whiten({{2, -2}, {1, -1}}, {{1, 0}, {0, 1}}, {4, 1}, z, wm, dwm);
    QCOMPARE(wm, (FloatMatrix {{0.5f, 0}, {0, 1}}));
    QCOMPARE(dwm, (FloatMatrix {{2, 0}, {0, 1}}));
    QCOMPARE(z, (FloatMatrix {{1, 1}, {-1, -1}}));
}

void tst_FastICA::computeICAOfNothing()
{
    QVERIFY(DimReduction::ComputeICA({}, -1).isEmpty());
    // Constant channels have no covariance to whiten.
    QTest::ignoreMessage(QtDebugMsg,
        "Eigenvalues of the covariance matrix are too small. Try rescaling the data matrix");
    QVERIFY(DimReduction::ComputeICA({{1, 1, 1}, {2, 2, 2}}, -1).isEmpty());
    // A NaN sample is a failed separation, not an exception on the caller's thread.
    QVERIFY(DimReduction::ComputeICA({{1, NAN, 3}, {2, 0, 2}}, -1).isEmpty());
}

QTEST_GUILESS_MAIN(tst_FastICA)
#include "tst_fastica.moc"
