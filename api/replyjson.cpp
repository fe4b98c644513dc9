#include "api/replyjson.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonDocument>
#include <QLocale>

#include <charconv>
#include <string>
#include <utility>

namespace ReplyJson {

namespace {

// The text is built in a std::string, whose appends are inlined, and copied once at the end.
using Text = std::string;

// Appends text as a JSON string's content; false when it holds a character whose form is left to
// Qt's writer.
bool appendEscaped(Text &out, const QString &text)
{
    const auto *from = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = from + text.size();
    // Most text needs no escape: copied in one tight loop, one byte per character.
    const size_t start = out.size();
    out.resize(start + size_t(text.size()));
    char *to = out.data() + start;
    for (; from != end; ++from) {
        const char16_t u = *from;
        if (u < 0x20 || u >= 0x7f || u == '"' || u == '\\')
            break;
        *to++ = char(u);
    }
    out.resize(size_t(to - out.data()));
    for (; from != end; ++from) {
        const char16_t u = *from;
        if (u >= 0x20 && u < 0x7f) {
            if (u == '"' || u == '\\')
                out.push_back('\\');
            out.push_back(char(u));
            continue;
        }
        char escaped = 0;
        switch (u) {
        case '\b':
            escaped = 'b';
            break;
        case '\f':
            escaped = 'f';
            break;
        case '\n':
            escaped = 'n';
            break;
        case '\r':
            escaped = 'r';
            break;
        case '\t':
            escaped = 't';
            break;
        default:
            return false;
        }
        out.push_back('\\');
        out.push_back(escaped);
    }
    return true;
}

// QString::compare(name, key) < 0, == 0 or > 0, for a name in ASCII: both compare by UTF-16 code
// units, as an object's keys are sorted.
int compareAscii(QLatin1StringView name, const QString &key)
{
    const qsizetype common = qMin(name.size(), key.size());
    const char16_t *units = reinterpret_cast<const char16_t *>(key.utf16());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t a = char16_t(uchar(name.data()[i]));
        if (a != units[i])
            return a < units[i] ? -1 : 1;
    }
    return name.size() < key.size() ? -1 : name.size() > key.size() ? 1 : 0;
}

bool appendString(Text &out, const QString &text)
{
    out += '"';
    if (!appendEscaped(out, text))
        return false;
    out += '"';
    return true;
}

// The digits QByteArray::number(qint64) gives.
void appendInteger(Text &out, qint64 number)
{
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof(digits), number);
    out.append(digits, size_t(written.ptr - digits));
}

bool appendValue(Text &out, const QCborValue &value);

// One entry of the envelope, set over the object's key of the same name.
struct Extra
{
    QLatin1StringView key;
    bool isText = false;
    bool flag = false;
    QString text;

    bool append(Text &out) const
    {
        if (isText)
            return appendString(out, text);
        out += flag ? "true" : "false";
        return true;
    }
    QJsonValue toJson() const { return isText ? QJsonValue(text) : QJsonValue(flag); }
};

bool appendMap(Text &out, const QCborMap &map, const Extra *extras, int extraCount)
{
    out += '{';
    bool first = true;
    int nextExtra = 0;
    const auto appendKey = [&](const QString &key) {
        if (!first)
            out += ',';
        first = false;
        if (!appendString(out, key))
            return false;
        out += ':';
        return true;
    };
    const auto appendExtra = [&](const Extra &extra) {
        // The envelope's own names need no escapes.
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out.append(extra.key.data(), size_t(extra.key.size()));
        out += "\":";
        return extra.append(out);
    };
    QString previous;
    bool hasPrevious = false;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QCborValue keyValue = it.key();
        if (!keyValue.isString())
            return false;
        QString key = keyValue.toString();
        // Qt keeps an object's keys sorted and unique; anything else is left to its writer.
        if (hasPrevious && previous.compare(key) >= 0)
            return false;
        while (nextExtra < extraCount && compareAscii(extras[nextExtra].key, key) < 0)
            if (!appendExtra(extras[nextExtra++]))
                return false;
        if (nextExtra < extraCount && compareAscii(extras[nextExtra].key, key) == 0) {
            if (!appendExtra(extras[nextExtra++]))
                return false;
        } else if (!appendKey(key) || !appendValue(out, it.value())) {
            return false;
        }
        previous = std::move(key);
        hasPrevious = true;
    }
    while (nextExtra < extraCount)
        if (!appendExtra(extras[nextExtra++]))
            return false;
    out += '}';
    return true;
}

bool appendArray(Text &out, const QCborArray &array)
{
    out += '[';
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (i > 0)
            out += ',';
        if (!appendValue(out, array.at(i)))
            return false;
    }
    out += ']';
    return true;
}

bool appendValue(Text &out, const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::True:
        out += "true";
        return true;
    case QCborValue::False:
        out += "false";
        return true;
    case QCborValue::Null:
        out += "null";
        return true;
    case QCborValue::Integer:
        appendInteger(out, value.toInteger());
        return true;
    case QCborValue::Double: {
        const double number = value.toDouble();
        // Not a number and the infinities have no JSON form; Qt writes null.
        if (qIsFinite(number)) {
            const QByteArray digits
                = QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
            out.append(digits.constData(), size_t(digits.size()));
        } else {
            out += "null";
        }
        return true;
    }
    case QCborValue::String:
        return appendString(out, value.toString());
    case QCborValue::Array:
        return appendArray(out, value.toArray());
    case QCborValue::Map:
        return appendMap(out, value.toMap(), nullptr, 0);
    default:
        return false;
    }
}

QByteArray write(const QJsonObject &object, const Extra *extras, int extraCount, bool pretty)
{
    if (!pretty) {
        Text out;
        out.reserve(256);
        if (appendMap(out, QCborMap::fromJsonObject(object), extras, extraCount))
            return QByteArray(out.data(), qsizetype(out.size()));
    }
    QJsonObject copy = object;
    for (int i = 0; i < extraCount; ++i)
        copy.insert(QString(extras[i].key), extras[i].toJson());
    return QJsonDocument(copy).toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
}

} // namespace

QByteArray compact(const QJsonObject &object)
{
    return write(object, nullptr, 0, false);
}

QByteArray envelope(const QJsonObject &object, bool result, const QString &time, bool pretty)
{
    // In key order, as the merge with the object's sorted keys needs.
    const Extra extras[] = {{QLatin1StringView("result"), false, result, {}},
        {QLatin1StringView("time"), true, false, time}};
    return write(object, extras, 2, pretty);
}

} // namespace ReplyJson
