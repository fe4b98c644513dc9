#pragma once

#include "engine/channelblock.h"
#include "signal/signaltypes.h"

#include <QList>

#include <vector>

// The engine's filters for all montage channels at once. Channels with the same filter settings
// (normally all of them: they share the engine's settings) form a group, and the group runs each
// filter section over all its channels per sample, channels in the inner loop, with the state of
// every channel side by side in one array.
//
// Per channel the result is exactly that of the channel's own FilterChain (a Butterworth
// high-pass, a Butterworth low-pass, then up to two notches, each present when its frequency is
// above 0): the same double-precision sections in the same order, each filter's output rounded
// to single precision before the next one, a filter whose design is singular left out, and a
// non-finite input of each filter replaced by the last finite sample it saw.
//
// Not thread-safe: the engine builds and runs its bank under its lock. build() allocates;
// process() allocates only when a block is longer than any before it.
class FilterBank
{
public:
    // One group per distinct filter setting among the channels; rate in Hz. Every state starts
    // at rest.
    void build(const QList<MontageChannel> &channels, float rate);
    // Filters block in place; its channel count must equal the montage's given to build() (a
    // block of another channel count is left unfiltered).
    void process(ChannelBlock &block);

    qsizetype channelCount() const { return m_channelCount; }
    // Number of groups (distinct filter settings); for tests and diagnostics.
    qsizetype groupCount() const { return qsizetype(m_groups.size()); }

private:
    // Two channels side by side in one SSE2 register (a lane): one instruction filters both, with
    // exactly the scalar arithmetic in every lane. A pass runs LanesPerPass lanes together, so
    // that their independent recursions overlap in the processor; the lanes left over run one
    // by one, so a small montage computes at most one padding channel.
public:
    static constexpr int LaneWidth = 2; // the lane code below is written for two
    using Lane = double __attribute__((vector_size(LaneWidth * sizeof(double))));

private:
    static constexpr int LanesPerPass = 3;

public:
    // Coefficients of one second-order section (a0 = 1), each repeated in every lane of a Lane,
    // and its state, one lane each.
    struct Section
    {
        Lane b0, b1, b2, a1, a2;
    };
    struct SectionState
    {
        Lane x1, x2, y1, y2;
    };

private:
    // One filter of a chain: its sections run one after the other.
    struct Filter
    {
        std::vector<Section> sections;
    };
    struct Group
    {
        std::vector<qsizetype> channels; // montage indexes
        std::vector<Filter> filters;
        qsizetype lanes = 0; // the last one padded with a silent channel when the count is odd
        std::vector<SectionState> state; // per section, per lane
        std::vector<Lane> lastFinite; // last finite input per filter, per lane
    };

    static std::vector<Filter> filtersFor(const MontageChannel &channel, float rate);
    // Runs every filter of group over the n samples of Lanes lanes from firstLane on:
    // work[k * Lanes + j] is sample k of lane firstLane + j. Gathers from and scatters to block.
    template <int Lanes>
    void runPass(Group &group, qsizetype firstLane, ChannelBlock &block, qsizetype n);

    std::vector<Group> m_groups;
    std::vector<Lane> m_work; // one block of one pass
    std::vector<float> m_silent; // the padding channels of a partial pass
    qsizetype m_channelCount = 0;
};
