/*
 * Converts one setting's value between its QVariant and the forms it is stored in: XML elements,
 * JSON values and plain text. formOf turns the description's type name into a Form, and
 * writeSetting/readSetting, toJson/fromJson and valueText each switch on that Form. writeText and
 * readText are the shared text layer for XML, adding the Base64 and carriage-return escapes that
 * readText undoes. coerce and coerceEnumeration sit after reading: they check a decoded value
 * against the property's type, clamping integers and floats and refusing texts or numbers that are
 * no value of it. All functions are free of shared state apart from function-local static regular
 * expressions.
 */
#include "foundation/settingscodec.h"

#include "foundation/abstractmetadescription.h"
#include "foundation/fileutilities.h"
#include "foundation/metadescription.h"
#include "foundation/stringmap.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QPointF>
#include <QRegularExpression>
#include <QSize>
#include <QSizeF>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace SettingsCodec {

namespace {

// Marker value of the encoding and keyEncoding attributes; writer and reader compare against this
// one constant, so both sides agree on the exact spelling.
const QString Base64 = QStringLiteral("base64");

// Decides whether a StringMap key can serve as its child element's name; a key such as "my key" or
// "1st" fails the pattern and is written as an entry element with a key attribute instead.
bool isPlainElementName(const QString &key)
{
    // ASCII names only: they are valid XML names and free of namespace colons; names starting
    // with "xml" are reserved by the XML specification.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
    return name.match(key).hasMatch() && !key.startsWith(u"xml", Qt::CaseInsensitive);
}

// Must be called right after writeStartElement with no content written yet, because
// QXmlStreamWriter accepts attributes only before any characters. A text that fails isXmlText is
// Base64 as a whole; otherwise it is written in runs split at each carriage return, so "a\rb"
// becomes "a", &#13;, "b".
void writeText(QXmlStreamWriter &writer, const QString &text)
{
    if (!isXmlText(text)) {
        writer.writeAttribute(u"encoding"_qs, Base64);
        writer.writeCharacters(FileUtilities::base64_encode(text));
        return;
    }
    // start is the first character of the run not yet written; it moves past each carriage return.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'\r')
            continue;
        if (i > start)
            writer.writeCharacters(text.mid(start, i - start));
        writer.writeEntityReference(u"#13"_qs);
        start = i + 1;
    }
    // Writes the run after the last carriage return; a text ending in a carriage return has
    // nothing left here.
    if (start < text.size())
        writer.writeCharacters(text.mid(start));
}

// The encoding attribute is read before readElementText, which moves the reader to the end
// element. The &#13; references written by writeText come back from the reader as carriage
// returns, so only Base64 needs undoing.
QString readText(QXmlStreamReader &reader)
{
    const bool base64 = reader.attributes().value(QLatin1String("encoding")) == Base64;
    const QString text = reader.readElementText();
    return base64 ? FileUtilities::base64_decode(text) : text;
}

// Shortest round-trip digits joined by a comma, e.g. (1.5, -2) gives "1.5,-2".
QString pairText(double x, double y)
{
    return QString::number(x, 'g', QLocale::FloatingPointShortest) + u','
        + QString::number(y, 'g', QLocale::FloatingPointShortest);
}

// Each entry becomes a JSON string member. QMap iterates in key order, so the object's members are
// inserted sorted by key.
QJsonObject stringMapObject(const QVariant &value)
{
    QJsonObject object;
    const StringMap map = value.value<StringMap>();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Used only with integer types, where lowest() is the minimum; the bounds of char follow the
// platform's signedness of char.
template <typename T> constexpr std::pair<double, double> rangeOf()
{
    return {double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())};
}

// The range of an integer type, or nothing for any other type. Doubles hold every bound
// exactly except those of the 64-bit types, which are clamped again in integer arithmetic.
std::optional<std::pair<double, double>> integerRange(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
        return rangeOf<int>();
    case QMetaType::UInt:
        return rangeOf<uint>();
    case QMetaType::Long:
        return rangeOf<long>();
    case QMetaType::ULong:
        return rangeOf<ulong>();
    case QMetaType::LongLong:
        return rangeOf<qlonglong>();
    case QMetaType::ULongLong:
        return rangeOf<qulonglong>();
    case QMetaType::Short:
        return rangeOf<short>();
    case QMetaType::UShort:
        return rangeOf<ushort>();
    case QMetaType::Char:
        return rangeOf<char>();
    case QMetaType::SChar:
        return rangeOf<signed char>();
    case QMetaType::UChar:
        return rangeOf<uchar>();
    // Bool, float, double and every non-integer type get no range; coerce relies on this to send
    // only integer targets to coerceInteger.
    default:
        return std::nullopt;
    }
}

// Bool is not counted as a number here, because it has no integer range; the callers test booleans
// separately.
bool isNumber(const QVariant &value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float
        || integerRange(value.typeId()).has_value();
}

// An integer of the target type holding `number` clamped to the range; `number` is finite.
QVariant clampedInteger(QMetaType target, double number, std::pair<double, double> range)
{
    // Clamps before rounding; std::round rounds halves away from zero. For uchar, 300.7 clamps to
    // 255, and 2.5 rounds to 3.
    const double rounded = std::round(std::clamp(number, range.first, range.second));
    QVariant result;
    // For the 64-bit types the double bound is 2^64 or 2^63, one past the largest value, and
    // casting it would overflow. Values at or beyond it are therefore set to the maximum directly.
    if (target.id() == QMetaType::ULongLong || target.id() == QMetaType::ULong)
        result = rounded >= 18446744073709551615.0 ? std::numeric_limits<qulonglong>::max()
                                                   : qulonglong(rounded);
    else if (target.id() == QMetaType::LongLong || target.id() == QMetaType::Long)
        result = rounded >= 9223372036854775807.0 ? std::numeric_limits<qlonglong>::max()
                                                  : qlonglong(rounded);
    else
        result = qlonglong(rounded);
    // The value is already inside the target's range, so this narrowing to the target type keeps
    // it.
    result.convert(target);
    return result;
}

// Tries booleans, then texts, then numbers; any other type is refused with ok false.
QVariant coerceInteger(
    QMetaType target, std::pair<double, double> range, const QVariant &value, bool *ok)
{
    *ok = true;
    // A boolean becomes 0 or 1 and goes through the same clamp as any number.
    if (value.typeId() == QMetaType::Bool)
        return clampedInteger(target, value.toBool() ? 1 : 0, range);
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        // Only optional sign and decimal digits after trimming: "1.5", "1e3", "0x10" and "" are
        // refused.
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        if (!integer.match(text).hasMatch()) {
            *ok = false;
            return {};
        }
        bool exact = false;
        // exact stays false when the text lies outside the qlonglong range, e.g.
        // "9223372036854775808".
        const qlonglong number = text.toLongLong(&exact);
        if (exact && target.id() != QMetaType::ULongLong && target.id() != QMetaType::ULong)
            return clampedInteger(target, double(number), range); // the bounds are exact here
        // An unsigned 64-bit target takes a non-negative qlonglong without passing through double,
        // so no digits are lost.
        if (exact && number >= 0) {
            QVariant result = qulonglong(number);
            result.convert(target);
            return result;
        }
        // Reached for texts beyond qlonglong or a negative number for an unsigned 64-bit target.
        // "-5" for ULongLong gives big 0 with unsignedOk false and clamps to 0;
        // "99999999999999999999" fails both parses and clamps to the maximum.
        const bool negative = text.startsWith(u'-');
        bool unsignedOk = false;
        const qulonglong big = negative ? 0 : text.toULongLong(&unsignedOk);
        if (unsignedOk && target.id() == QMetaType::ULongLong)
            return big;
        // Beyond 64 bits: only the sign matters for clamping.
        return clampedInteger(target, negative ? -1e300 : 1e300, range);
    }
    if (isNumber(value)) {
        // A double cannot hold every 64-bit value, so when the approximation lies strictly inside
        // the range Qt converts the exact integer. The strict comparisons leave values at the
        // rounded edges to the clamping path.
        if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::ULongLong) {
            // Exact 64-bit values are converted by Qt when they fit the target.
            QVariant copy = value;
            const double approx = value.toDouble();
            if (approx > range.first && approx < range.second && copy.convert(target))
                return copy;
        }
        const double number = value.toDouble();
        // NaN and infinities from a float or double source are refused rather than clamped.
        if (!std::isfinite(number)) {
            *ok = false;
            return {};
        }
        return clampedInteger(target, number, range);
    }
    *ok = false;
    return {};
}

// Accepts "TRUE", " false ", "1" and "0" as texts, and numbers exactly 1 or 0. "yes", "2", 0.5 and
// non-numeric types such as a QPoint are refused.
QVariant coerceBool(const QVariant &value, bool *ok)
{
    *ok = true;
    if (value.typeId() == QMetaType::Bool)
        return value;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(u"true", Qt::CaseInsensitive) == 0 || text == u"1")
            return true;
        if (text.compare(u"false", Qt::CaseInsensitive) == 0 || text == u"0")
            return false;
    } else if (isNumber(value)) {
        const double number = value.toDouble();
        if (number == 1.0 || number == 0.0)
            return number == 1.0;
    }
    *ok = false;
    return {};
}

QVariant coerceReal(QMetaType target, const QVariant &value, bool *ok)
{
    double number = 0;
    *ok = true;
    if (value.typeId() == QMetaType::QString)
        number = value.toString().trimmed().toDouble(ok);
    else if (value.typeId() == QMetaType::Bool)
        number = value.toBool() ? 1 : 0;
    else if (isNumber(value))
        number = value.toDouble();
    else
        *ok = false;
    if (!*ok || !std::isfinite(number)) {
        *ok = false;
        return {};
    }
    // Clamped to ±FLT_MAX so that 1e39 becomes the largest float instead of turning into infinity
    // when narrowed.
    if (target.id() == QMetaType::Float)
        return float(std::clamp(number, double(-FLT_MAX), double(FLT_MAX)));
    return number;
}

} // namespace

// Checks finiteness first, because trunc and the int casts are meaningless for NaN or infinities.
QVariant pairValue(Form form, double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return {};
    if (form == Form::PointF)
        return QPointF(x, y);
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    // Truncated toward zero as before; a value whose integer part leaves int has no form.
    if (std::trunc(x) < low || std::trunc(x) > high || std::trunc(y) < low || std::trunc(y) > high)
        return {};
    // The int casts truncate toward zero: 1.9 becomes 1 and -1.9 becomes -1. A value of
    // 2147483647.9 passes the check, while 2147483648.0 is refused.
    if (form == Form::Point)
        return QPoint(int(x), int(y));
    // Every form other than PointF and Point lands here.
    return QSize(int(x), int(y));
}

// A key is matched first and exactly, so "Red" matches a key Red but "red" does not. Otherwise a
// number is derived and must equal one of the values; with duplicate values the first match is
// returned. The result is the enumeration's int value, not an enum-typed variant.
QVariant coerceEnumeration(const QMetaEnum &enumeration, const QVariant &value, bool *ok)
{
    *ok = true;
    if (!value.isValid() || !enumeration.isValid() || enumeration.isFlag())
        return value;
    std::optional<qlonglong> number;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        for (int i = 0; i < enumeration.keyCount(); ++i)
            if (text == QLatin1String(enumeration.key(i)))
                return enumeration.value(i);
        // At most 18 digits, so toLongLong cannot overflow.
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]{1,18}$"));
        if (integer.match(text).hasMatch())
            number = text.toLongLong();
    } else if (value.metaType().flags().testFlag(QMetaType::IsEnumeration)) {
        number = value.toLongLong();
    } else if (value.typeId() != QMetaType::Bool && isNumber(value)) {
        const double real = value.toDouble();
        // Only whole doubles below 1e18 in magnitude are cast, so the qlonglong conversion is
        // defined; 2.5 or NaN leaves number empty and is refused. A boolean reaches none of these
        // branches and is refused too.
        if (std::isfinite(real) && real == std::trunc(real) && std::abs(real) < 1e18)
            number = qlonglong(real);
    }
    if (number) {
        for (int i = 0; i < enumeration.keyCount(); ++i)
            if (enumeration.value(i) == *number)
                return enumeration.value(i);
    }
    *ok = false;
    return {};
}

// Bool and floating targets are dispatched before the same-type shortcut, so a double NaN sent to
// a double property is still refused. An invalid value, such as a property reset, passes through
// with ok true.
QVariant coerce(QMetaType target, const QVariant &value, bool *ok)
{
    *ok = true;
    if (!value.isValid())
        return value;
    if (target.id() == QMetaType::Bool)
        return coerceBool(value, ok);
    if (target.id() == QMetaType::Float || target.id() == QMetaType::Double)
        return coerceReal(target, value, ok);
    // Any other value already of the target type is returned unchanged, e.g. an int for an int
    // property skips clamping.
    if (value.metaType() == target)
        return value;
    if (target.id() == QMetaType::QPoint && value.typeId() == QMetaType::QPointF) {
        const QVariant point = pairValue(Form::Point, value.toPointF().x(), value.toPointF().y());
        *ok = point.isValid();
        return point;
    }
    if (target.id() == QMetaType::QSize && value.typeId() == QMetaType::QSizeF) {
        const QVariant size
            = pairValue(Form::Size, value.toSizeF().width(), value.toSizeF().height());
        *ok = size.isValid();
        return size;
    }
    // Every integer target goes through range checking, whatever the value's own type.
    if (const auto range = integerRange(target.id()))
        return coerceInteger(target, *range, value, ok);
    return value;
}

// Compares whole names ignoring case, so "qpoint" selects Point while "QPointF" stays distinct.
// "float", "bool", "schar" and any unlisted name fall through to Text.
Form formOf(const AbstractMetaDescription &description)
{
    const QString &type = description.typeName;
    auto is = [&type](const char *name) {
        return type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("StringMap"))
        return Form::StringMap;
    if (is("uchar"))
        return Form::UChar;
    if (is("char"))
        return Form::Char;
    if (is("QPointF"))
        return Form::PointF;
    if (is("QPoint"))
        return Form::Point;
    if (is("QSize"))
        return Form::Size;
    if (is("QByteArray"))
        return Form::ByteArray;
    return Form::Text;
}

// std::to_chars without a precision writes the shortest text that reads back to the same float,
// possibly in scientific form such as "1e+10". The output is ASCII, so the Latin-1 conversion is
// exact, and 64 bytes is ample.
QString floatText(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Chars are printed as numbers, so a char 65 gives "65" rather than "A". Points and sizes use a
// comma here, while the XML element uses a semicolon.
QString valueText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Float:
        return floatText(value.toFloat());
    case QMetaType::UChar:
        return QString::number(value.value<uchar>());
    case QMetaType::Char:
        return QString::number(int(value.value<char>()));
    case QMetaType::SChar:
        return QString::number(int(value.value<signed char>()));
    case QMetaType::QPoint:
        return pairText(value.toPoint().x(), value.toPoint().y());
    case QMetaType::QPointF:
        return pairText(value.toPointF().x(), value.toPointF().y());
    case QMetaType::QSize:
        return pairText(value.toSize().width(), value.toSize().height());
    default:
        break;
    }
    // A StringMap becomes compact JSON such as {"a":"1"}; every other type falls back to
    // QVariant::toString.
    if (value.metaType() == QMetaType::fromType<StringMap>())
        return QString::fromUtf8(
            QJsonDocument(stringMapObject(value)).toJson(QJsonDocument::Compact));
    return value.toString();
}

// Refused unless the text parses and its top level is an object. Member values are turned into
// text through QVariant, so a number 2 becomes "2" and true becomes "true".
QVariant stringMapFromJsonText(const QString &text, bool *ok)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    *ok = error.error == QJsonParseError::NoError && document.isObject();
    if (!*ok)
        return {};
    StringMap map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toVariant().toString());
    return QVariant::fromValue(map);
}

// Checks the XML 1.0 Char ranges one UTF-16 unit at a time. "a\tb" passes while a text holding
// U+0001, U+FFFE or a lone surrogate fails.
bool isXmlText(const QString &text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= 0x20 && c < 0xD800)
            continue;
        if (c == 0x9 || c == 0xA || c == 0xD)
            continue;
        if (c >= 0xE000 && c <= 0xFFFD)
            continue;
        // A high surrogate followed by a low one is a supplementary character and is skipped as a
        // pair. A low surrogate on its own is below 0xE000, is not high, and so falls to the
        // refusal.
        if (QChar::isHighSurrogate(c) && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

// Opens the element named by description.name, writes content chosen by formOf and closes it once,
// so every Form leaves the writer at the same nesting depth.
void writeSetting(
    QXmlStreamWriter &writer, const AbstractMetaDescription &description, const QVariant &value)
{
    writer.writeStartElement(description.name);
    switch (formOf(description)) {
    case Form::StringMap: {
        const StringMap map = value.value<StringMap>();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // A plain key becomes the child element's own name; any other key goes into the key
            // attribute of an entry element.
            if (isPlainElementName(it.key())) {
                writer.writeStartElement(it.key());
            } else {
                writer.writeStartElement(u"entry"_qs);
                if (isXmlText(it.key())) {
                    writer.writeAttribute(u"key"_qs, it.key());
                } else {
                    // The key attribute is written before keyEncoding, and readSetting decodes the
                    // key only when keyEncoding says base64.
                    writer.writeAttribute(u"key"_qs, FileUtilities::base64_encode(it.key()));
                    writer.writeAttribute(u"keyEncoding"_qs, Base64);
                }
            }
            writeText(writer, it.value());
            writer.writeEndElement();
        }
        break;
    }
    case Form::UChar:
        // Masked to 0–255, so a uchar setting writes a number in that range whatever integer the
        // variant holds.
        writer.writeCharacters(QString::number(value.toUInt() & 0xFF));
        break;
    case Form::Char:
        // Narrowed to qint8, so the written number lies between -128 and 127.
        writer.writeCharacters(QString::number(qint8(value.toInt())));
        break;
    case Form::PointF: {
        const QPointF point = value.toPointF();
        // Six significant digits, so 1.2345678 is written as "1.23457" and does not read back
        // exactly.
        writer.writeCharacters(
            QString::number(point.x(), 'g', 6) + u';' + QString::number(point.y(), 'g', 6));
        break;
    }
    case Form::Point: {
        const QPoint point = value.toPoint();
        writer.writeCharacters(QString::number(point.x()) + u';' + QString::number(point.y()));
        break;
    }
    case Form::Size: {
        const QSize size = value.toSize();
        writer.writeCharacters(
            QString::number(size.width()) + u';' + QString::number(size.height()));
        break;
    }
    case Form::ByteArray:
        writer.writeCharacters(FileUtilities::base64_encode(value.toByteArray()));
        break;
    case Form::Text:
        writeText(writer, valueText(value));
        break;
    }
    writer.writeEndElement();
}

// The reader must stand on the setting's start element. For a StringMap, readNextStartElement
// returns false at the parent's end element, leaving the reader there.
QVariant readSetting(QXmlStreamReader &reader, const AbstractMetaDescription &description, bool *ok)
{
    const Form form = formOf(description);
    if (form == Form::StringMap) {
        StringMap map;
        while (reader.readNextStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            QString key = reader.name().toString();
            // Any child carrying a key attribute takes its key from it, not only entry elements.
            if (attributes.hasAttribute(QLatin1String("key"))) {
                key = attributes.value(QLatin1String("key")).toString();
                if (attributes.value(QLatin1String("keyEncoding")) == Base64)
                    key = FileUtilities::base64_decode(key);
            }
            const QString value = readText(reader);
            // Stops at the first malformed child, so the map collected so far is dropped and the
            // result is invalid.
            if (reader.hasError())
                break;
            map.insert(key, value);
        }
        *ok = !reader.hasError();
        return *ok ? QVariant::fromValue(map) : QVariant();
    }

    const QString text = readText(reader);
    *ok = !reader.hasError();
    if (!*ok)
        return {};
    switch (form) {
    case Form::ByteArray:
        return FileUtilities::base64_decode_as_bytes(text);
    case Form::PointF:
    case Form::Point:
    case Form::Size: {
        // A text with fewer than two parts gives (0, 0); extra parts are ignored, so "3;4;5" reads
        // as (3, 4).
        const QList<QString> parts = text.split(u';');
        double x = 0;
        double y = 0;
        if (parts.size() >= 2) {
            x = parts.at(0).toDouble(); // a part that is no number counts as 0
            y = parts.at(1).toDouble();
        }
        const QVariant pair = pairValue(form, x, y);
        *ok = pair.isValid();
        return pair;
    }
    // Text, UChar and Char return the element's text unparsed.
    default:
        return text;
    }
}

// UChar and Char go through valueText and toInt so that JSON holds numbers; uchar 200 becomes 200.
QJsonValue toJson(const AbstractMetaDescription &description, const QVariant &value)
{
    switch (formOf(description)) {
    case Form::StringMap:
        return stringMapObject(value);
    case Form::UChar:
    case Form::Char:
        return QJsonValue(valueText(value).toInt());
    case Form::PointF:
    case Form::Point:
    case Form::Size:
        return valueText(value);
    case Form::ByteArray:
        return FileUtilities::base64_encode(value.toByteArray());
    case Form::Text:
        break;
    }
    // The float's shortest decimal text is parsed back as a double, so the JSON number shows only
    // the digits the float needs.
    if (value.typeId() == QMetaType::Float)
        return floatText(value.toFloat()).toDouble(); // 0.1f as 0.1, not 0.10000000149011612
    return QJsonValue::fromVariant(value);
}

// Only strings need decoding; numbers, booleans and the QVariantMap of a StringMap object are
// returned unchanged.
QVariant fromJson(const AbstractMetaDescription &description, const QVariant &value, bool *ok)
{
    *ok = true;
    if (value.typeId() != QMetaType::QString)
        return value;
    const Form form = formOf(description);
    switch (form) {
    case Form::PointF:
    case Form::Point:
    case Form::Size: {
        QString text = value.toString();
        // After this replacement, "3;4" and "3,4" both reach parsePointOrSize as "3,4".
        text.replace(u';', u','); // the XML form is accepted as well
        double x = 0;
        double y = 0;
        const QVariant pair
            = MetaDescription::parsePointOrSize(text, x, y) ? pairValue(form, x, y) : QVariant();
        *ok = pair.isValid();
        return pair;
    }
    case Form::ByteArray:
        // Text and every other form keep the string as it is.
        return FileUtilities::base64_decode_as_bytes(value.toString());
    default:
        return value;
    }
}

} // namespace SettingsCodec
