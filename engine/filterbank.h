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
// Not thread-safe: the engine builds and runs its bank under its lock. build() allocates; process()
// allocates only when a block is longer than any before it.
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
    struct Section
    {
        double b0, b1, b2, a1, a2;
    };
    // One filter of a chain: its sections run one after the other.
    struct Filter
    {
        std::vector<Section> sections;
    };
    struct Group
    {
        std::vector<qsizetype> channels; // montage indexes
        std::vector<Filter> filters;
        // x1, x2, y1, y2 of every section, each as one run of the group's channels.
        std::vector<double> state;
        // Last finite input of every filter, one run of the group's channels per filter.
        std::vector<float> lastFinite;
        // The block interleaved (sample-major, channels inner), as floats between filters and
        // as doubles inside one.
        std::vector<float> samples;
        std::vector<double> work;
    };

    static std::vector<Filter> filtersFor(const MontageChannel &channel, float rate);
    static void runFilter(Group &group, size_t filter, qsizetype sampleCount);

    std::vector<Group> m_groups;
    qsizetype m_channelCount = 0;
};
