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
            filter.sections.push_back({s.at(0), s.at(1), s.at(2), s.at(4), s.at(5)});
        filters.push_back(std::move(filter));
    };
    auto addNotch = [&](double centre) {
        double b[3], a[3];
        if (!NotchFilter::bandStopCoefficients(rate, float(centre), notchBandwidth, b, a))
            return;
        filters.push_back(Filter {{{b[0], b[1], b[2], a[1], a[2]}}});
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
        group.passes = (qsizetype(group.channels.size()) + PassWidth - 1) / PassWidth;
        const size_t lanes = size_t(group.passes) * LanesPerPass;
        group.state.assign(sections * lanes, SectionState {});
        group.lastFinite.assign(group.filters.size() * lanes, Lane {});
    }
}

void FilterBank::process(ChannelBlock &block)
{
    if (block.channels() != m_channelCount)
        return;
    const qsizetype n = block.samples();
    if (qsizetype(m_work.size()) < n * LanesPerPass)
        m_work.resize(size_t(n * LanesPerPass));
    Lane *work = m_work.data();
    // Padding channels of a last, partial pass read and write here.
    if (qsizetype(m_silent.size()) < n)
        m_silent.resize(size_t(n));
    for (Group &group : m_groups) {
        const qsizetype width = qsizetype(group.channels.size());
        for (qsizetype p = 0; p < group.passes; ++p) {
            float *channel[PassWidth];
            for (int i = 0; i < PassWidth; ++i) {
                const qsizetype c = p * PassWidth + i;
                if (c < width) {
                    channel[i] = block.channel(group.channels[size_t(c)]);
                } else {
                    std::fill_n(m_silent.data(), n, 0.0f);
                    channel[i] = m_silent.data();
                }
            }
            for (qsizetype k = 0; k < n; ++k) {
                for (int j = 0; j < LanesPerPass; ++j)
                    work[k * LanesPerPass + j]
                        = Lane {double(channel[2 * j][k]), double(channel[2 * j + 1][k])};
            }
            runPass(group, p, work, n);
            for (qsizetype k = 0; k < n; ++k) {
                for (int j = 0; j < LanesPerPass; ++j) {
                    const Lane y = work[k * LanesPerPass + j];
                    channel[2 * j][k] = float(y[0]);
                    channel[2 * j + 1][k] = float(y[1]);
                }
            }
        }
    }
}

void FilterBank::runPass(Group &group, qsizetype pass, Lane *work, qsizetype n)
{
    const qsizetype count = n * LanesPerPass;
    const size_t lanes = size_t(group.passes) * LanesPerPass;
    const size_t first = size_t(pass) * LanesPerPass;
    size_t section = 0; // index of the filter's first section among all of the group's
    for (size_t f = 0; f < group.filters.size(); ++f) {
        // Input check: a non-finite sample becomes the last finite one this filter saw on the
        // channel (x - x is 0 only for a finite x).
        Lane *last = group.lastFinite.data() + f * lanes + first;
        for (qsizetype i = 0; i < count; i += LanesPerPass) {
#pragma GCC unroll 4
            for (int j = 0; j < LanesPerPass; ++j) {
                const Lane x = work[i + j];
                last[j] = (x - x) == 0 ? x : last[j];
                work[i + j] = last[j];
            }
        }

        for (const Section &q : group.filters[f].sections) {
            SectionState *state = group.state.data() + section * lanes + first;
            ++section;
            Lane x1[LanesPerPass], x2[LanesPerPass], y1[LanesPerPass], y2[LanesPerPass];
            for (int j = 0; j < LanesPerPass; ++j) {
                x1[j] = state[j].x1;
                x2[j] = state[j].x2;
                y1[j] = state[j].y1;
                y2[j] = state[j].y2;
            }
            for (qsizetype i = 0; i < count; i += LanesPerPass) {
#pragma GCC unroll 4
                for (int j = 0; j < LanesPerPass; ++j) {
                    const Lane x = work[i + j];
                    // The same expression, in the same order, as a single section of IIRFilter.
                    const Lane y
                        = (q.b0 * x + q.b1 * x1[j] + q.b2 * x2[j] - q.a2 * y2[j]) - q.a1 * y1[j];
                    x2[j] = x1[j];
                    x1[j] = x;
                    y2[j] = y1[j];
                    y1[j] = y;
                    work[i + j] = y;
                }
            }
            for (int j = 0; j < LanesPerPass; ++j)
                state[j] = {x1[j], x2[j], y1[j], y2[j]};
        }

        // Each filter hands single-precision samples to the next, as a chain of filters does.
        for (qsizetype i = 0; i < count; ++i)
            work[i] = roundedToFloat(work[i]);
    }
}
