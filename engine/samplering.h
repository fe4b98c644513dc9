#pragma once

#include <QList>

#include <vector>

// The newest samples of one channel, at most a limit of them: the engine's rolling buffers and
// data-grab collections. Appending a block copies the block only, however long the buffer is:
// room for the limit is reserved when the limit is set (filling never moves what is held), and
// once full the buffer overwrites its oldest samples in place.
//
// The limit is given with every append (it follows the storage time, which may change between
// blocks); a smaller limit drops the oldest samples, 0 or less empties the buffer.
// Not thread-safe: the engine uses its rings under its lock.
class SampleRing
{
public:
    // Appends count samples, then keeps only the newest limit of all held.
    void append(const float *samples, qsizetype count, qsizetype limit);
    void append(const QList<float> &samples, qsizetype limit)
    {
        append(samples.constData(), samples.size(), limit);
    }

    qsizetype size() const { return qsizetype(m_data.size()); }
    bool isEmpty() const { return m_data.empty(); }
    // Forgets the samples; the memory is kept for the next ones.
    void clear();

    // The samples oldest first, in a list of its own.
    QList<float> toList() const;
    // toList(), then clear().
    QList<float> take();

private:
    // Keeps the newest min(size, limit) samples, oldest first from index 0.
    void reshape(qsizetype limit);
    bool isWrapped() const { return m_head != 0; }

    std::vector<float> m_data;
    // Index of the oldest sample once the ring is full (size == limit); 0 while filling.
    qsizetype m_head = 0;
    qsizetype m_limit = 0;
};
