#pragma once

#include <QList>

#include <memory>
#include <mutex>
#include <vector>

// The samples of a few blocks on their way to a recording's files, in storage of their own: the
// block pipeline copies each block in (its result lists go on being reused from block to block,
// whoever writes the files), the writer thread reads the batch and gives it back for the next
// one. Once the batches have grown to the blocks' shape, filling and handing them over allocates
// nothing but the shared pointer's control block.
//
// Threads: a batch belongs to one thread at a time (the engine while it fills it, the writer
// thread while it writes it); the pool's members from any thread.
class RecordingBatch
{
public:
    // Empties the batch; its storage is kept.
    void clear();
    bool isEmpty() const { return m_blocks.empty(); }
    qsizetype blockCount() const { return qsizetype(m_blocks.size()); }
    // Copies one block in: its filtered and raw lists, one per channel (uV).
    void append(const QList<QList<float>> &filtered, const QList<QList<float>> &raw);
    // Samples per channel of block b (its first filtered list; 0 without one).
    qsizetype samplesOf(qsizetype block) const;
    // Block b's lists, written into filtered and raw in place (a list another copy still holds
    // is detached by Qt, so only storage held here is written).
    void blockInto(qsizetype block, QList<QList<float>> &filtered, QList<QList<float>> &raw) const;
    // Room for as many samples, lists and blocks as other holds, so that a new batch of the
    // usual shape does not grow step by step.
    void reserveLike(const RecordingBatch &other);

private:
    struct Block
    {
        qsizetype firstList = 0;
        qsizetype filteredLists = 0;
        qsizetype rawLists = 0;
    };
    void appendList(const QList<float> &list);
    void listInto(qsizetype list, QList<float> &target) const;
    void listsInto(qsizetype first, qsizetype count, QList<QList<float>> &target) const;

    std::vector<float> m_samples; // every list's samples, one list after another
    std::vector<qsizetype> m_listEnds; // where each list's samples end in m_samples
    std::vector<Block> m_blocks;
};

// Batches given back by the writer thread, kept for the next ones (at most maxKept).
class RecordingBatchPool : public std::enable_shared_from_this<RecordingBatchPool>
{
public:
    static constexpr size_t maxKept = 16;

    // An empty batch: one given back, else a new one shaped like shape (may be null). It returns
    // here when its last holder drops it, on whatever thread that is.
    std::shared_ptr<RecordingBatch> take(const RecordingBatch *shape);
    // Batches kept for reuse now (tests).
    size_t kept() const;

private:
    void giveBack(RecordingBatch *batch);

    mutable std::mutex m_mutex; // guards m_free
    std::vector<std::unique_ptr<RecordingBatch>> m_free;
};
