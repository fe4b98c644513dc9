#include "engine/filterbank.h"

#include "signal/butterworthfilter.h"
#include "signal/notchfilter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define ORVEX_FILTERBANK_AVX2 1
#else
#define ORVEX_FILTERBANK_AVX2 0
#endif

// The vector helpers below are always inlined, so their ABI (vectors of 32 bytes passed without
// AVX enabled) never shows.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// The settings that decide a channel's filters; channels equal in all of them share a group.
bool sameFilters(const MontageChannel &a, const MontageChannel &b)
{
    return a.hpf == b.hpf && a.hpfOrder == b.hpfOrder && a.lpf == b.lpf && a.lpfOrder == b.lpfOrder
        && a.bsf == b.bsf && a.bsf2 == b.bsf2;
}

// The notch's bandwidth in Hz, as the engine has always built it.
constexpr float notchBandwidth = 1.0f;

// W channels side by side: one instruction does the scalar arithmetic in every lane. Loads and
// stores go through memcpy (one unaligned vector access) so that no type rules are bent.
template <int W> struct Vectors;
template <> struct Vectors<2>
{
    typedef double Doubles __attribute__((vector_size(2 * sizeof(double))));
    typedef float Floats __attribute__((vector_size(2 * sizeof(float))));
};
template <> struct Vectors<4>
{
    typedef double Doubles __attribute__((vector_size(4 * sizeof(double))));
    typedef float Floats __attribute__((vector_size(4 * sizeof(float))));
};
template <> struct Vectors<8>
{
    typedef double Doubles __attribute__((vector_size(8 * sizeof(double))));
    typedef float Floats __attribute__((vector_size(8 * sizeof(float))));
};
template <int W> using Vec = typename Vectors<W>::Doubles;
template <int W> using FloatVec = typename Vectors<W>::Floats;

template <int W> [[gnu::always_inline]] inline Vec<W> load(const double *from)
{
    Vec<W> v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

template <int W> [[gnu::always_inline]] inline void store(double *to, Vec<W> v)
{
    std::memcpy(to, &v, sizeof v);
}

// Every lane rounded to single precision and back.
template <int W> [[gnu::always_inline]] inline Vec<W> roundedToFloat(Vec<W> v)
{
    return __builtin_convertvector(__builtin_convertvector(v, FloatVec<W>), Vec<W>);
}

// One section over n samples of every channel of a group, W channels at a time, each channel's
// state read once and written once. The first section of a filter replaces a non-finite input
// by the last finite one the filter saw on the channel (x - x is 0 only for a finite x); the last
// one hands single-precision samples on, as a chain of filters does (its state keeps the double
// output). The step is the direct form I expression of IIRFilter, in the same order.
template <int W, int N, bool First, bool Last, typename SectionT>
[[gnu::always_inline]] inline void runSection(const SectionT &q, double *state, double *lastFinite,
    double *work, qsizetype width, qsizetype blockSamples)
{
    // N: the block's length when known at compile time (the loop over samples then unrolls).
    const qsizetype n = N > 0 ? N : blockSamples;
    using V = Vec<W>;
    const V b0 = V {} + q.b0, b1 = V {} + q.b1, b2 = V {} + q.b2, a1 = V {} + q.a1,
            a2 = V {} + q.a2;
    double *const x1s = state, *const x2s = state + width, *const y1s = state + 2 * width,
                  *const y2s = state + 3 * width;
    for (qsizetype c = 0; c < width; c += W) {
        V x1 = load<W>(x1s + c), x2 = load<W>(x2s + c), y1 = load<W>(y1s + c),
          y2 = load<W>(y2s + c);
        V last {};
        if constexpr (First)
            last = load<W>(lastFinite + c);
#pragma GCC unroll 4
        for (qsizetype k = 0; k < n; ++k) {
            double *at = work + k * width + c;
            V x = load<W>(at);
            if constexpr (First) {
                last = (x - x) == 0 ? x : last;
                x = last;
            }
            const V y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            if constexpr (Last)
                store<W>(at, roundedToFloat<W>(y));
            else
                store<W>(at, y);
        }
        store<W>(x1s + c, x1);
        store<W>(x2s + c, x2);
        store<W>(y1s + c, y1);
        store<W>(y2s + c, y2);
        if constexpr (First)
            store<W>(lastFinite + c, last);
    }
}

// Two consecutive sections of a filter over a group of a single vector, sample by sample: with
// no other channels to overlap, the second section's recursion runs alongside the first's
// instead of after it, while each still sees exactly the inputs it would see alone. First and
// Last as in runSection (for the first and the second section).
template <int W, bool First, bool Last, typename SectionT>
[[gnu::always_inline]] inline void runSectionPair(const SectionT &p, const SectionT &q,
    double *firstState, double *secondState, double *lastFinite, double *work, qsizetype n)
{
    using V = Vec<W>;
    const V pb0 = V {} + p.b0, pb1 = V {} + p.b1, pb2 = V {} + p.b2, pa1 = V {} + p.a1,
            pa2 = V {} + p.a2;
    const V qb0 = V {} + q.b0, qb1 = V {} + q.b1, qb2 = V {} + q.b2, qa1 = V {} + q.a1,
            qa2 = V {} + q.a2;
    V px1 = load<W>(firstState), px2 = load<W>(firstState + W), py1 = load<W>(firstState + 2 * W),
      py2 = load<W>(firstState + 3 * W);
    V qx1 = load<W>(secondState), qx2 = load<W>(secondState + W),
      qy1 = load<W>(secondState + 2 * W), qy2 = load<W>(secondState + 3 * W);
    V last {};
    if constexpr (First)
        last = load<W>(lastFinite);
    for (qsizetype k = 0; k < n; ++k) {
        double *at = work + k * W;
        V x = load<W>(at);
        if constexpr (First) {
            last = (x - x) == 0 ? x : last;
            x = last;
        }
        const V u = (pb0 * x + pb1 * px1 + pb2 * px2 - pa2 * py2) - pa1 * py1;
        px2 = px1;
        px1 = x;
        py2 = py1;
        py1 = u;
        const V y = (qb0 * u + qb1 * qx1 + qb2 * qx2 - qa2 * qy2) - qa1 * qy1;
        qx2 = qx1;
        qx1 = u;
        qy2 = qy1;
        qy1 = y;
        if constexpr (Last)
            store<W>(at, roundedToFloat<W>(y));
        else
            store<W>(at, y);
    }
    store<W>(firstState, px1);
    store<W>(firstState + W, px2);
    store<W>(firstState + 2 * W, py1);
    store<W>(firstState + 3 * W, py2);
    store<W>(secondState, qx1);
    store<W>(secondState + W, qx2);
    store<W>(secondState + 2 * W, qy1);
    store<W>(secondState + 3 * W, qy2);
    if constexpr (First)
        store<W>(lastFinite, last);
}

// Every filter of a group, section after section (in pairs when the group is a single vector).
template <int W, int N, typename GroupT>
[[gnu::always_inline]] inline void runGroupOf(GroupT &group, double *work, qsizetype n)
{
    const qsizetype width = group.width;
    double *state = group.state.data();
    for (size_t f = 0; f < group.filters.size(); ++f) {
        const auto &sections = group.filters[f].sections;
        double *last = group.lastFinite.data() + f * size_t(width);
        size_t s = 0;
        if (width == W) {
            for (; s + 1 < sections.size(); s += 2, state += 8 * width) {
                const bool first = s == 0;
                const bool final = s + 2 == sections.size();
                double *second = state + 4 * width;
                if (first && final)
                    runSectionPair<W, true, true>(
                        sections[s], sections[s + 1], state, second, last, work, n);
                else if (first)
                    runSectionPair<W, true, false>(
                        sections[s], sections[s + 1], state, second, last, work, n);
                else if (final)
                    runSectionPair<W, false, true>(
                        sections[s], sections[s + 1], state, second, last, work, n);
                else
                    runSectionPair<W, false, false>(
                        sections[s], sections[s + 1], state, second, last, work, n);
            }
        }
        for (; s < sections.size(); ++s, state += 4 * width) {
            const bool first = s == 0;
            const bool final = s + 1 == sections.size();
            if (first && final)
                runSection<W, N, true, true>(sections[s], state, last, work, width, n);
            else if (first)
                runSection<W, N, true, false>(sections[s], state, last, work, width, n);
            else if (final)
                runSection<W, N, false, true>(sections[s], state, last, work, width, n);
            else
                runSection<W, N, false, false>(sections[s], state, last, work, width, n);
        }
    }
}

// The engine's devices send blocks of 1 to 4 samples most of the time.
template <int W, typename GroupT>
[[gnu::always_inline]] inline void runGroupWith(GroupT &group, double *work, qsizetype n)
{
    switch (n) {
    case 1:
        runGroupOf<W, 1>(group, work, n);
        break;
    case 2:
        runGroupOf<W, 2>(group, work, n);
        break;
    case 3:
        runGroupOf<W, 3>(group, work, n);
        break;
    case 4:
        runGroupOf<W, 4>(group, work, n);
        break;
    default:
        runGroupOf<W, 0>(group, work, n);
        break;
    }
}

} // namespace

void FilterBank::runGroupSse2(Group &group, double *work, qsizetype n)
{
    runGroupWith<2>(group, work, n);
}

#if ORVEX_FILTERBANK_AVX2
// AVX2 only, not FMA: a fused multiply-add would round differently from the other form.
[[gnu::target("avx2")]] void FilterBank::runGroupAvx2(Group &group, double *work, qsizetype n)
{
    runGroupWith<4>(group, work, n);
}
[[gnu::target("avx512f")]] void FilterBank::runGroupAvx512(Group &group, double *work, qsizetype n)
{
    runGroupWith<8>(group, work, n);
}
#else
void FilterBank::runGroupAvx2(Group &group, double *work, qsizetype n)
{
    runGroupWith<4>(group, work, n);
}
void FilterBank::runGroupAvx512(Group &group, double *work, qsizetype n)
{
    runGroupWith<8>(group, work, n);
}
#endif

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
        filters.push_back(Filter {{Section {b[0], b[1], b[2], a[1], a[2]}}});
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

void FilterBank::build(const QList<MontageChannel> &channels, float rate, Instructions instructions)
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
    // The widest form the processor (and the caller) allows.
    int widest = 2;
#if ORVEX_FILTERBANK_AVX2
    if (instructions == Instructions::Best && __builtin_cpu_supports("avx512f"))
        widest = 8;
    else if (instructions != Instructions::Baseline && __builtin_cpu_supports("avx2"))
        widest = 4;
#else
    Q_UNUSED(instructions)
#endif
    for (Group &group : m_groups) {
        // The narrowest form that holds the group in one vector, otherwise the widest: a small
        // group computes few padding channels. The form's width decides the group's padding.
        const qsizetype count = qsizetype(group.channels.size());
        const int vector = count <= 2 ? 2 : count <= 4 ? std::min(widest, 4) : widest;
        group.kernel = vector == 8 ? &runGroupAvx512 : vector == 4 ? &runGroupAvx2 : &runGroupSse2;
        size_t sections = 0;
        for (const Filter &filter : group.filters)
            sections += filter.sections.size();
        group.width = (count + vector - 1) / vector * vector;
        group.state.assign(4 * sections * size_t(group.width), 0.0);
        group.lastFinite.assign(group.filters.size() * size_t(group.width), 0.0);
    }
}

namespace {

// Moves a group's channels between the block (channel after channel, float) and the work buffer
// (sample after sample, double); N is the block's length when known at compile time (0: n).
template <int N>
void gather(const ChannelBlock &block, const std::vector<qsizetype> &channels, double *work,
    qsizetype width, qsizetype n)
{
    const qsizetype samples = N > 0 ? N : n;
    for (size_t i = 0; i < channels.size(); ++i) {
        const float *from = block.channel(channels[i]);
        for (qsizetype k = 0; k < samples; ++k)
            work[k * width + qsizetype(i)] = from[k];
    }
}

template <int N>
void scatter(ChannelBlock &block, const std::vector<qsizetype> &channels, const double *work,
    qsizetype width, qsizetype n)
{
    const qsizetype samples = N > 0 ? N : n;
    for (size_t i = 0; i < channels.size(); ++i) {
        float *to = block.channel(channels[i]);
        for (qsizetype k = 0; k < samples; ++k)
            to[k] = float(work[k * width + qsizetype(i)]);
    }
}

// Calls step.template operator()<N>() with N the block's length for the lengths the engine's
// devices send most of the time (1 to 4 samples), so that its loops unroll; 0 for other lengths.
template <typename Step> void forBlockLength(qsizetype n, Step &&step)
{
    switch (n) {
    case 1:
        step.template operator()<1>();
        break;
    case 2:
        step.template operator()<2>();
        break;
    case 3:
        step.template operator()<3>();
        break;
    case 4:
        step.template operator()<4>();
        break;
    default:
        step.template operator()<0>();
        break;
    }
}

} // namespace

void FilterBank::process(ChannelBlock &block)
{
    if (block.channels() != m_channelCount)
        return;
    const qsizetype n = block.samples();
    for (Group &group : m_groups) {
        const qsizetype width = group.width;
        const qsizetype count = qsizetype(group.channels.size());
        if (qsizetype(m_work.size()) < n * width)
            m_work.resize(size_t(n * width));
        double *work = m_work.data();
        forBlockLength(n, [&]<int N>() { gather<N>(block, group.channels, work, width, n); });
        // The padding channels filter silence.
        for (qsizetype k = 0; k < n; ++k)
            std::fill(work + k * width + count, work + (k + 1) * width, 0.0);
        group.kernel(group, work, n);
        forBlockLength(n, [&]<int N>() { scatter<N>(block, group.channels, work, width, n); });
    }
}
