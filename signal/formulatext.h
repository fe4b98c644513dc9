#pragma once

#include <QMap>
#include <QString>

// Turns the formula of a user-defined algorithm into a program for the script engine: every
// algorithm name in the formula is replaced by that algorithm's value, and the formula is
// screened, because formulas arrive from settings and from the network and are not trusted.
//
// Replacement. A name is replaced where it stands as a whole word (letter case ignored): not
// inside a longer word, a number's exponent or after a '.', and never inside a value already
// written in. Longer names are tried first, so "beta2" is not read as "beta" and "2". A value is
// written in parentheses with as many digits as it needs to read back as the same double, NaN as
// NaN and infinities as Infinity, so "a-b" with b < 0 stays a subtraction and the program
// computes what the formula means on those values.
//
// Screening. After replacement a program may hold only numbers, the operators of arithmetic,
// comparison, logic and bits, parentheses, ',', '?', ':' and ';', the members of Math
// (Math.max, Math.PI ...) and the words NaN, Infinity, isNaN, isFinite, true and false.
// Assignment, increments, strings, brackets, braces and every other name are refused: such a
// program runs in time proportional to its length, cannot loop, allocate without bound, change
// the engine's state for later formulas or reach anything of the host.
//
// Stateless; any thread may call it.
namespace FormulaText {

struct Program
{
    QString text; // the program to evaluate; empty when refused
    QString error; // why the formula was refused; empty when accepted
    bool ok() const { return error.isEmpty(); }
};

// The program for a formula over the given values (algorithm name -> value).
Program substitute(const QString &formula, const QMap<QString, double> &values);

// How a value is written into a program: "(1.5)", "(-2)", "(1234567)", "(NaN)", "(-Infinity)".
QString valueText(double value);

} // namespace FormulaText
