#pragma once

#include <QJsonValue>
#include <QMetaEnum>
#include <QString>
#include <QVariant>

class AbstractMetaDescription;
class QXmlStreamReader;
class QXmlStreamWriter;

// The stored text forms of one setting's value, shared by the XML document, the "Component"
// fragments, the JSON object and the text accessors of the settings objects.
//
// XML element content by type: StringMap one child element per entry; uchar and char decimal
// numbers; QPointF "x;y" (six significant digits); QPoint and QSize "x;y" as integers;
// QByteArray Base64; float the shortest decimal that reads back to the same float; everything
// else the variant's text (booleans "true"/"false", enumerations their key).
//
// Texts that XML 1.0 cannot carry. A text containing a character outside the XML 1.0 character
// set (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF,
// unpaired surrogates) is written as Base64 of its UTF-8 bytes in an element that carries the
// attribute encoding="base64"; a carriage return in an ordinary text is written as the character
// reference &#13; so that a parser's line-end normalisation does not turn it into a line feed.
// Both forms are well-formed XML 1.0 and read back exactly (an unpaired surrogate, which no
// Unicode encoding can hold, comes back as U+FFFD). A StringMap key that is not a plain XML name
// is written as <entry key="...">; when the key itself holds such characters it is Base64 as
// well and the element carries keyEncoding="base64".
//
// Pure functions; any thread.
namespace SettingsCodec {

enum class Form { Text, StringMap, UChar, Char, PointF, Point, Size, ByteArray };

// The form that the description's type name selects (compared ignoring case).
Form formOf(const AbstractMetaDescription &description);

// The text of a value as getTextValue and the capabilities show it and setTextValue reads it:
// numbers shortest-exact, points and sizes "x,y", StringMap its compact JSON object, chars as
// numbers, every other type the variant's own text.
QString valueText(const QVariant &value);
// The shortest decimal that reads back to the same float ("0.1" for 0.1f).
QString floatText(float value);
// A StringMap from the text of a JSON object whose values are read as texts; ok false otherwise.
QVariant stringMapFromJsonText(const QString &text, bool *ok);

// Whether every character of the text is allowed in an XML 1.0 document.
bool isXmlText(const QString &text);

// Writes the element of one setting (named by the description) holding value.
void writeSetting(
    QXmlStreamWriter &writer, const AbstractMetaDescription &description, const QVariant &value);
// Reads the element the reader stands on (a start element) as the value of that setting and
// leaves the reader on its end element. ok becomes false when the element is malformed or its
// text is no value of the type (a point beyond int); the reader's own error is left set.
QVariant readSetting(
    QXmlStreamReader &reader, const AbstractMetaDescription &description, bool *ok);

// The JSON form of a value: floats shortest-exact, points and sizes "x,y", bytes Base64, a
// StringMap a JSON object of strings, every other type as QJsonValue::fromVariant gives it.
QJsonValue toJson(const AbstractMetaDescription &description, const QVariant &value);
// The value converted to the property type `target` with the checks Qt's own conversion lacks,
// so the XML, JSON and text paths read a value alike:
// - integers (int, uint, char, uchar, short, long long ...): a decimal integer text (blanks
//   around it ignored), a whole or fractional number (rounded) or a boolean; a value beyond the
//   type's range is clamped to it (the setter then clamps into the setting's own range);
//   fractional texts, NaN, infinities and other texts are refused;
// - bool: true/false/1/0, case ignored, blanks around it ignored; a number 1 or 0; else refused;
// - float and double: a finite number or number text; a float beyond its range is clamped;
//   NaN, infinities and other texts are refused;
// - QPoint and QSize from QPointF and QSizeF: refused when a number is not finite or its
//   integer part does not fit an int;
// - every other type: the value as it is (Qt converts it).
// ok is false when the value is refused; the result is then invalid.
QVariant coerce(QMetaType target, const QVariant &value, bool *ok);
// The value of an enumeration setting, checked against the enumeration's own values: a key
// (exactly as declared, blanks around it ignored) or a whole number (as a number or a decimal
// text) that is one of its values. Any other value (999, -1, a fraction, a boolean, an unknown
// key) is refused with ok false and an invalid result; Qt's conversion would have taken any
// integer. An invalid value (the property's reset, as in coerce) and flag enumerations are passed
// on unchecked.
QVariant coerceEnumeration(const QMetaEnum &enumeration, const QVariant &value, bool *ok);
// A QPoint, QPointF or QSize of the form from two numbers; invalid when a number is not finite
// or, for the integer forms, does not fit an int.
QVariant pairValue(Form form, double x, double y);

// Undoes toJson for a value that QJsonObject::toVariantMap produced; ok false when a point,
// size or byte text cannot be read.
QVariant fromJson(const AbstractMetaDescription &description, const QVariant &value, bool *ok);

} // namespace SettingsCodec
