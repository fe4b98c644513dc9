#include "engine/reusedblocklists.h"

#include <algorithm>
#include <atomic>

// Qt reads a list's reference count with a relaxed load (isDetached), which alone does not order
// this thread's writes after another thread's reads of the list that ended with its release
// (the release is a sequentially consistent decrement). An acquire fence after all the relaxed
// loads does: every count read as 1 was written by such a release, which the fence synchronises
// with. ThreadSanitizer does not model fences, so there every count is read through an atomic
// read-modify-write instead (taking and dropping a reference), which synchronises by itself.
#if defined(__SANITIZE_THREAD__)
#define ORVEX_REFCOUNT_BY_PROBE 1
#else
#define ORVEX_REFCOUNT_BY_PROBE 0
#endif

template <typename T> bool ReusedBlockLists::heldOnlyHere(const QList<T> &list)
{
#if ORVEX_REFCOUNT_BY_PROBE
    {
        const QList<T> probe = list;
        Q_UNUSED(probe)
    }
#endif
    return list.isDetached();
}

bool ReusedBlockLists::isFree(const QList<QList<float>> &set, qsizetype channels)
{
    if (set.size() != channels || !heldOnlyHere(set))
        return false;
    for (const QList<float> &list : set) {
        if (!heldOnlyHere(list))
            return false;
    }
#if !ORVEX_REFCOUNT_BY_PROBE
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    return true;
}

QList<QList<float>> ReusedBlockLists::listsOf(const ChannelBlock &block)
{
    const qsizetype channels = block.channels();
    const qsizetype n = block.samples();
    // The oldest set is the one most likely let go of.
    for (size_t i = 0; i < Sets; ++i) {
        const size_t slot = (m_oldest + i) % Sets;
        QList<QList<float>> &set = m_sets[slot];
        if (!isFree(set, channels))
            continue;
        QList<float> *lists = set.data(); // held here only: no copy
        for (qsizetype c = 0; c < channels; ++c) {
            if (lists[c].size() != n)
                lists[c].resize(n);
        }
        for (qsizetype c = 0; c < channels; ++c)
            copySamples(block.channel(c), n, lists[c].data());
        m_oldest = (slot + 1) % Sets;
        return set;
    }
    QList<QList<float>> fresh;
    fresh.reserve(channels);
    for (qsizetype c = 0; c < channels; ++c) {
        const float *samples = block.channel(c);
        fresh.append(QList<float>(samples, samples + n));
    }
    m_sets[m_oldest] = fresh;
    m_oldest = (m_oldest + 1) % Sets;
    return fresh;
}
