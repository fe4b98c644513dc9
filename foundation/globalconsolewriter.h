#pragma once

#include <QString>

// Stream front end of the console: each operand becomes one console line without a type, stamped
// with the current time. Holds no data; safe from any thread.
class GlobalConsoleWriter
{
public:
    // Whole numbers are written as signed decimals (a char as its numeric code: 'A' gives 65).
    GlobalConsoleWriter &operator<<(char value);
    GlobalConsoleWriter &operator<<(short value);
    GlobalConsoleWriter &operator<<(int value);
    // Written with format 'g' and 6 significant digits (0.1, 2e+06).
    GlobalConsoleWriter &operator<<(float value);
    GlobalConsoleWriter &operator<<(double value);
    // Read as UTF-8; null writes an empty line.
    GlobalConsoleWriter &operator<<(const char *text);
    GlobalConsoleWriter &operator<<(const QString &text);
};

// The process-wide writer.
GlobalConsoleWriter &wktDebug();
