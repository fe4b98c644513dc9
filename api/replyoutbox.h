#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>

// The answers of each connection in the order their requests came: an answer that is still
// leaving (a reply in pieces) holds the answers behind it until it is out. A connection that is
// gone takes its waiting answers with it (a later connection at the same address never receives
// them).
//
// Payload: what one answer is for the transport (bytes, text, a reply leaving in pieces).
// write(connection, payload) writes one answer and returns Written, Closed when the connection
// takes no more (closed after it: the rest of its answers are dropped), or Later when the answer
// goes on leaving after the call (a reply in pieces): the answers behind it wait until
// resume(connection). idle(connection), if set, runs when a connection has no answer waiting any
// more; dropped(payload), if set, for each answer dropped unwritten (its connection gone or
// closed, or clear()). One thread (the GUI thread).
enum class OutboxWrite { Written, Closed, Later };

template <typename Payload> class ReplyOutbox
{
public:
    using Write = std::function<OutboxWrite(QObject *connection, Payload &payload)>;

    explicit ReplyOutbox(Write write, std::function<void(QObject *)> idle = {},
        std::function<void(Payload &)> dropped = {})
        : m_write(std::move(write))
        , m_idle(std::move(idle))
        , m_dropped(std::move(dropped))
    { }

    // An answer: written at once when nothing waits before it.
    void push(QObject *connection, Payload payload)
    {
        Queue *queue = find(connection);
        if (!queue) {
            if (m_write(connection, payload) == OutboxWrite::Later)
                m_queues.emplace(connection, Queue {connection, {}, true});
            return;
        }
        queue->entries.push_back(std::move(payload));
    }

    // The answer that left later than its write (Later) is out: the next may follow.
    void resume(QObject *connection)
    {
        Queue *queue = find(connection);
        if (!queue)
            return;
        queue->leaving = false;
        flush(connection);
    }

    // True while an answer of the connection is leaving or waits behind one that is.
    bool waiting(QObject *connection) { return find(connection) != nullptr; }
    // Drops every waiting answer.
    void clear()
    {
        while (!m_queues.empty())
            drop(m_queues.begin());
    }

private:
    struct Queue
    {
        QPointer<QObject> connection;
        std::deque<Payload> entries;
        bool leaving = false; // an answer written Later is still leaving
    };

    // The connection's queue, none when nothing waits or the connection has gone.
    Queue *find(QObject *connection)
    {
        const auto it = m_queues.find(connection);
        if (it == m_queues.end())
            return nullptr;
        if (!it->second.connection) {
            drop(it);
            return nullptr;
        }
        return &it->second;
    }

    void flush(QObject *connection)
    {
        for (;;) {
            Queue *queue = find(connection);
            if (!queue)
                return;
            if (queue->leaving)
                return;
            if (queue->entries.empty()) {
                m_queues.erase(connection);
                if (m_idle)
                    m_idle(connection);
                return;
            }
            Payload payload = std::move(queue->entries.front());
            queue->entries.pop_front();
            // The write may close the connection; the queue is looked up again afterwards.
            const OutboxWrite written = m_write(connection, payload);
            if (written == OutboxWrite::Closed) {
                const auto closed = m_queues.find(connection);
                if (closed != m_queues.end())
                    drop(closed);
                return;
            }
            if (written == OutboxWrite::Later) {
                if (Queue *still = find(connection))
                    still->leaving = true;
                return;
            }
        }
    }

    void drop(typename std::unordered_map<QObject *, Queue>::iterator it)
    {
        std::deque<Payload> entries = std::move(it->second.entries);
        m_queues.erase(it);
        if (m_dropped)
            for (Payload &payload : entries)
                m_dropped(payload);
    }

    Write m_write;
    std::function<void(QObject *)> m_idle;
    std::function<void(Payload &)> m_dropped;
    std::unordered_map<QObject *, Queue> m_queues;
};
