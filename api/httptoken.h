#pragma once

#include <QByteArrayView>

// Tokens of HTTP (RFC 9110): what methods, header names and codings are made of.
namespace HttpToken {

inline bool isChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

inline bool is(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isChar(c))
            return false;
    return true;
}

} // namespace HttpToken
