#pragma once

// Helpers of the device tests over channel-wise sample blocks (one inner list per channel).

#include <QList>

#include <cmath>

namespace ChannelBlocks {

using Block = QList<QList<float>>;

// The blocks one after the other, channel by channel.
inline Block joined(const QList<Block> &blocks)
{
    Block all;
    for (const Block &block : blocks) {
        all.resize(block.size());
        for (int c = 0; c < block.size(); ++c)
            all[c] += block[c];
    }
    return all;
}

// Same shape, and every sample within tolerance of its counterpart.
inline bool nearlyEqual(const Block &a, const Block &b, double tolerance)
{
    if (a.size() != b.size())
        return false;
    for (int c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return false;
        for (int k = 0; k < a[c].size(); ++k)
            if (std::fabs(double(a[c][k]) - double(b[c][k])) > tolerance)
                return false;
    }
    return true;
}

} // namespace ChannelBlocks
