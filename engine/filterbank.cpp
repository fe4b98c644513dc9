#include "engine/filterbank.h"

#include "signal/butterworthfilter.h"
#include "signal/notchfilter.h"

#include <cmath>

namespace {

// The settings that decide a channel's filters; channels equal in all of them share a group.
bool sameFilters(const MontageChannel &a, const MontageChannel &b)
{
    return a.hpf == b.hpf && a.hpfOrder == b.hpfOrder && a.lpf == b.lpf && a.lpfOrder == b.lpfOrder
        && a.bsf == b.bsf && a.bsf2 == b.bsf2;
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
        const size_t width = group.channels.size();
        group.state.assign(sections * 4 * width, 0.0);
        group.lastFinite.assign(group.filters.size() * width, 0.0f);
    }
}

void FilterBank::process(ChannelBlock &block)
{
    if (block.channels() != m_channelCount)
        return;
    const qsizetype n = block.samples();
    for (Group &group : m_groups) {
        const qsizetype width = qsizetype(group.channels.size());
        group.samples.resize(size_t(n * width));
        group.work.resize(size_t(n * width));
        for (qsizetype c = 0; c < width; ++c) {
            const float *in = block.channel(group.channels[size_t(c)]);
            for (qsizetype k = 0; k < n; ++k)
                group.samples[size_t(k * width + c)] = in[k];
        }
        for (size_t f = 0; f < group.filters.size(); ++f)
            runFilter(group, f, n);
        for (qsizetype c = 0; c < width; ++c) {
            float *out = block.channel(group.channels[size_t(c)]);
            for (qsizetype k = 0; k < n; ++k)
                out[k] = group.samples[size_t(k * width + c)];
        }
    }
}

void FilterBank::runFilter(Group &group, size_t filter, qsizetype sampleCount)
{
    const qsizetype width = qsizetype(group.channels.size());
    const qsizetype count = sampleCount * width;
    float *samples = group.samples.data();
    double *work = group.work.data();

    // Input check: a non-finite sample becomes the last finite one this filter saw on the channel.
    float *lastFinite = group.lastFinite.data() + filter * size_t(width);
    for (qsizetype i = 0; i < count; i += width) {
        for (qsizetype c = 0; c < width; ++c) {
            const float x = samples[i + c];
            if (std::isfinite(x))
                lastFinite[c] = x;
            work[i + c] = double(lastFinite[c]);
        }
    }

    size_t first = 0; // the first section of this filter in the state array
    for (size_t f = 0; f < filter; ++f)
        first += group.filters[f].sections.size();
    for (size_t s = 0; s < group.filters[filter].sections.size(); ++s) {
        const Section &q = group.filters[filter].sections[s];
        double *x1 = group.state.data() + (first + s) * 4 * size_t(width);
        double *x2 = x1 + width;
        double *y1 = x2 + width;
        double *y2 = y1 + width;
        for (qsizetype i = 0; i < count; i += width) {
            double *w = work + i;
            for (qsizetype c = 0; c < width; ++c) {
                const double x = w[c];
                // The same expression, in the same order, as a single section of IIRFilter.
                const double y
                    = (q.b0 * x + q.b1 * x1[c] + q.b2 * x2[c] - q.a2 * y2[c]) - q.a1 * y1[c];
                x2[c] = x1[c];
                x1[c] = x;
                y2[c] = y1[c];
                y1[c] = y;
                w[c] = y;
            }
        }
    }

    for (qsizetype i = 0; i < count; ++i)
        samples[i] = float(work[i]);
}
