/*
 * Checks SampleRing, which keeps only the newest samples appended to it, up to a limit passed with
 * each append. The limit may change between calls, and a zero or negative limit keeps nothing.
 * Each test compares toList() with the tail of a known sequence, and matchesPlainList replays
 * pseudo-random blocks and limits against a deque trimmed by hand. take() returns the contents and
 * leaves the ring empty, ready for further appends.
 */
#include "engine/samplering.h"

#include <QTest>

#include <deque>

namespace {

// The values are consecutive, so each kept sample names its own place in the stream and any loss
// or misordering shows up in the comparison.
QList<float> sequence(int first, int count)
{
    QList<float> values;
    for (int i = 0; i < count; ++i)
        values.append(float(first + i));
    return values;
}

} // namespace

class TestSampleRing : public QObject
{
    Q_OBJECT

private slots:
    void keepsNewest_data();
    void keepsNewest();
    void limitChangesKeepNewest_data();
    void limitChangesKeepNewest();
    void takeEmptiesAndReuses();
    void matchesPlainList();
};

void TestSampleRing::keepsNewest_data()
{
    QTest::addColumn<int>("blockSamples");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("limit");
    QTest::newRow("filling, not full") << 3 << 9 << 10;
    QTest::newRow("exactly full") << 5 << 10 << 10;
    QTest::newRow("wraps in blocks of 1") << 1 << 37 << 10;
    QTest::newRow("wraps in blocks of 7") << 7 << 70 << 10;
    QTest::newRow("block longer than the limit") << 25 << 50 << 10;
    QTest::newRow("block equal to the limit") << 10 << 30 << 10;
}

void TestSampleRing::keepsNewest()
{
    QFETCH(int, blockSamples);
    QFETCH(int, total);
    QFETCH(int, limit);
    SampleRing ring;
    for (int first = 0; first < total; first += blockSamples)
        ring.append(sequence(first, std::min(blockSamples, total - first)), limit);
    // For 7-sample blocks up to 70 with a limit of 10, this gives 10, and the ring must hold 60 to
    // 69.
    const int kept = std::min(total, limit);
    QCOMPARE(ring.size(), kept);
    QCOMPARE(ring.toList(), sequence(total - kept, kept));
}

void TestSampleRing::limitChangesKeepNewest_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<QList<float>>("expected"); // after 23 samples, then 4 more
    // Traced: with a limit of 10 the ring holds 13 to 22; adding 23 to 26 under a limit of 6
    // leaves 21 to 26, while under a limit of 20 all 14 values from 13 stay.
    QTest::newRow("shrinks while wrapped") << 10 << 6 << sequence(21, 6);
    QTest::newRow("grows while wrapped") << 10 << 20 << sequence(13, 14);
    QTest::newRow("drops to 0") << 10 << 0 << QList<float>();
    QTest::newRow("negative") << 10 << -4 << QList<float>();
    QTest::newRow("from 0 to 5") << 0 << 5 << sequence(23, 4);
}

void TestSampleRing::limitChangesKeepNewest()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QList<float>, expected);
    SampleRing ring;
    for (int n = 0; n < 23; n += 3)
        ring.append(sequence(n, std::min(3, 23 - n)), first);
    ring.append(sequence(23, 4), second);
    QCOMPARE(ring.toList(), expected);
}

void TestSampleRing::takeEmptiesAndReuses()
{
    SampleRing ring;
    QVERIFY(ring.toList().isEmpty());
    ring.append(sequence(0, 12), 5);
    // An empty append through the pointer overload must leave the five newest, 7 to 11, untouched.
    ring.append(nullptr, 0, 5);
    QCOMPARE(ring.take(), sequence(7, 5));
    QVERIFY(ring.isEmpty());
    // A second take on the emptied ring returns an empty list.
    QVERIFY(ring.take().isEmpty());
    ring.append(sequence(50, 3), 5);
    QCOMPARE(ring.toList(), sequence(50, 3));
    ring.clear();
    QCOMPARE(ring.size(), 0);
}

void TestSampleRing::matchesPlainList()
{
    // Random block lengths and limits against the obvious implementation.
    std::deque<float> reference;
    SampleRing ring;
    quint32 state = 12345;
    auto next = [&state](quint32 range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % range);
    };
    int value = 0;
    for (int step = 0; step < 2000; ++step) {
        // About one step in ten draws a limit from -5 to 34, so shrinking, growing and
        // non-positive limits all occur; the other steps keep 25.
        const int limit = next(10) == 0 ? next(40) - 5 : 25;
        const QList<float> block = sequence(value, next(12));
        value += int(block.size());
        ring.append(block, limit);
        for (float v : block)
            reference.push_back(v);
        // A negative limit keeps nothing in the reference, the same as zero.
        while (qsizetype(reference.size()) > std::max(limit, 0))
            reference.pop_front();
        const QList<float> expected(reference.cbegin(), reference.cend());
        // QFAIL reports the step number, so a failure points to the first block after which the
        // two differ.
        if (ring.toList() != expected)
            QFAIL(qPrintable(QStringLiteral("differs at step %1").arg(step)));
    }
}

QTEST_GUILESS_MAIN(TestSampleRing)
#include "tst_samplering.moc"
