#pragma once

#include "engine/channelblock.h"

#include <QList>

#include <array>

// The lists a block's result hands out (one list per channel), reused from block to block. A set
// of lists is written again only once nobody outside holds the set or any of its lists; otherwise
// a fresh set is made and takes the place of the oldest. So a list that was handed out is never
// written afterwards (see OwnedCopy for why that matters across threads), and in the steady
// state, where listeners let go of a block's lists within a few blocks, handing out a block
// allocates nothing.
//
// Not thread-safe: the engine uses it under its lock. The holders it waits for may be on any
// thread.
class ReusedBlockLists
{
public:
    // One list per channel of block holding its samples.
    QList<QList<float>> listsOf(const ChannelBlock &block);

private:
    static constexpr size_t Sets = 4;

    // True when set and its inner lists are held here only; orders the caller's writes after
    // every other holder's last use of them.
    static bool isFree(const QList<QList<float>> &set, qsizetype channels);
    template <typename T> static bool heldOnlyHere(const QList<T> &list);

    std::array<QList<QList<float>>, Sets> m_sets;
    size_t m_oldest = 0;
};
