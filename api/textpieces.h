#pragma once

#include <QByteArray>

#include <coroutine>
#include <exception>
#include <utility>

// Text written by a coroutine a piece at a time: the coroutine appends to its sink and pauses
// (co_await sink.pause()) whenever the sink is full; resume() runs it to its next pause. A big
// JSON value is written this way with the loops of a plain writer, without ever being whole in
// memory. Not thread-safe: one thread at a time resumes it (any thread).
struct TextSink
{
    QByteArray *out = nullptr;
    qsizetype until = 0; // the sink is full once out holds this many bytes

    bool full() const { return out->size() >= until; }
    // Awaited where the coroutine may stop: it pauses only when the sink is full.
    auto pause() const
    {
        struct Awaiter
        {
            bool ready;
            bool await_ready() const noexcept { return ready; }
            void await_suspend(std::coroutine_handle<>) const noexcept { }
            void await_resume() const noexcept { }
        };
        return Awaiter {!full()};
    }
};

class TextPieces
{
public:
    struct promise_type
    {
        TextPieces get_return_object()
        {
            return TextPieces(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        // Nothing runs before the first resume, when the sink has its buffer.
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept { }
        void unhandled_exception() noexcept { std::terminate(); }
    };

    TextPieces() = default;
    TextPieces(TextPieces &&other) noexcept
        : m_handle(std::exchange(other.m_handle, {}))
    { }
    TextPieces &operator=(TextPieces &&other) noexcept
    {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    TextPieces(const TextPieces &) = delete;
    TextPieces &operator=(const TextPieces &) = delete;
    // A coroutine stopped at a pause is destroyed with everything it holds.
    ~TextPieces()
    {
        if (m_handle)
            m_handle.destroy();
    }

    // Runs the coroutine to its next pause; true once it has written all its text.
    bool resume()
    {
        if (m_handle && !m_handle.done())
            m_handle.resume();
        return !m_handle || m_handle.done();
    }

private:
    explicit TextPieces(std::coroutine_handle<promise_type> handle)
        : m_handle(handle)
    { }

    std::coroutine_handle<promise_type> m_handle;
};
