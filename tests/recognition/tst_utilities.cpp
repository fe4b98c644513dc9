/*
 * Tests the numeric helpers against hand-worked values and the reference fixture in linalg.json.
 * The helpers covered are median, mean, sample standard deviation, subtraction, sum, Euclidean
 * distance and column z-scores. The z-score tests also cover its artefact rule and the debug lines
 * it logs.
 */
#include "recognition/utilities.h"
#include "recognitionfixtures.h"

#include <QTest>

#include <cmath>

class tst_Utilities : public QObject
{
    Q_OBJECT
private slots:
    void median_data();
    void median();
    void statistics();
    void eucDist_data();
    void eucDist();
    void zScoreMatchesReference();
    void zScoreArtefactRule_data();
    void zScoreArtefactRule();
};

void tst_Utilities::median_data()
{
    QTest::addColumn<QList<float>>("values");
    QTest::addColumn<float>("median");
    // For an even count the median is the mean of the two middle values, as in {4, 1, 3, 2}: (2 +
    // 3) / 2 = 2.5.
    QTest::newRow("odd count") << QList<float> {3, 1, 2} << 2.0f;
    QTest::newRow("even count") << QList<float> {4, 1, 3, 2} << 2.5f;
    QTest::newRow("labels 1 1 2 2") << QList<float> {1, 1, 2, 2} << 1.5f;
    QTest::newRow("one value") << QList<float> {7} << 7.0f;
}

void tst_Utilities::median()
{
    QFETCH(QList<float>, values);
    QFETCH(float, median);
    QCOMPARE(utilities::median(values), median);
    // median() sorts the list it is given in place.
    QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
}

void tst_Utilities::statistics()
{
    QCOMPARE(utilities::mean({1, 2, 3, 6}), 3.0f);
    // The values have mean 5 and squared deviations summing to 32. The divisor is n - 1 = 7, so
    // this is the sample standard deviation.
    QCOMPARE(utilities::stdDev({2, 4, 4, 4, 5, 5, 7, 9}), float(std::sqrt(32.0 / 7)));
    QList<float> values {1, 2};
    utilities::subtract(values, 1.5f);
    QCOMPARE(values, (QList<float> {-0.5f, 0.5f}));
    // sum() is compared with the integer -1.
    QCOMPARE(utilities::sum({1, 2, -4}), -1);
}

void tst_Utilities::eucDist_data()
{
    QTest::addColumn<QList<float>>("a");
    QTest::addColumn<QList<float>>("b");
    QTest::addColumn<float>("distance");
    QTest::newRow("3-4-5") << QList<float> {0, 0} << QList<float> {3, 4} << 5.0f;
    QTest::newRow("equal") << QList<float> {1, 2, 3} << QList<float> {1, 2, 3} << 0.0f;
    QTest::newRow("both empty") << QList<float>() << QList<float>() << 0.0f;
    // A distance of 0 for vectors of different lengths made the mismatched row the nearest
    // neighbour of everything; such a pair now has no distance at all.
    QTest::newRow("lengths 2 and 3") << QList<float> {0, 0} << QList<float> {0, 0, 0} << NAN;
}

void tst_Utilities::eucDist()
{
    QFETCH(QList<float>, a);
    QFETCH(QList<float>, b);
    QFETCH(float, distance);
    // Vectors of different lengths log this debug line and yield NaN. QCOMPARE cannot match NaN,
    // so that case is checked with isnan.
    if (a.size() != b.size())
        QTest::ignoreMessage(QtDebugMsg, "ERROR! Wrong dimensions in eucDist");
    const float got = utilities::eucDist(a, b);
    if (std::isnan(distance))
        QVERIFY(std::isnan(got));
    else
        QCOMPARE(got, distance);
}

void tst_Utilities::zScoreMatchesReference()
{
    const QJsonObject reference = Fixtures::load("linalg.json").value("zscore").toObject();
    QVERIFY(!reference.isEmpty());
    QList<float> means;
    QList<float> stds;
    const FloatMatrix z
        = utilities::zScore(Fixtures::matrix(reference.value("x")), means, stds, -1);
    QVERIFY(Fixtures::maxDifference(means, Fixtures::vector(reference.value("means"))) < 1e-5);
    QVERIFY(Fixtures::maxDifference(stds, Fixtures::vector(reference.value("stds"))) < 1e-5);
    QVERIFY(Fixtures::maxDifference(z, Fixtures::matrix(reference.value("z"))) < 1e-5);

    QList<float> untouched {42};
    // Empty input returns an empty matrix and leaves the means list as it was.
    QVERIFY(utilities::zScore({}, untouched, stds, -1).isEmpty());
    QCOMPARE(untouched, QList<float> {42});
}

void tst_Utilities::zScoreArtefactRule_data()
{
    // Column (0, 0, 0, 3): mean 0.75, sample std 1.5, so the last value has z = 1.5.
    QTest::addColumn<float>("threshold");
    QTest::addColumn<float>("lastValue");
    QTest::addColumn<int>("artefacts");
    // With the rule off, no artefact count is logged and z = (3 - 0.75) / 1.5 = 1.5 stays.
    QTest::newRow("off") << -1.0f << 1.5f << -1;
    QTest::newRow("z exactly at the threshold stays") << 1.5f << 1.5f << 0;
    // Only a z strictly above the threshold counts as an artefact, and it is replaced by the raw
    // column mean, 0.75.
    QTest::newRow("z above the threshold becomes the raw mean") << 1.0f << 0.75f << 1;
}

void tst_Utilities::zScoreArtefactRule()
{
    QFETCH(float, threshold);
    QFETCH(float, lastValue);
    QFETCH(int, artefacts);
    // The feature count is logged whatever the threshold.
    QTest::ignoreMessage(QtDebugMsg, "nFeat 1");
    if (artefacts >= 0)
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("Found %1 artifacts").arg(artefacts)));
    QList<float> means;
    QList<float> stds;
    const FloatMatrix z = utilities::zScore({{0}, {0}, {0}, {3}}, means, stds, threshold);
    QCOMPARE(z[3][0], lastValue);
    // The first row's z is (0 - 0.75) / 1.5 = -0.5.
    QCOMPARE(z[0][0], -0.5f); // negative deviations are never touched
}

QTEST_GUILESS_MAIN(tst_Utilities)
#include "tst_utilities.moc"
