/*
 * Writes JSON numbers, integers, Base64 and indentation straight into a byte buffer, matching what
 * QJsonDocument writes for the same value. appendNumber sends whole numbers within 2^53 to
 * appendInteger. It formats every other finite double from its shortest round-trip digits and
 * picks the fixed or exponent form by length. appendBase64 grows the buffer once with base64Size
 * and fills it in place. Nothing is kept between calls.
 */
#include "api/jsontext.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace JsonText {

void appendNumber(QByteArray &out, double number)
{
    // NaN and both infinities have no JSON form, so they become null.
    if (!std::isfinite(number)) {
        out.append("null", 4);
        return;
    }
    // QJsonValue keeps a whole number of at most 53 bits as an integer (negative zero too), and
    // QJsonDocument writes it with all its digits: 100000, not 1e+05.
    static constexpr double kExactIntegers = 9007199254740992.0; // 2^53
    // The qint64 cast is exact in this range. Negative zero passes the test and comes out as 0.
    if (std::trunc(number) == number && std::fabs(number) <= kExactIntegers) {
        appendInteger(out, qint64(number));
        return;
    }
    // The shortest digits that read back as the number, in exponent form: "-d.ddde-xx".
    char scientific[32];
    const char *end = std::to_chars(
        scientific, scientific + sizeof(scientific), number, std::chars_format::scientific)
                          .ptr;
    const char *at = scientific;
    const bool negative = *at == '-';
    if (negative)
        ++at;
    char digits[24];
    int count = 0;
    for (; at != end && *at != 'e'; ++at)
        if (*at != '.')
            digits[count++] = *at;
    int exponent = 0;
    // at stops on 'e'. The '+' is skipped because from_chars does not accept a leading plus.
    // Example: 123.456 gives digits 123456, count 6, exponent 2.
    std::from_chars(at + 1 + (at[1] == '+'), end, exponent);
    // Position of the decimal point after the first digits (1 for d.ddd).
    const int point = exponent + 1;
    // Lengths of each form without the sign. For 0.000125 (digits 125, exponent -4, point -3),
    // fixed is 2+3+3 = 8 and exponent form 1.25e-04 is 3+1+2+2 = 8, so the tie keeps fixed.
    const int fixedLength
        = point > 0 ? qMax(point, count) + (count > point ? 1 : 0) : 2 - point + count;
    const int absExponent = std::abs(exponent);
    const int scientificLength = count + (count > 1 ? 1 : 0) + 2 + (absExponent >= 100 ? 3 : 2);
    if (negative)
        out.append('-');
    if (scientificLength < fixedLength) {
        out.append(digits[0]);
        if (count > 1) {
            out.append('.');
            out.append(digits + 1, count - 1);
        }
        out.append('e');
        out.append(exponent < 0 ? '-' : '+');
        if (absExponent < 10)
            out.append('0');
        char exponentDigits[8];
        const char *exponentEnd
            = std::to_chars(exponentDigits, exponentDigits + sizeof(exponentDigits), absExponent)
                  .ptr;
        out.append(exponentDigits, exponentEnd - exponentDigits);
    } else if (point <= 0) {
        out.append("0.", 2);
        out.append(qsizetype(-point), '0');
        out.append(digits, count);
    } else if (point >= count) {
        out.append(digits, count);
        out.append(qsizetype(point - count), '0');
    } else {
        out.append(digits, point);
        out.append('.');
        out.append(digits + point, count - point);
    }
}

void appendInteger(QByteArray &out, qint64 number)
{
    char digits[24];
    const char *end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
    out.append(digits, end - digits);
}

void appendBase64(QByteArray &out, const char *data, qsizetype size)
{
    static constexpr char alphabet[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qsizetype start = out.size();
    // The output is resized once and then written through a raw pointer. A size of 4 gives 8
    // characters: one full group and one padded group.
    out.resize(start + base64Size(size));
    char *to = out.data() + start;
    const auto *from = reinterpret_cast<const uchar *>(data);
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint triple = uint(from[i]) << 16 | uint(from[i + 1]) << 8 | uint(from[i + 2]);
        *to++ = alphabet[triple >> 18];
        *to++ = alphabet[(triple >> 12) & 63];
        *to++ = alphabet[(triple >> 6) & 63];
        *to++ = alphabet[triple & 63];
    }
    // One leftover byte yields two characters and "==". Two leftover bytes yield three characters
    // and "=".
    if (i < size) {
        const bool two = i + 1 < size;
        const uint triple = uint(from[i]) << 16 | (two ? uint(from[i + 1]) << 8 : 0);
        *to++ = alphabet[triple >> 18];
        *to++ = alphabet[(triple >> 12) & 63];
        *to++ = two ? alphabet[(triple >> 6) & 63] : '=';
        *to++ = '=';
    }
}

void appendNewLine(QByteArray &out, int level)
{
    out.append('\n');
    out.append(qsizetype(4) * level, ' ');
}

} // namespace JsonText
