#include "engine/reusedblocklists.h"

#include <QMap>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// A block whose sample k of channel c is base + 100 c + k.
void fill(ChannelBlock &block, qsizetype channels, qsizetype samples, float base)
{
    block.resize(channels, samples);
    for (qsizetype c = 0; c < channels; ++c) {
        for (qsizetype k = 0; k < samples; ++k)
            block.channel(c)[k] = base + float(100 * c + k);
    }
}

bool holds(const QList<QList<float>> &lists, qsizetype channels, qsizetype samples, float base)
{
    if (lists.size() != channels)
        return false;
    for (qsizetype c = 0; c < channels; ++c) {
        if (lists.at(c).size() != samples)
            return false;
        for (qsizetype k = 0; k < samples; ++k) {
            if (lists.at(c).at(k) != base + float(100 * c + k))
                return false;
        }
    }
    return true;
}

// A list whose count check first runs a hook: the holder on another thread drops its copy at
// the moment the hook picks.
struct WatchedList
{
    QList<float> list;
    const std::function<void()> *beforeCountRead = nullptr;

    bool isDetached() const
    {
        if (beforeCountRead && *beforeCountRead)
            (*beforeCountRead)();
        return list.isDetached();
    }
};

} // namespace

class TestReusedBlockLists : public QObject
{
    Q_OBJECT

private slots:
    void heldListsAreNeverWritten_data();
    void heldListsAreNeverWritten();
    void droppedListsAreReused();
    void setsWithEmptyElementsAreReused();
    void shapeChangesGiveTheBlocksShape();
    void listsReadOnAnotherThreadAreReusedSafely();
    void holderDroppingDuringTheCheckIsOrdered();
};

void TestReusedBlockLists::heldListsAreNeverWritten_data()
{
    QTest::addColumn<bool>("wholeSet");
    QTest::newRow("the outer list held") << true;
    QTest::newRow("one channel's list held alone") << false;
}

// A listener that keeps a block's lists (or a single channel of them) while the engine goes on:
// reusing a set still held would change what the listener sees.
void TestReusedBlockLists::heldListsAreNeverWritten()
{
    QFETCH(bool, wholeSet);
    ReusedBlockLists lists;
    ChannelBlock block;
    fill(block, 3, 4, 0);
    QList<QList<float>> heldSet;
    QList<float> heldChannel;
    {
        const QList<QList<float>> first = lists.listsOf(block);
        if (wholeSet)
            heldSet = first;
        else
            heldChannel = first.at(1);
    }
    for (int b = 1; b < 20; ++b) {
        fill(block, 3, 4, float(1000 * b));
        QVERIFY(holds(lists.listsOf(block), 3, 4, float(1000 * b)));
    }
    if (wholeSet) {
        QVERIFY(holds(heldSet, 3, 4, 0));
    } else {
        QCOMPARE(heldChannel, (QList<float> {100, 101, 102, 103}));
    }
}

void TestReusedBlockLists::droppedListsAreReused()
{
    ReusedBlockLists lists;
    ChannelBlock block;
    fill(block, 2, 3, 0);
    const float *firstStorage = lists.listsOf(block).at(0).constData();
    // The set handed out first comes back once every set was tried: none is held.
    bool reused = false;
    for (int b = 1; b < 8 && !reused; ++b) {
        fill(block, 2, 3, float(b));
        const QList<QList<float>> result = lists.listsOf(block);
        QVERIFY(holds(result, 2, 3, float(b)));
        reused = result.at(0).constData() == firstStorage;
    }
    QVERIFY(reused);
}

// A flat channel has no rhythm map (an empty one, without storage) and a channel whose window
// has not filled no spectrum: Qt calls such a container not detached, so a set holding one was
// taken for held and never reused, and every block with spectra built a new set of maps.
void TestReusedBlockLists::setsWithEmptyElementsAreReused()
{
    {
        auto maps = std::make_unique<ReusedLists<QMap<QString, float>>>();
        QList<QMap<QString, float>> *first = &maps->next(3);
        (*first)[0].insert(QStringLiteral("alpha"), 1.0f);
        (*first)[2].insert(QStringLiteral("alpha"), 2.0f);
        QList<QMap<QString, float>> handedOut = *first;
        handedOut = {};
        // Every other set is new (of another size), so the first one is the free one.
        QCOMPARE(&maps->next(3), first);
        QCOMPARE(first->at(0).value(QStringLiteral("alpha")), 1.0f);
        QVERIFY(first->at(1).isEmpty());
    }
    {
        auto lists = std::make_unique<ReusedLists<QList<float>>>();
        QList<QList<float>> *first = &lists->next(2);
        (*first)[1] = QList<float> {1.0f, 2.0f};
        QList<QList<float>> handedOut = *first;
        handedOut = {};
        QCOMPARE(&lists->next(2), first);
        QCOMPARE(first->at(1), (QList<float> {1.0f, 2.0f}));
        // A held element still keeps its set from being reused.
        QList<float> heldElement = first->at(1);
        QVERIFY(&lists->next(2) != first);
        heldElement = {};
    }
}

void TestReusedBlockLists::shapeChangesGiveTheBlocksShape()
{
    ReusedBlockLists lists;
    ChannelBlock block;
    for (auto [channels, samples] : {std::pair {2, 3}, {2, 1}, {5, 3}, {1, 32}, {2, 3}, {0, 3}}) {
        fill(block, channels, samples, 7);
        QVERIFY(holds(lists.listsOf(block), channels, samples, 7));
    }
}

// A listener on another thread reads each block's lists and then drops them; the engine reuses
// them afterwards. Run under ThreadSanitizer, this shows the reuse is ordered after the reads.
// (The hand-over is a std::mutex queue, which the thread checker sees, not Qt's event queue.)
void TestReusedBlockLists::listsReadOnAnotherThreadAreReusedSafely()
{
    ReusedBlockLists lists;
    ChannelBlock block;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, QList<QList<float>>>> queue; // at most 2 waiting
    bool done = false;
    int wrong = 0;
    std::thread reader([&] {
        for (;;) {
            std::pair<int, QList<QList<float>>> item;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return done || !queue.empty(); });
                if (queue.empty())
                    return;
                item = std::move(queue.front());
                queue.pop_front();
                changed.notify_all();
            }
            if (!holds(item.second, 4, 3, float(item.first))) {
                std::lock_guard<std::mutex> lock(mutex);
                ++wrong;
            }
        } // item dropped here, on this thread
    });
    for (int b = 0; b < 2000; ++b) {
        fill(block, 4, 3, float(b));
        QList<QList<float>> result = lists.listsOf(block);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return queue.size() < 2; });
        queue.emplace_back(b, std::move(result));
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    reader.join();
    QCOMPARE(wrong, 0);
}

// A holder on another thread reads a list and drops it just before the engine reads the
// reference count; the engine then writes the list in place. Under ThreadSanitizer the check
// must order that write after the holder's reads: a probe of the count made before the count's
// load does not (the holder's drop falls in between), and the thread checker reports the race.
// The two threads meet only through relaxed atomics, which order nothing.
void TestReusedBlockLists::holderDroppingDuringTheCheckIsOrdered()
{
    // The thread checker does not see every such race at its first occurrence: a few rounds.
    for (int round = 0; round < 20; ++round) {
        WatchedList watched {QList<float>(256, 1.0f)};
        std::atomic<bool> dropNow {false};
        std::atomic<bool> dropped {false};
        std::atomic<float> sum {0};
        QList<float> held = watched.list;
        std::thread holder([&] {
            while (!dropNow.load(std::memory_order_relaxed))
                std::this_thread::yield();
            float total = 0;
            for (float value : std::as_const(held))
                total += value;
            sum.store(total, std::memory_order_relaxed);
            held = QList<float>();
            dropped.store(true, std::memory_order_relaxed);
        });
        const std::function<void()> dropFirst = [&] {
            dropNow.store(true, std::memory_order_relaxed);
            while (!dropped.load(std::memory_order_relaxed))
                std::this_thread::yield();
        };
        watched.beforeCountRead = &dropFirst;
        const bool free = ReusedLists<QList<float>>::heldOnlyHere(watched);
        watched.beforeCountRead = nullptr;
        if (free)
            watched.list.data()[0] = 2.0f; // the engine reuses the list
        holder.join();
        QVERIFY(free);
        QCOMPARE(sum.load(), 256.0f);
        QCOMPARE(watched.list.at(0), 2.0f);
    }
}

QTEST_GUILESS_MAIN(TestReusedBlockLists)
#include "tst_reusedblocklists.moc"
