/*
 * Copies each channel's samples of a block into a set of lists reused from earlier blocks and
 * returns that set.
 */
#include "engine/reusedblocklists.h"

QList<QList<float>> ReusedBlockLists::listsOf(const ChannelBlock &block)
{
    const qsizetype channels = block.channels();
    const qsizetype n = block.samples();
    QList<QList<float>> &set = m_sets.next(channels);
    QList<float> *lists = set.data(); // held here only: no copy
    for (qsizetype c = 0; c < channels; ++c) {
        // Resizing only on a changed count keeps an earlier block's storage, so equal-sized blocks
        // allocate nothing.
        if (lists[c].size() != n)
            lists[c].resize(n);
        copySamples(block.channel(c), n, lists[c].data());
    }
    return set;
}
