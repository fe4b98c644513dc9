#pragma once

#include <QList>
#include <QMap>

// Copies with storage of their own, for everything the engine hands to another thread.
//
// Qt's implicitly shared containers decide whether to copy before a write by a relaxed load of
// their reference count. When one thread drops its shallow copy and another then writes to the
// list it still holds, that write is not ordered after the first thread's reads in the C++
// memory model (ThreadSanitizer reports it). The engine writes its buffers in place on every
// block, so whatever leaves its lock for another thread must share no storage with them.
namespace OwnedCopy {

// A list with its own array; elements are copied as they are (shallow for Qt containers).
template <typename T> QList<T> list(const QList<T> &source)
{
    return QList<T>(source.cbegin(), source.cend());
}

// Built entry by entry in key order (each insert at the end), without a std::map in between.
template <typename K, typename V> QMap<K, V> map(const QMap<K, V> &source)
{
    QMap<K, V> copy;
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        copy.insert(copy.cend(), it.key(), it.value());
    return copy;
}

} // namespace OwnedCopy
