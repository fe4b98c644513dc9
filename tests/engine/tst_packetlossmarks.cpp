// The pacing of "Packets lost" marks: one a second at most, with the sum of what was held.

#include "engine/packetlossmarks.h"

#include <QTest>

class TestPacketLossMarks : public QObject
{
    Q_OBJECT

private slots:
    void burstsAreSummedOnceASecond()
    {
        // Every report was marked on its own: a device losing a packet every few milliseconds
        // wrote hundreds of marks a second into the recording.
        PacketLossMarks marks;
        QCOMPARE(marks.msUntilDue(0), qint64(-1));
        QCOMPARE(marks.add(2, 10'000), 2); // after a quiet time: at once
        QCOMPARE(marks.add(1, 10'100), 0);
        QCOMPARE(marks.add(3, 10'900), 0);
        QCOMPARE(marks.held(), 4);
        QCOMPARE(marks.msUntilDue(10'900), qint64(100));
        QCOMPARE(marks.takeDue(10'999), 0);
        QCOMPARE(marks.takeDue(11'000), 4);
        QCOMPARE(marks.msUntilDue(11'000), qint64(-1));
        // The next loss a second after that mark is again marked at once.
        QCOMPARE(marks.add(5, 12'000), 5);
        // A later report takes the held packets along.
        QCOMPARE(marks.add(1, 12'500), 0);
        QCOMPARE(marks.add(2, 13'001), 3);
    }

    void nothingHeldNothingDue()
    {
        PacketLossMarks marks;
        QCOMPARE(marks.add(0, 1000), 0);
        QCOMPARE(marks.add(-3, 1000), 0);
        QCOMPARE(marks.takeDue(5000), 0);
        QCOMPARE(marks.add(1, 5000), 1);
        QCOMPARE(marks.add(1, 5001), 0);
        marks.clear();
        QCOMPARE(marks.held(), 0);
        QCOMPARE(marks.add(1, 5002), 1); // a cleared pacer marks at once
    }

    void sumSaturates()
    {
        PacketLossMarks marks;
        marks.add(1, 0);
        marks.add(std::numeric_limits<int>::max(), 1);
        marks.add(std::numeric_limits<int>::max(), 2);
        QCOMPARE(marks.takeDue(1000), std::numeric_limits<int>::max());
    }
};

QTEST_GUILESS_MAIN(TestPacketLossMarks)
#include "tst_packetlossmarks.moc"
