// Screens arbitrary text as a formula over a few algorithm values and evaluates it both ways the
// formula algorithms do: as a function made once and called with the values, and as a program
// with the values written in. Both must refuse the same texts with the same reason, and give the
// same result (equal as numbers, NaN with NaN) or both an error.
//
// Input: the first 16 bytes, when there are that many, are the values of a and b (any bit
// pattern, NaN and infinities included); the rest is the formula as UTF-8.

#include "fuzzinput.h"
#include "signal/formulaengine.h"
#include "signal/formulatext.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

bool sameResult(const FormulaEngine::Result &a, const FormulaEngine::Result &b)
{
    if (a.ok() != b.ok())
        return false;
    if (!a.ok())
        return true;
    // Equal as numbers: the script engine folds constants such as 0*(-2) to +0 in the written-in
    // form, where the function computes -0 from its argument; no formula can tell them apart
    // except through 1/x.
    return a.value == b.value || (std::isnan(a.value) && std::isnan(b.value));
}

bool timedOut(const FormulaEngine::Result &result)
{
    return result.error.contains(QLatin1String("time limit"));
}

[[noreturn]] void mismatch(const QString &formula, const QString &what)
{
    std::fprintf(stderr, "formula forms disagree (%s): %s\n", qPrintable(what),
        qPrintable(formula.left(200)));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInput::makeApplication(argc, argv);
    // The script engine's one-time set-up (its heap, the global object) happens before the first
    // input, so that the leak check sees only what an evaluation leaves behind.
    const double values[] = {1, 2};
    FormulaEngine::shared().evaluate(QStringLiteral("Math.max(1, 2) ** 2 + isNaN(1)"));
    FormulaEngine::shared().call(QStringLiteral("(function(v0, v1) { return (v0) + (v1); })"),
        std::span<const double>(values, 2));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    double a = 1.5;
    double b = -2;
    if (size >= 16) {
        std::memcpy(&a, data, 8);
        std::memcpy(&b, data + 8, 8);
        data += 16;
        size -= 16;
    }
    const QString formula
        = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QMap<QString, double> values {{QStringLiteral("a"), a}, {QStringLiteral("b"), b},
        {QStringLiteral("beta"), a - b}, {QStringLiteral("beta2"), a * b},
        {QStringLiteral("alpha_O1"), b}};

    const FormulaText::Function function = FormulaText::compile(formula, values.keys());
    const FormulaText::Program program = FormulaText::substitute(formula, values);
    if (function.ok() != program.ok() || function.error != program.error)
        mismatch(formula, QStringLiteral("screening"));
    if (!program.ok())
        return 0;

    const FormulaEngine::Result text = FormulaEngine::shared().evaluate(program.text);
    if (function.needsText || formula.contains(QLatin1String("random")))
        return 0;
    QList<double> arguments;
    for (const QString &name : function.parameters)
        arguments.append(values.value(name));
    const FormulaEngine::Result called = FormulaEngine::shared().call(
        function.source, std::span<const double>(arguments.constData(), arguments.size()));
    if (timedOut(text) || timedOut(called))
        return 0;
    if (!sameResult(text, called))
        mismatch(formula,
            QStringLiteral("text %1 (%2), function %3 (%4)")
                .arg(text.value)
                .arg(text.error, QString::number(called.value), called.error));
    return 0;
}
