// RecordingWriter: tasks run on a thread of their own in the order they were posted; drain()
// waits for them; the destructor runs what is left unless the disk hangs; a full queue refuses
// a task instead of holding the poster back.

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
    void fullQueueRefusesInsteadOfWaiting();
    void destructorLeavesAHungTaskBehind();
    void taskThatAsksToRunNowWakesTheThread();
};

// A task queued with wakeNow woke the thread, which looked at its condition, found fewer than a
// batch of tasks, and slept on until its next look: the journal's room of a recording grew only
// every 50 ms, and a flood of annotations was refused meanwhile.
void TestRecordingWriter::taskThatAsksToRunNowWakesTheThread()
{
    // Its looks far apart: only a wake-up runs the tasks within the test's time.
    RecordingWriter writer(std::chrono::milliseconds(2000), std::chrono::hours(1));
    std::atomic<int> ran {0};
    writer.postAlways([&ran] { ++ran; }, false);
    writer.postAlways([&ran] { ++ran; }, true);
    QTRY_COMPARE_WITH_TIMEOUT(ran.load(), 2, 20000);
    QTRY_VERIFY(writer.isIdle());
    // Without wakeNow a task waits for a batch (or a waiter).
    writer.postAlways([&ran] { ++ran; }, false);
    QVERIFY(!writer.isIdle());
    writer.drain();
    QCOMPARE(ran.load(), 3);
}

void TestRecordingWriter::tasksRunInOrderOnAnotherThread()
{
    RecordingWriter writer;
    std::vector<int> order; // written by the writer thread only, read after drain()
    std::thread::id ranOn;
    for (int i = 0; i < 1000; ++i)
        (void)writer.post([&order, &ranOn, i] {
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
    writer.postAlways([&ran] { ran = true; });
    writer.drain();
    QVERIFY(ran);
}

void TestRecordingWriter::destructorRunsWhatIsLeft()
{
    std::atomic<int> ran {0};
    {
        RecordingWriter writer;
        for (int i = 0; i < 10; ++i)
            writer.postAlways([&ran] { ++ran; });
    }
    QCOMPARE(ran.load(), 10);
}

void TestRecordingWriter::fullQueueRefusesInsteadOfWaiting()
{
    // A full queue used to make post() wait for room: the pipeline stalled with the disk.
    RecordingWriter writer;
    std::atomic<bool> stalled {false};
    std::atomic<bool> release {false};
    std::atomic<int> ran {0};
    // The first task stalls like a disk that does not answer.
    writer.postAlways([&] {
        stalled = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QTRY_VERIFY(stalled.load());
    for (int i = 0; i < RecordingWriter::maxPending; ++i)
        QVERIFY(writer.post([&ran] { ++ran; }));
    QVERIFY(!writer.post([&ran] { ++ran; })); // refused, not waited for
    writer.postAlways([&ran] { ++ran; }); // what must follow is taken past the bound
    QVERIFY(!writer.waitIdle(std::chrono::milliseconds(20)));
    QVERIFY(!writer.isIdle());
    release = true;
    QVERIFY(writer.waitIdle(std::chrono::milliseconds(60000)));
    QCOMPARE(ran.load(), RecordingWriter::maxPending + 1);
}

void TestRecordingWriter::destructorLeavesAHungTaskBehind()
{
    // Destroying a writer whose disk hangs used to wait for it without end.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        RecordingWriter writer(std::chrono::milliseconds(10));
        writer.postAlways([release, ran] {
            while (!release->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++*ran;
        });
        writer.postAlways([ran] { ++*ran; });
    }
    QCOMPARE(ran->load(), 0);
    *release = true;
    QTRY_COMPARE(ran->load(), 2); // the thread left behind finishes on its own
}

QTEST_GUILESS_MAIN(TestRecordingWriter)
#include "tst_recordingwriter.moc"
