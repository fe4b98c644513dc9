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
// Every step is the same IEEE double arithmetic whatever the processor: AVX-512 or AVX2 is used
// where present (chosen at run time, never fused multiply-adds), SSE2 otherwise, with equal
// results.
//
// Not thread-safe: the engine builds and runs its bank under its lock. build() allocates;
// process() allocates only when a block is longer than any before it.
class FilterBank
{
public:
    // Which instructions process() may use: the best the processor has, AVX2 at most, or the
    // baseline SSE2 only (for tests and benchmarks: all give the same results).
    enum class Instructions { Best, AtMostAvx2, Baseline };

    // One group per distinct filter setting among the channels; rate in Hz. Every state starts
    // at rest.
    void build(const QList<MontageChannel> &channels, float rate,
        Instructions instructions = Instructions::Best);
    // Filters block in place; its channel count must equal the montage's given to build() (a
    // block of another channel count is left unfiltered).
    void process(ChannelBlock &block);

    qsizetype channelCount() const { return m_channelCount; }
    // Number of groups (distinct filter settings); for tests and diagnostics.
    qsizetype groupCount() const { return qsizetype(m_groups.size()); }

private:
    // Coefficients of one second-order section (a0 = 1).
    struct Section
    {
        double b0, b1, b2, a1, a2;
    };
    // One filter of a chain: its sections run one after the other.
    struct Filter
    {
        std::vector<Section> sections;
    };
    struct Group;
    // Runs every filter of group over the n samples in work (work[k * width + c]: sample k of
    // the group's channel c). Forms of the same arithmetic: SSE2 (two channels per instruction)
    // everywhere, AVX2 (four) or AVX-512 (eight) where the processor has them; the results are
    // equal.
    using Kernel = void (*)(Group &group, double *work, qsizetype n);
    // The state of a group, channel-interleaved: every array holds one double per channel of the
    // group (padded to a whole number of vectors with silent channels), so that one vector
    // instruction steps several channels and the state is read and written where it lives.
    struct Group
    {
        std::vector<qsizetype> channels; // montage indexes
        std::vector<Filter> filters;
        Kernel kernel = nullptr; // the form chosen for the group
        qsizetype width = 0; // channels padded to a whole number of the kernel's vectors
        // Per section, x1, x2, y1, y2 of every channel (4 x width doubles).
        std::vector<double> state;
        // Per filter, the last finite input of every channel (width doubles).
        std::vector<double> lastFinite;
    };

    static std::vector<Filter> filtersFor(const MontageChannel &channel, float rate);
    static void runGroupSse2(Group &group, double *work, qsizetype n);
    static void runGroupAvx2(Group &group, double *work, qsizetype n);
    static void runGroupAvx512(Group &group, double *work, qsizetype n);

    std::vector<Group> m_groups;
    std::vector<double> m_work; // one block of the widest group
    qsizetype m_channelCount = 0;
};
