// RecordingWriter: tasks run on a thread of their own in the order they were posted; drain()
// waits for them; the destructor runs what is left; a full queue holds the poster back.

#include "engine/recordingwriter.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class TestRecordingWriter : public QObject
{
    Q_OBJECT

private slots:
    void tasksRunInOrderOnAnotherThread();
    void destructorRunsWhatIsLeft();
    void fullQueueHoldsThePosterBack();
};

void TestRecordingWriter::tasksRunInOrderOnAnotherThread()
{
    RecordingWriter writer;
    std::vector<int> order; // written by the writer thread only, read after drain()
    std::thread::id ranOn;
    for (int i = 0; i < 1000; ++i)
        writer.post([&order, &ranOn, i] {
            order.push_back(i);
            ranOn = std::this_thread::get_id();
        });
    writer.drain();
    QCOMPARE(int(order.size()), 1000);
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(order[size_t(i)], i);
    QVERIFY(ranOn != std::this_thread::get_id());
    // A single task (fewer than a wake-up batch) runs on drain() without waiting for the pause.
    bool ran = false;
    writer.post([&ran] { ran = true; });
    writer.drain();
    QVERIFY(ran);
}

void TestRecordingWriter::destructorRunsWhatIsLeft()
{
    std::atomic<int> ran {0};
    {
        RecordingWriter writer;
        for (int i = 0; i < 10; ++i)
            writer.post([&ran] { ++ran; });
    }
    QCOMPARE(ran.load(), 10);
}

void TestRecordingWriter::fullQueueHoldsThePosterBack()
{
    RecordingWriter writer;
    std::atomic<bool> stalled {false};
    std::atomic<bool> release {false};
    std::atomic<int> ran {0};
    // The first task stalls like a disk that does not answer.
    writer.post([&] {
        stalled = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QTRY_VERIFY(stalled.load());

    std::atomic<int> posted {0};
    std::thread poster([&] {
        for (int i = 0; i <= RecordingWriter::maxPending; ++i) {
            writer.post([&ran] { ++ran; });
            ++posted;
        }
    });
    QTRY_COMPARE(posted.load(), RecordingWriter::maxPending);
    QTest::qWait(50);
    QCOMPARE(posted.load(), RecordingWriter::maxPending); // the last one waits for room
    release = true;
    poster.join();
    writer.drain();
    QCOMPARE(ran.load(), RecordingWriter::maxPending + 1);
}

QTEST_GUILESS_MAIN(TestRecordingWriter)
#include "tst_recordingwriter.moc"
