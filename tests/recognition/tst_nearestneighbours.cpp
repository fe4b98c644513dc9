/*
 * Checks NearestNeighbours::classify three ways: against reference predictions loaded from the
 * "knn" cases of linalg.json, against hand-built vote counts on a line, and against rows or
 * queries that have no usable distance. Each test builds the sorted, duplicate-free class list
 * from the labels and passes it with the rows, labels and k. The vote cases also pass a row index
 * to leave out, where -1 leaves every row in.
 */
#include "recognition/nearestneighbours.h"
#include "recognitionfixtures.h"

#include <QTest>

#include <limits>

class tst_NearestNeighbours : public QObject
{
    Q_OBJECT
private slots:
    void matchesScikitLearn_data();
    void matchesScikitLearn();
    void votes_data();
    void votes();
    void rowsWithoutDistance();
};

void tst_NearestNeighbours::matchesScikitLearn_data()
{
    QTest::addColumn<QJsonObject>("reference");
    // Each case carries k, the rows "x", their "labels", the "queries" and the label "predicted"
    // for each query.
    const QJsonArray cases = Fixtures::load("linalg.json").value("knn").toArray();
    QVERIFY(!cases.isEmpty());
    for (const QJsonValue &c : cases) {
        const QJsonObject o = c.toObject();
        QTest::addRow(
            "k %d, %lld rows", o.value("k").toInt(), qlonglong(o.value("x").toArray().size()))
            << o;
    }
}

void tst_NearestNeighbours::matchesScikitLearn()
{
    QFETCH(QJsonObject, reference);
    const FloatMatrix rows = Fixtures::matrix(reference.value("x"));
    const QList<int> labels = Fixtures::ints(reference.value("labels"));
    // The class list is the labels sorted with duplicates dropped, e.g. {3, 1, 3} gives {1, 3}.
    QList<int> classes = labels;
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    const FloatMatrix queries = Fixtures::matrix(reference.value("queries"));
    const QList<int> predicted = Fixtures::ints(reference.value("predicted"));
    for (qsizetype q = 0; q < queries.size(); ++q) {
        const std::optional<int> label = NearestNeighbours::classify(
            queries[q], rows, labels, classes, reference.value("k").toInt());
        // An empty result would mean the query found no class, which the reference never expects.
        QVERIFY(label.has_value());
        QCOMPARE(*label, predicted[q]);
    }
}

void tst_NearestNeighbours::votes_data()
{
    // Rows on a line at 1, 2, 3, ...; the query sits at 0, so row i is the (i+1)-th nearest.
    QTest::addColumn<QList<int>>("labels");
    QTest::addColumn<int>("k");
    QTest::addColumn<qsizetype>("skip");
    QTest::addColumn<int>("winner");
    // Ten rows and k 10: each label gets five votes, and the tie is settled towards label 2.
    QTest::newRow("5 : 5 goes to the smaller label")
        << QList<int> {3, 3, 3, 3, 3, 2, 2, 2, 2, 2} << 10 << qsizetype(-1) << 2;
    QTest::newRow("4 : 6 goes to the majority")
        << QList<int> {2, 2, 2, 2, 3, 3, 3, 3, 3, 3} << 10 << qsizetype(-1) << 3;
    // Only 6 rows exist, so k 10 takes them all: label 2 gets 2 votes and label 3 gets 4.
    QTest::newRow("k above the row count: all 6 vote")
        << QList<int> {2, 3, 3, 3, 3, 2} << 10 << qsizetype(-1) << 3;
    QTest::newRow("k 1 takes the nearest") << QList<int> {4, 1, 1} << 1 << qsizetype(-1) << 4;
    // Leaving out row 0, the label-4 row at distance 1, makes row 1 the nearest, with label 1.
    QTest::newRow("skipped row does not vote") << QList<int> {4, 1, 1} << 1 << qsizetype(0) << 1;
}

void tst_NearestNeighbours::votes()
{
    QFETCH(QList<int>, labels);
    QFETCH(int, k);
    QFETCH(qsizetype, skip);
    QFETCH(int, winner);
    FloatMatrix rows;
    for (int i = 0; i < labels.size(); ++i)
        rows.append(QList<float> {float(i + 1)});
    QList<int> classes = labels;
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    QCOMPARE(NearestNeighbours::classify({0}, rows, labels, classes, k, skip), winner);
}

void tst_NearestNeighbours::rowsWithoutDistance()
{
    // NaN distances used to be sorted with the others: the order was undefined and a NaN row
    // could vote. A row of another length used to be at distance 0, the nearest of all.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The two label-1 rows have no distance to {0, 0}: one holds NaN, the other has three values.
    // With k 1 the nearest usable row is {5, 5}, labelled 2.
    const FloatMatrix rows {{nan, 0}, {0, 0, 0}, {5, 5}, {6, 6}, {7, 7}};
    const QList<int> labels {1, 1, 2, 2, 2};
    // Only the three-value row logs the dimension message here.
    QTest::ignoreMessage(QtDebugMsg, "ERROR! Wrong dimensions in eucDist");
    QCOMPARE(NearestNeighbours::classify({0, 0}, rows, labels, {1, 2}, 1), 2);

    // A query that has no distance to any row gets no class at all.
    for (int i = 0; i < 5; ++i)
        QTest::ignoreMessage(QtDebugMsg, "ERROR! Wrong dimensions in eucDist");
    // A one-value query mismatches the length of all five rows, one message each.
    QVERIFY(!NearestNeighbours::classify({0}, rows, labels, {1, 2}, 3).has_value());
    QTest::ignoreMessage(QtDebugMsg, "ERROR! Wrong dimensions in eucDist");
    // The NaN query logs only for the three-value row; every other distance is NaN.
    QVERIFY(!NearestNeighbours::classify({nan, 1}, rows, labels, {1, 2}, 3).has_value());
    // No rows at all also gives no class.
    QVERIFY(!NearestNeighbours::classify({0, 0}, {}, {}, {1, 2}, 3).has_value());
}

QTEST_GUILESS_MAIN(tst_NearestNeighbours)
#include "tst_nearestneighbours.moc"
