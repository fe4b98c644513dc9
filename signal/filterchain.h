#pragma once

#include "signal/abstractfilter.h"

#include <QList>

#include <memory>
#include <vector>

// The filter chain of one amplifier channel: filters run one after the other, in the order they
// were appended. The chain owns its filters; a copy of a chain starts empty, so a filter object
// never has two owners however often the channel holding it is copied or assigned.
// No locks: a chain is used by one thread at a time.
class FilterChain
{
public:
    FilterChain() = default;
    // A copy is an empty chain; assigning one chain to another deletes the filters of the
    // target (self-assignment keeps them).
    FilterChain(const FilterChain &other);
    FilterChain &operator=(const FilterChain &other);
    // Moves hand the filters over; the source is left empty.
    FilterChain(FilterChain &&other) noexcept;
    FilterChain &operator=(FilterChain &&other) noexcept;
    ~FilterChain();

    // Takes the filter over. A null pointer is ignored; a filter that still has a QObject parent
    // is detached from it so that the chain is its only owner.
    void append(std::unique_ptr<AbstractFilter> filter);

    int size() const { return int(m_filters.size()); }
    bool isEmpty() const { return m_filters.empty(); }
    bool empty() const { return m_filters.empty(); }
    // The filter at a position; null outside 0 .. size - 1. The chain keeps ownership.
    AbstractFilter *at(int position) const;
    AbstractFilter *operator[](int position) const { return at(position); }
    // Non-owning view of the filters in order.
    QList<AbstractFilter *> filters() const;

    // Deletes every filter.
    void clear();
    // Returns every filter to rest.
    void reset();
    // Runs the samples in place through every filter in order.
    void process(QList<float> *data);

private:
    std::vector<std::unique_ptr<AbstractFilter>> m_filters;
};
