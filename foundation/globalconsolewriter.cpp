/*
 * Turns each streamed value into text and hands it to GlobalConsole::writeItem with no type and
 * the current time; narrower numbers are widened before they are formatted.
 */
#include "foundation/globalconsolewriter.h"

#include "foundation/globalconsole.h"

GlobalConsoleWriter &GlobalConsoleWriter::operator<<(char value)
{
    return *this << static_cast<int>(value);
}

GlobalConsoleWriter &GlobalConsoleWriter::operator<<(short value)
{
    return *this << static_cast<int>(value);
}

GlobalConsoleWriter &GlobalConsoleWriter::operator<<(int value)
{
    return *this << QString::number(value);
}

GlobalConsoleWriter &GlobalConsoleWriter::operator<<(float value)
{
    return *this << static_cast<double>(value);
}

GlobalConsoleWriter &GlobalConsoleWriter::operator<<(double value)
{
    return *this << QString::number(value, 'g', 6);
}

GlobalConsoleWriter &GlobalConsoleWriter::operator<<(const char *text)
{
    return *this << QString::fromUtf8(text);
}

GlobalConsoleWriter &GlobalConsoleWriter::operator<<(const QString &text)
{
    GlobalConsole::writeItem(text);
    return *this;
}

GlobalConsoleWriter &wktDebug()
{
    // Created once, also when the first calls race; every caller shares this one writer.
    static GlobalConsoleWriter writer;
    return writer;
}
