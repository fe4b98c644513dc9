#pragma once

#include <QList>

#include <array>
#include <atomic>

// Lists that the engine hands out with every block (in its result), reused from block to block.
// A set is written again only once nobody outside holds it or, when its elements are implicitly
// shared containers themselves, any of its elements; otherwise a fresh set takes the place of the
// oldest. So a list that was handed out is never written afterwards (see OwnedCopy for why that
// matters across threads), and in the steady state, where listeners let go of a block's lists
// within a few blocks, handing them out allocates nothing.
//
// Not thread-safe: the engine uses its sets under its lock. The holders it waits for may be on
// any thread.
template <typename T> class ReusedLists
{
public:
    // A set of count elements held here only, for the caller to fill in place before handing a
    // copy of it out. The elements keep whatever a block before left in them (their storage
    // included); a fresh set has default elements.
    QList<T> &next(qsizetype count)
    {
        // The oldest set is the one most likely let go of.
        for (size_t i = 0; i < Sets; ++i) {
            const size_t slot = (m_oldest + i) % Sets;
            QList<T> &set = m_sets[slot];
            if (set.size() == count && isFree(set)) {
                m_oldest = (slot + 1) % Sets;
                return set;
            }
        }
        QList<T> &set = m_sets[m_oldest];
        set = QList<T>(count);
        m_oldest = (m_oldest + 1) % Sets;
        return set;
    }

    // True when container (a QList, QMap ...) is held by the caller only. Qt reads the reference
    // count with a relaxed load (isDetached), which alone does not order the caller's writes
    // after another thread's reads that ended with its release of the container (the release is
    // a sequentially consistent decrement); the acquire fence in isFree() after all such loads
    // does. ThreadSanitizer does not model fences, so there, once the load saw the count at one,
    // the count is read again through an atomic read-modify-write (taking and dropping a
    // reference): that reads the latest count, hence synchronises with the release of every
    // holder the load saw gone. The order matters: a read-modify-write before the load misses a
    // holder that drops in between.
    template <typename C> static bool heldOnlyHere(const C &container)
    {
        if (!container.isDetached())
            return false;
#if defined(__SANITIZE_THREAD__)
        {
            const C probe = container;
            Q_UNUSED(probe)
        }
#endif
        return true;
    }

private:
    static constexpr size_t Sets = 4;

    // True for a container without storage (a default one, such as the empty rhythm map of a
    // flat channel): nothing can be written to it in place, its first write allocates. Qt calls
    // it not detached all the same, which would keep its set from ever being reused.
    static bool hasNoStorage(const T &element)
    {
        if constexpr (requires { element.capacity(); })
            return element.capacity() == 0;
        else if constexpr (requires { element.isSharedWith(element); })
            return element.isSharedWith(T());
        else
            return false;
    }

    static bool isFree(const QList<T> &set)
    {
        if (!heldOnlyHere(set))
            return false;
        if constexpr (requires(const T &element) { element.isDetached(); }) {
            for (const T &element : set) {
                if (!hasNoStorage(element) && !heldOnlyHere(element))
                    return false;
            }
        }
#if !defined(__SANITIZE_THREAD__)
        std::atomic_thread_fence(std::memory_order_acquire);
#endif
        return true;
    }

    std::array<QList<T>, Sets> m_sets;
    size_t m_oldest = 0;
};
