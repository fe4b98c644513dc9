#pragma once

#include "engine/channelblock.h"
#include "engine/reusedlists.h"

#include <QList>

// The lists a block's result hands out with its channels (one list per channel), reused from
// block to block as ReusedLists describes. Not thread-safe: the engine uses it under its lock.
class ReusedBlockLists
{
public:
    // One list per channel of block holding its samples.
    QList<QList<float>> listsOf(const ChannelBlock &block);

private:
    ReusedLists<QList<float>> m_sets;
};
