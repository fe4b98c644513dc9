#include "engine/filterbank.h"

#include "signal/butterworthfilter.h"
#include "signal/notchfilter.h"

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The settings that decide a channel's filters; channels equal in all of them share a group.
bool sameFilters(const MontageChannel &a, const MontageChannel &b)
{
    return a.hpf == b.hpf && a.hpfOrder == b.hpfOrder && a.lpf == b.lpf && a.lpfOrder == b.lpfOrder
        && a.bsf == b.bsf && a.bsf2 == b.bsf2;
}

// Both lanes rounded to single precision and back.
inline FilterBank::Lane roundedToFloat(FilterBank::Lane v)
{
#ifdef __SSE2__
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
#else
    return FilterBank::Lane {double(float(v[0])), double(float(v[1]))};
#endif
}

FilterBank::Section sectionOf(double b0, double b1, double b2, double a1, double a2)
{
    auto lane = [](double v) { return FilterBank::Lane {v, v}; };
    return {lane(b0), lane(b1), lane(b2), lane(a1), lane(a2)};
}

// The notch's bandwidth in Hz, as the engine has always built it.
constexpr float notchBandwidth = 1.0f;

} // namespace

std::vector<FilterBank::Filter> FilterBank::filtersFor(const MontageChannel &channel, float rate)
{
    std::vector<Filter> filters;
    auto addButterworth = [&](AbstractFilter::FilterTypeEnum type, int order, double cutoff) {
        const QList<QList<double>> designed
            = ButterworthFilter::stageSections(type, order, rate, float(cutoff));
        if (designed.isEmpty())
            return; // left out: passes samples unchanged, like the chain's pass-through stage
        Filter filter;
        for (const QList<double> &s : designed)
            filter.sections.push_back(sectionOf(s.at(0), s.at(1), s.at(2), s.at(4), s.at(5)));
        filters.push_back(std::move(filter));
    };
    auto addNotch = [&](double centre) {
        double b[3], a[3];
        if (!NotchFilter::bandStopCoefficients(rate, float(centre), notchBandwidth, b, a))
            return;
        filters.push_back(Filter {{sectionOf(b[0], b[1], b[2], a[1], a[2])}});
    };
    if (channel.hpf > 0)
        addButterworth(AbstractFilter::HighPass, channel.hpfOrder, channel.hpf);
    if (channel.lpf > 0)
        addButterworth(AbstractFilter::LowPass, channel.lpfOrder, channel.lpf);
    if (channel.bsf > 0)
        addNotch(channel.bsf);
    if (channel.bsf2 > 0)
        addNotch(channel.bsf2);
    return filters;
}

void FilterBank::build(const QList<MontageChannel> &channels, float rate)
{
    m_groups.clear();
    m_channelCount = channels.size();
    std::vector<const MontageChannel *> leaders; // the first channel of every group
    for (qsizetype c = 0; c < channels.size(); ++c) {
        const MontageChannel &channel = channels.at(c);
        size_t g = 0;
        while (g < leaders.size() && !sameFilters(*leaders[g], channel))
            ++g;
        if (g == leaders.size()) {
            leaders.push_back(&channel);
            Group group;
            group.filters = filtersFor(channel, rate);
            m_groups.push_back(std::move(group));
        }
        m_groups[g].channels.push_back(c);
    }
    // Groups without filters pass their channels unchanged and are dropped here.
    std::erase_if(m_groups, [](const Group &group) { return group.filters.empty(); });
    for (Group &group : m_groups) {
        size_t sections = 0;
        for (const Filter &filter : group.filters)
            sections += filter.sections.size();
        group.lanes = (qsizetype(group.channels.size()) + LaneWidth - 1) / LaneWidth;
        group.state.assign(sections * size_t(group.lanes), SectionState {});
        group.lastFinite.assign(group.filters.size() * size_t(group.lanes), Lane {});
    }
}

void FilterBank::process(ChannelBlock &block)
{
    if (block.channels() != m_channelCount)
        return;
    const qsizetype n = block.samples();
    if (qsizetype(m_work.size()) < n * LanesPerPass)
        m_work.resize(size_t(n * LanesPerPass));
    if (qsizetype(m_silent.size()) < n)
        m_silent.resize(size_t(n));
    for (Group &group : m_groups) {
        // Passes of LanesPerPass lanes, then the rest in as few passes as possible: a single
        // lane's recursion waits on itself.
        qsizetype lane = 0;
        for (; lane + LanesPerPass <= group.lanes; lane += LanesPerPass)
            runPass<LanesPerPass>(group, lane, block, n);
        for (; lane + 2 <= group.lanes; lane += 2)
            runPass<2>(group, lane, block, n);
        for (; lane < group.lanes; ++lane)
            runPass<1>(group, lane, block, n);
    }
}

namespace {

// One direct form I step, the same expression in the same order as a section of IIRFilter.
inline FilterBank::Lane step(
    const FilterBank::Section &q, FilterBank::SectionState &v, FilterBank::Lane x)
{
    const FilterBank::Lane y = (q.b0 * x + q.b1 * v.x1 + q.b2 * v.x2 - q.a2 * v.y2) - q.a1 * v.y1;
    v.x2 = v.x1;
    v.x1 = x;
    v.y2 = v.y1;
    v.y1 = y;
    return y;
}

template <int Lanes>
void runSection(const FilterBank::Section &q, FilterBank::SectionState *state,
    FilterBank::Lane *work, qsizetype count)
{
    FilterBank::SectionState v[Lanes];
    std::copy_n(state, Lanes, v);
    for (qsizetype i = 0; i < count; i += Lanes) {
#pragma GCC unroll 4
        for (int j = 0; j < Lanes; ++j)
            work[i + j] = step(q, v[j], work[i + j]);
    }
    std::copy_n(v, Lanes, state);
}

template <int Lanes>
void runSectionPair(const FilterBank::Section &p, const FilterBank::Section &q,
    FilterBank::SectionState *first, FilterBank::SectionState *second, FilterBank::Lane *work,
    qsizetype count)
{
    FilterBank::SectionState u[Lanes], v[Lanes];
    std::copy_n(first, Lanes, u);
    std::copy_n(second, Lanes, v);
    for (qsizetype i = 0; i < count; i += Lanes) {
#pragma GCC unroll 4
        for (int j = 0; j < Lanes; ++j)
            work[i + j] = step(q, v[j], step(p, u[j], work[i + j]));
    }
    std::copy_n(u, Lanes, first);
    std::copy_n(v, Lanes, second);
}

} // namespace

template <int Lanes>
void FilterBank::runPass(Group &group, qsizetype firstLane, ChannelBlock &block, qsizetype n)
{
    // The pass's channels; the padding channel of an odd count reads and writes silence.
    const qsizetype width = qsizetype(group.channels.size());
    float *channel[Lanes * LaneWidth];
    for (int i = 0; i < Lanes * LaneWidth; ++i) {
        const qsizetype c = firstLane * LaneWidth + i;
        if (c < width) {
            channel[i] = block.channel(group.channels[size_t(c)]);
        } else {
            std::fill_n(m_silent.data(), n, 0.0f);
            channel[i] = m_silent.data();
        }
    }
    Lane *work = m_work.data();
    for (qsizetype k = 0; k < n; ++k) {
        for (int j = 0; j < Lanes; ++j)
            work[k * Lanes + j] = Lane {double(channel[2 * j][k]), double(channel[2 * j + 1][k])};
    }

    const qsizetype count = n * Lanes;
    const size_t lanes = size_t(group.lanes);
    const size_t first = size_t(firstLane);
    size_t section = 0; // index of the filter's first section among all of the group's
    for (size_t f = 0; f < group.filters.size(); ++f) {
        // Input check: a non-finite sample becomes the last finite one this filter saw on the
        // channel (x - x is 0 only for a finite x).
        Lane *stored = group.lastFinite.data() + f * lanes + first;
        Lane last[Lanes]; // in registers: the stored values could alias the work buffer
        std::copy_n(stored, Lanes, last);
        for (qsizetype i = 0; i < count; i += Lanes) {
#pragma GCC unroll 4
            for (int j = 0; j < Lanes; ++j) {
                const Lane x = work[i + j];
                last[j] = (x - x) == 0 ? x : last[j];
                work[i + j] = last[j];
            }
        }
        std::copy_n(last, Lanes, stored);

        // A single lane runs two sections at a time, sample by sample: their recursions overlap
        // in the processor while each section still sees exactly the inputs it would see alone.
        // Several lanes overlap on their own (and two sections would not fit the registers).
        const std::vector<Section> &sections = group.filters[f].sections;
        const size_t step = Lanes == 1 ? 2 : 1;
        for (size_t s = 0; s < sections.size(); s += step) {
            if (step == 2 && s + 1 < sections.size()) {
                runSectionPair<Lanes>(sections[s], sections[s + 1],
                    group.state.data() + (section + s) * lanes + first,
                    group.state.data() + (section + s + 1) * lanes + first, work, count);
            } else {
                runSection<Lanes>(
                    sections[s], group.state.data() + (section + s) * lanes + first, work, count);
            }
        }
        section += sections.size();

        // Each filter hands single-precision samples to the next, as a chain of filters does.
        for (qsizetype i = 0; i < count; ++i)
            work[i] = roundedToFloat(work[i]);
    }

    for (qsizetype k = 0; k < n; ++k) {
        for (int j = 0; j < Lanes; ++j) {
            const Lane y = work[k * Lanes + j];
            channel[2 * j][k] = float(y[0]);
            channel[2 * j + 1][k] = float(y[1]);
        }
    }
}
