#pragma once

#include <QList>

#include <utility>

// The foundation's list template: a QList with its storage and behaviour. Converting a QList
// to a WkList and back shares the data (implicit sharing), nothing is copied.
template <typename T> class WkList : public QList<T>
{
public:
    using QList<T>::QList;
    WkList() = default;
    WkList(const QList<T> &other)
        : QList<T>(other)
    { }
    WkList(QList<T> &&other) noexcept
        : QList<T>(std::move(other))
    { }
};
