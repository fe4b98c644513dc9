/*
 * Implements the block forms of filtering on top of the per-sample InternalProcess. Every overload
 * checks its arguments, reduces itself to a contiguous in-place run and hands that run to
 * processBlock. Partly overlapping ranges and strided data are the exceptions: they go sample by
 * sample.
 */
#include "signal/abstractfilter.h"

#include <algorithm>
#include <cstring>

AbstractFilter::AbstractFilter(
    ImpulseResponseEnum impulseResponse, const QString &name, QObject *parent)
    : QObject(parent)
    , m_impulseResponse(impulseResponse)
    , m_name(name)
{ }

AbstractFilter::~AbstractFilter() = default;

void AbstractFilter::Process(const float *source, float *target, int count)
{
    // Null pointers and non-positive counts leave the filter's state untouched.
    if (!source || !target || count <= 0)
        return;
    if (source != target) {
        const bool overlap = source < target + count && target < source + count;
        if (overlap) {
            // Partly overlapping ranges: keep the sample-by-sample meaning exactly.
            for (int i = 0; i < count; ++i)
                target[i] = InternalProcess(source[i]);
            return;
        }
        // Disjoint ranges are copied first, so the in-place processBlock, possibly an overridden
        // faster loop, can run on the target.
        std::memcpy(target, source, sizeof(float) * size_t(count));
    }
    processBlock(target, count);
}

void AbstractFilter::Process(float *data, int count)
{
    if (!data || count <= 0)
        return;
    processBlock(data, count);
}

void AbstractFilter::Process(float *data, int count, int stride)
{
    if (!data || count <= 0)
        return;
    if (stride == 1) {
        processBlock(data, count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        // The index is widened before multiplying, so count * stride cannot overflow int.
        float &value = data[qsizetype(i) * stride];
        value = InternalProcess(value);
    }
}

void AbstractFilter::Process(const QList<float> *source, QList<float> *target, int count)
{
    if (!source || !target)
        return;
    if (count < 0 || count > source->size())
        count = int(source->size());
    if (source == target) {
        // The same list in and out is plain in-place filtering.
        Process(target, count);
        return;
    }
    // Samples of target beyond count keep their values.
    if (target->size() < count)
        target->resize(count, 0.0f);
    if (count == 0)
        return;
    Process(source->constData(), target->data(), count);
}

void AbstractFilter::Process(QList<float> *data, int count)
{
    if (!data)
        return;
    if (count < 0 || count > data->size())
        count = int(data->size());
    if (count == 0)
        return;
    processBlock(data->data(), count);
}

void AbstractFilter::processBlock(float *data, int count)
{
    for (int i = 0; i < count; ++i)
        data[i] = InternalProcess(data[i]);
}
