/*
 * Lets a command put a placeholder string into its reply and have the value's JSON text written
 * later, or writes the value at once when no collecting scope is open. Scopes form a per-thread
 * stack through openScope: each constructor pushes and each destructor pops, so scopes must end in
 * the reverse order of opening. complete runs a ReplyStream over the reply text to splice the
 * written values in, one piece at a time.
 */
#include "api/deferredjson.h"

#include "api/replystream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace {

// The innermost open scope of this thread.
thread_local DeferredJson::Scope *openScope = nullptr;

// Placeholders carry a number no client can guess, so no text a client sends can stand for one.
QByteArray newToken()
{
    // The random part is drawn once per process, and the atomic counter numbers tokens across
    // threads, so no two placeholders in one run are equal.
    static const QByteArray secret
        = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    static std::atomic<quint64> counter {0};
    return "deferred-" + secret + '-' + QByteArray::number(++counter);
}

// Pieces in which a value written whole is made: big enough that the loop costs nothing.
constexpr qsizetype WholePieceBytes = 1024 * 1024;

} // namespace

DeferredJson::Scope::Scope(Mode mode)
    : m_outer(openScope)
    , m_mode(mode)
{
    openScope = this;
}

DeferredJson::Scope::~Scope()
{
    openScope = m_outer;
}

DeferredJson DeferredJson::Scope::take()
{
    DeferredJson taken;
    // exchange leaves the scope empty, so a second take never returns parts already taken.
    taken.m_parts = std::exchange(m_parts, {});
    return taken;
}

DeferredJson::DeferredJson() = default;
DeferredJson::~DeferredJson() = default;
DeferredJson::DeferredJson(DeferredJson &&) noexcept = default;
DeferredJson &DeferredJson::operator=(DeferredJson &&) noexcept = default;

QJsonValue DeferredJson::value(Writer writer, qint64 sizeHint, qint64 exactSize)
{
    if (openScope && openScope->m_mode == Scope::Collect) {
        Part part {newToken(), std::move(writer), sizeHint, exactSize};
        const QJsonValue placeholder(QString::fromLatin1(part.token));
        openScope->m_parts.push_back(std::move(part));
        return placeholder;
    }
    // Without a collecting scope, the writer runs at once at compact level. Wrapping its text in
    // brackets makes a one-element JSON array that QJsonDocument can parse, and element 0 is the
    // value; the two extra reserved bytes are the brackets.
    QByteArray text("[");
    text.reserve(sizeHint + 2);
    const std::unique_ptr<Text> value = writer(-1);
    Text::Step step = Text::Step::More;
    while (step == Text::Step::More)
        step = value->writeUntil(text, text.size() + WholePieceBytes);
    // A failed writer yields null instead of a partial value.
    if (step == Text::Step::Failed)
        return QJsonValue(QJsonValue::Null);
    text.append(']');
    return QJsonDocument::fromJson(text).array().at(0);
}

bool DeferredJson::isEmpty() const
{
    return m_parts.empty();
}

QByteArray DeferredJson::complete(
    const QByteArray &text, bool pretty, const std::atomic<bool> &stop) const
{
    ReplyStream stream(text, *this, pretty);
    QByteArray out;
    // Reserves the reply text plus each value's hint. The placeholders are counted too, so this
    // slightly overestimates.
    qint64 size = text.size();
    for (const Part &part : m_parts)
        size += part.sizeHint;
    out.reserve(size);
    for (;;) {
        // stop is checked between pieces, so a stopped completion ends within about one piece of
        // writing.
        if (stop)
            return {};
        switch (stream.next(out, WholePieceBytes)) {
        case Text::Step::More:
            break;
        case Text::Step::Done:
            return out;
        case Text::Step::Failed:
            return {};
        }
    }
}
