#pragma once

#include <QByteArray>
#include <QJsonValue>

#include <atomic>
#include <functional>
#include <vector>

// A value of a reply written after its command returned, off the GUI thread: a command takes its
// data on the GUI thread and inserts value(writer) where the big value goes (Base64 of a file, a
// spectrum history); the writer turns the data into JSON text later, straight into the reply's
// buffer, without a QJsonValue tree.
//
// While a Scope is open on the calling thread (the server opens one around each network
// message), value() returns a placeholder string and keeps the writer in the scope; the server
// writes the reply's text as always (the placeholders are plain ASCII, so they are written as
// they are) and complete() replaces each placeholder by its writer's text, byte for byte what
// QJsonDocument would have written for the value in that place (compact or indented). Without a
// scope (commands called directly, the plain front end), value() runs the writer at once and
// returns the value itself.
//
// A writer owns its data (captured by value), must not touch objects of the GUI thread and
// should return early when stop becomes true (its text is then dropped).
class DeferredJson
{
public:
    // level: -1 for compact text, else the indentation level of the value in indented text
    // (QJsonDocument's: 1 for a member of the reply object, one more for each nesting).
    using Writer = std::function<void(QByteArray &out, int level, const std::atomic<bool> &stop)>;
    struct Part
    {
        QByteArray token; // the placeholder's text, without quotes
        Writer writer;
        qint64 sizeHint = 0;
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

    // The value to insert into a reply. sizeHint: the expected bytes of its text, for the
    // buffer's reservation (0 if unknown).
    static QJsonValue value(Writer writer, qint64 sizeHint = 0);

    DeferredJson();
    ~DeferredJson();
    DeferredJson(DeferredJson &&) noexcept;
    DeferredJson &operator=(DeferredJson &&) noexcept;

    bool isEmpty() const;
    // text (a reply written with the placeholders in it, indented when pretty) with each
    // placeholder replaced by its value's text. Any thread, once; empty when stopped.
    QByteArray complete(const QByteArray &text, bool pretty, const std::atomic<bool> &stop) const;

private:
    std::vector<Part> m_parts;
};
