#pragma once

#include <QByteArray>
#include <QJsonValue>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// A value of a reply written after its command returned, off the GUI thread: a command takes its
// data on the GUI thread and inserts value(writer) where the big value goes (Base64 of a file, a
// spectrum history); the writer turns the data into JSON text later, a piece at a time, without a
// QJsonValue tree, so a big reply need never be whole in memory (ReplyStream).
//
// While a Scope is open on the calling thread (the server opens one around each network
// message), value() returns a placeholder string and keeps the writer in the scope; the server
// writes the reply's text as always (the placeholders are plain ASCII, so they are written as
// they are) and a ReplyStream (or complete()) puts each value's text in its placeholder's place,
// byte for byte what QJsonDocument would have written for the value there (compact or
// indented). Without a scope (commands called directly, the plain front end), value() writes the
// value at once and returns the value itself.
//
// A writer owns its data (captured by value) and must not touch objects of the GUI thread.
class DeferredJson
{
public:
    // One value's text, written a piece at a time (one thread at a time, any thread).
    class Text
    {
    public:
        enum class Step { More, Done, Failed };
        virtual ~Text() = default;
        // Appends more of the text to out until out holds at least `until` bytes (a piece may end
        // a little past it) or the text is complete (Done). Failed: the data can no longer be
        // read as it was taken (a file cut short); what was appended is not the value.
        virtual Step writeUntil(QByteArray &out, qsizetype until) = 0;
    };
    // Makes the value's text writer. level: -1 for compact text, else the indentation level of
    // the value in indented text (QJsonDocument's: 1 for a member of the reply object, one more
    // for each nesting).
    using Writer = std::function<std::unique_ptr<Text>(int level)>;
    struct Part
    {
        QByteArray token; // the placeholder's text, without quotes
        Writer writer;
        qint64 sizeHint = 0;
        qint64 exactSize = -1; // bytes of the text at any level, when known before writing it
    };

    // Opens a collection of deferred values on this thread for one reply; nested scopes each
    // collect their own (a message handled in a command's local event loop). An Immediate scope
    // collects nothing: values inside it are written at once (a caller that reads them).
    class Scope
    {
    public:
        enum Mode { Collect, Immediate };
        explicit Scope(Mode mode = Collect);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        // The values collected so far (the scope is then empty).
        DeferredJson take();

    private:
        Scope *m_outer = nullptr;
        Mode m_mode = Collect;
        std::vector<Part> m_parts;
        friend class DeferredJson;
    };

    // The value to insert into a reply. sizeHint: the expected bytes of its text (0 if
    // unknown); exactSize: its exact bytes when known now (-1 if not; the writer must then write
    // exactly that many or fail).
    static QJsonValue value(Writer writer, qint64 sizeHint = 0, qint64 exactSize = -1);

    DeferredJson();
    ~DeferredJson();
    DeferredJson(DeferredJson &&) noexcept;
    DeferredJson &operator=(DeferredJson &&) noexcept;

    bool isEmpty() const;
    const std::vector<Part> &parts() const { return m_parts; }
    // text (a reply written with the placeholders in it, indented when pretty) with each
    // placeholder replaced by its value's text, whole. Any thread, once; empty when stopped or
    // when a value failed.
    QByteArray complete(const QByteArray &text, bool pretty, const std::atomic<bool> &stop) const;

private:
    std::vector<Part> m_parts;
};
