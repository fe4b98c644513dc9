/*
 * Holds the filters in a vector of unique pointers; process() passes the same buffer to each
 * filter in turn, so every filter works on what the one before it left.
 */
#include "signal/filterchain.h"

FilterChain::FilterChain(const FilterChain &other)
{
    // A copy never shares filter objects: the copy starts with no filters.
    Q_UNUSED(other)
}

FilterChain &FilterChain::operator=(const FilterChain &other)
{
    // Nothing is taken from other; only the target's own filters are deleted.
    if (this != &other)
        clear();
    return *this;
}

FilterChain::FilterChain(FilterChain &&other) noexcept
    : m_filters(std::move(other.m_filters))
{
    // A moved-from vector is valid but unspecified; clearing it makes the empty source certain.
    other.m_filters.clear();
}

FilterChain &FilterChain::operator=(FilterChain &&other) noexcept
{
    if (this != &other) {
        m_filters = std::move(other.m_filters);
        other.m_filters.clear();
    }
    return *this;
}

FilterChain::~FilterChain() = default;

void FilterChain::append(std::unique_ptr<AbstractFilter> filter)
{
    if (!filter)
        return;
    // Otherwise the QObject parent would also delete the filter when it is destroyed, while the
    // unique_ptr still holds it.
    if (filter->parent())
        filter->setParent(nullptr);
    m_filters.push_back(std::move(filter));
}

AbstractFilter *FilterChain::at(int position) const
{
    if (position < 0 || position >= size())
        return nullptr;
    return m_filters[size_t(position)].get();
}

QList<AbstractFilter *> FilterChain::filters() const
{
    QList<AbstractFilter *> list;
    list.reserve(size());
    for (const auto &filter : m_filters)
        list.append(filter.get());
    return list;
}

void FilterChain::clear()
{
    m_filters.clear();
}

void FilterChain::reset()
{
    for (const auto &filter : m_filters)
        filter->Reset();
}

void FilterChain::process(QList<float> *data)
{
    if (!data)
        return;
    for (const auto &filter : m_filters)
        filter->Process(data, -1);
}
