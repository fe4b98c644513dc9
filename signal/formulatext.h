#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Turns the formula of a user-defined algorithm into a program for the script engine, and
// screens it, because formulas arrive from settings and from the network and are not trusted.
//
// Names. An algorithm name is recognised where it stands as a whole word (letter case
// ignored): not inside a longer word, a number's exponent or after a '.'. Longer names are tried
// first, so "beta2" is not read as "beta" and "2"; of two names of equal length that differ only
// in letter case, the lower-case one wins.
//
// Two forms of program:
// - substitute() writes every name's value into the text: in parentheses, with as many digits as
//   it needs to read back as the same double, NaN as NaN and infinities as Infinity, so "a-b"
//   with b < 0 stays a subtraction. The text has to be parsed again for every set of values.
// - compile() writes every name as a parameter instead and wraps the formula in a function
//   expression, "(function(v0, v1) { return ((v0) + (v1)); })": parsed once, then called with
//   the values. The parameter stands in parentheses exactly where the value would, so both forms
//   have the same tokens and compute the same result, errors included.
//
// Screening. A program may hold only numbers, the operators of arithmetic, comparison, logic and
// bits, parentheses, ',', '?', ':' and ';', the members of Math (Math.max, Math.PI ...), the
// words NaN, Infinity, isNaN, isFinite, true and false, and the names. Assignment, increments,
// strings, brackets, braces, comments, regular-expression literals (a '/' where no operand
// precedes it) and every other name are refused: such a program runs in time proportional to its
// length, cannot loop, allocate without bound, change the engine's state for later formulas or
// reach anything of the host. The script engine parses outside the time limit, so the length
// and the number of terms are capped (MaxLength, MaxTerms). Texts that the engine would only
// refuse with an odd syntax error, or that would evaluate to NaN without an error, are refused
// here with a reason: blanks the engine does not take (U+0085), malformed numbers ("0b12",
// "0o9", "08"), a sign before the base of '**' ("-a**2"), a function of the formula language
// that is not called ("Math.max", "isNaN") and unbalanced parentheses. Reasons quote at most a
// short prefix of the formula.
//
// Stateless; any thread may call it.
namespace FormulaText {

// Far above any formula a person writes (a few hundred characters, a few dozen terms); what
// parsing a text of this size costs stays well inside the time limit of one evaluation.
constexpr qsizetype MaxLength = 10000; // characters
constexpr qsizetype MaxTerms = 1000; // numbers, names and words of the formula language

struct Program
{
    QString text; // the program to evaluate; empty when refused
    QString error; // why the formula was refused; empty when accepted
    bool ok() const { return error.isEmpty(); }
};

struct Function
{
    // A function expression; empty when refused or when needsText is set.
    QString source;
    // The algorithm name passed as each parameter (v0, v1 ...), in the order of their first
    // appearance in the formula; a name the formula does not use is not a parameter.
    QStringList parameters;
    // The formula's value cannot be written as one returned expression with the same meaning
    // (statements split across lines, comments, a regular-expression literal, a label): such a
    // formula is evaluated through substitute() instead. It is accepted all the same.
    bool needsText = false;
    QString error; // why the formula was refused; empty when accepted
    bool ok() const { return error.isEmpty(); }
};

// The program for a formula over the given values (algorithm name -> value).
Program substitute(const QString &formula, const QMap<QString, double> &values);

// The function for a formula over the given algorithm names. Screens exactly as substitute()
// does and refuses the same formulas with the same reasons.
Function compile(const QString &formula, const QStringList &names);

// How a value is written into a program: "(1.5)", "(-2)", "(1234567)", "(NaN)", "(-Infinity)".
QString valueText(double value);

} // namespace FormulaText
