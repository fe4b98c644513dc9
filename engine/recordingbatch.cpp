/*
 * Flattens each block's per-channel lists into one float array, with an end offset per list and,
 * per block, where its lists begin and how many are filtered and raw. blockInto reads them back by
 * those offsets. The pool hands batches out as shared pointers whose deleter returns them to its
 * free list.
 */
#include "engine/recordingbatch.h"

#include <algorithm>

void RecordingBatch::clear()
{
    m_samples.clear();
    m_listEnds.clear();
    m_blocks.clear();
}

void RecordingBatch::appendList(const QList<float> &list)
{
    m_samples.insert(m_samples.end(), list.cbegin(), list.cend());
    // Ends are exclusive: list i spans from the previous end (0 for list 0) to its own, e.g. lists
    // of 3 and 5 samples give ends 3 and 8.
    m_listEnds.push_back(qsizetype(m_samples.size()));
}

void RecordingBatch::append(const QList<QList<float>> &filtered, const QList<QList<float>> &raw)
{
    // Taken before appending, firstList is the index of this block's first filtered list; its raw
    // lists follow right after the filtered ones.
    m_blocks.push_back(Block {qsizetype(m_listEnds.size()), filtered.size(), raw.size()});
    for (const QList<float> &list : filtered)
        appendList(list);
    for (const QList<float> &list : raw)
        appendList(list);
}

qsizetype RecordingBatch::samplesOf(qsizetype block) const
{
    const Block &b = m_blocks[size_t(block)];
    if (b.filteredLists == 0)
        return 0;
    const size_t list = size_t(b.firstList);
    // Only the first filtered list is measured; the other channels' lengths are not compared.
    return m_listEnds[list] - (list == 0 ? 0 : m_listEnds[list - 1]);
}

void RecordingBatch::listInto(qsizetype list, QList<float> &target) const
{
    const qsizetype begin = list == 0 ? 0 : m_listEnds[size_t(list - 1)];
    const qsizetype end = m_listEnds[size_t(list)];
    // Resizing only on a length change keeps a target of the usual size from reallocating.
    if (target.size() != end - begin)
        target.resize(end - begin);
    std::copy(m_samples.cbegin() + begin, m_samples.cbegin() + end, target.data());
}

void RecordingBatch::listsInto(qsizetype first, qsizetype count, QList<QList<float>> &target) const
{
    if (target.size() != count)
        target.resize(count);
    QList<float> *lists = target.data();
    for (qsizetype i = 0; i < count; ++i)
        listInto(first + i, lists[i]);
}

void RecordingBatch::blockInto(
    qsizetype block, QList<QList<float>> &filtered, QList<QList<float>> &raw) const
{
    const Block &b = m_blocks[size_t(block)];
    listsInto(b.firstList, b.filteredLists, filtered);
    listsInto(b.firstList + b.filteredLists, b.rawLists, raw);
}

void RecordingBatch::reserveLike(const RecordingBatch &other)
{
    m_samples.reserve(other.m_samples.capacity());
    m_listEnds.reserve(other.m_listEnds.capacity());
    m_blocks.reserve(other.m_blocks.capacity());
}

std::shared_ptr<RecordingBatch> RecordingBatchPool::take(const RecordingBatch *shape)
{
    std::unique_ptr<RecordingBatch> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the pop happens under the lock; a new batch is built outside it.
        if (!m_free.empty()) {
            batch = std::move(m_free.back());
            m_free.pop_back();
        }
    }
    if (!batch) {
        batch = std::make_unique<RecordingBatch>();
        // Only a new batch is reserved; a reused one keeps the storage it already grew to.
        if (shape)
            batch->reserveLike(*shape);
    }
    // giveBack() does not empty a batch, so a reused one still holds its last contents until here.
    batch->clear();
    // The pool lives as long as a batch that may come back to it.
    std::shared_ptr<RecordingBatchPool> pool = shared_from_this();
    return std::shared_ptr<RecordingBatch>(
        batch.release(), [pool](RecordingBatch *given) { pool->giveBack(given); });
}

void RecordingBatchPool::giveBack(RecordingBatch *batch)
{
    std::unique_ptr<RecordingBatch> owned(batch);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Past maxKept the batch is not kept: owned deletes it on return.
    if (m_free.size() < maxKept) {
        if (m_free.capacity() < maxKept)
            m_free.reserve(maxKept);
        m_free.push_back(std::move(owned));
    }
}

size_t RecordingBatchPool::kept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_free.size();
}
