#include "api/deferredjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// The innermost open scope of this thread.
thread_local DeferredJson::Scope *openScope = nullptr;

// Placeholders carry a number no client can guess, so no text a client sends can stand for one.
QByteArray newToken()
{
    static const QByteArray secret
        = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    static std::atomic<quint64> counter {0};
    return "deferred-" + secret + '-' + QByteArray::number(++counter);
}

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
    taken.m_parts = std::exchange(m_parts, {});
    return taken;
}

DeferredJson::DeferredJson() = default;
DeferredJson::~DeferredJson() = default;
DeferredJson::DeferredJson(DeferredJson &&) noexcept = default;
DeferredJson &DeferredJson::operator=(DeferredJson &&) noexcept = default;

QJsonValue DeferredJson::value(Writer writer, qint64 sizeHint)
{
    if (openScope && openScope->m_mode == Scope::Collect) {
        Part part {newToken(), std::move(writer), sizeHint};
        const QJsonValue placeholder(QString::fromLatin1(part.token));
        openScope->m_parts.push_back(std::move(part));
        return placeholder;
    }
    const std::atomic<bool> never {false};
    QByteArray text("[");
    text.reserve(sizeHint + 2);
    writer(text, -1, never);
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
    struct Place
    {
        qsizetype at;
        const Part *part;
    };
    std::vector<Place> places;
    qint64 size = text.size();
    for (const Part &part : m_parts) {
        const qsizetype at = text.indexOf('"' + part.token + '"');
        // A command may have replaced the value it inserted: nothing to write then.
        if (at < 0)
            continue;
        places.push_back({at, &part});
        size += part.sizeHint;
    }
    std::sort(
        places.begin(), places.end(), [](const Place &a, const Place &b) { return a.at < b.at; });
    QByteArray out;
    out.reserve(size);
    qsizetype from = 0;
    for (const Place &place : places) {
        if (stop)
            return {};
        out.append(text.constData() + from, place.at - from);
        // In indented text a value's level is the indentation of the line it begins on.
        int level = -1;
        if (pretty) {
            const qsizetype lineStart = text.lastIndexOf('\n', place.at) + 1;
            qsizetype spaces = 0;
            while (text.at(lineStart + spaces) == ' ')
                ++spaces;
            level = int(spaces / 4);
        }
        place.part->writer(out, level, stop);
        from = place.at + place.part->token.size() + 2;
    }
    if (stop)
        return {};
    out.append(text.constData() + from, text.size() - from);
    return out;
}
