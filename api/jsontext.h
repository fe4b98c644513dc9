#pragma once

#include <QByteArray>
#include <QtGlobal>

// Pieces of JSON text appended straight to a buffer, each byte for byte what QJsonDocument
// writes for the same value. For replies too big to go through a QJsonObject first. Stateless;
// any thread.
namespace JsonText {

// A double as QJsonDocument writes a QJsonValue of it: a whole number up to 2^53 in magnitude
// as an integer (both zeros "0"); any other the shortest text that reads back as the same number,
// in fixed or exponent form (whichever is shorter, fixed on a tie; the exponent with a sign and
// at least two digits); "null" for not a number and the infinities.
void appendNumber(QByteArray &out, double number);
// An integer as QJsonDocument writes a qint64.
void appendInteger(QByteArray &out, qint64 number);
// Base64 (standard alphabet, padded) of size bytes. Encodings of pieces whose sizes are multiples
// of 3 join into the encoding of the whole.
void appendBase64(QByteArray &out, const char *data, qsizetype size);
// Characters of the Base64 text of size bytes.
constexpr qsizetype base64Size(qsizetype size)
{
    return (size + 2) / 3 * 4;
}
// Line break and indentation before an entry at this level of indented text (4 spaces a level).
void appendNewLine(QByteArray &out, int level);

} // namespace JsonText
