#pragma once

#include "signal/algorithmvaluesource.h"
#include "signal/custombcialgorithm.h"
#include "signal/formulatext.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <mutex>

// A user-defined algorithm whose value is a formula over the values of the other user-defined
// algorithms, evaluated once per block that brings new spectra. Definition: one JSON line with
// "type" "Math", "name", "color", "func" (the formula) and optionally "hidden".
//
// The formula is screened and made into a function of the names it uses once
// (FormulaText::compile: whole names only, letter case ignored, untrusted text refused); each
// evaluation calls that function with the algorithms' current values on the process-wide
// FormulaEngine (one script engine under a lock, with a time limit), which keeps it parsed. The
// function is made again when the formula or the set of algorithm names changes. A formula that
// cannot be written as a function with the same meaning (FormulaText::Function::needsText) is
// evaluated with its values written in, as text, every time.
//
// Its own name reads its own previous value: the last finite result of an evaluation that
// succeeded, 0 before the first. A formula such as "0.9*smooth + 0.1*x" in the algorithm
// "smooth" therefore starts from 0, and a failed or timed-out evaluation (whose NaN the engine
// stores) or a non-finite result does not feed back into every later one.
//
// Failure: a formula that is refused, does not evaluate, throws or runs out of time gives NaN,
// never a number that could pass for a result; lastError() names the cause and a warning,
// quoting at most the first 80 characters of the formula, is logged each time the cause changes
// (not once per block). Without a value source the result is 0. With maximum > minimum the
// result is limited to [minimum, maximum] (NaN stays NaN).
//
// Threads: the engine evaluates on its node thread; setFormula(), formula() and lastError() may
// be called from any thread.
class CustomMathAlgorithm : public CustomBCIAlgorithm
{
    Q_OBJECT
public:
    explicit CustomMathAlgorithm(QObject *parent = nullptr);
    ~CustomMathAlgorithm() override;

    // A new algorithm from one JSON line (the caller owns it), or null when the line is no JSON
    // object, its "type" is not "Math" (letter case ignored), "color" or "func" is empty or
    // "name" is refused by nameError(), with the reason in error when given. A present "hidden"
    // hides it from the controls unless its value is false.
    static CustomMathAlgorithm *fromJsonString(const QString &line, QString *error = nullptr);

    // The engine whose algorithm values the formula reads: anything that implements
    // AlgorithmValueSource (the engine, CortexCore, does). It must outlive the algorithm or be
    // replaced first; null makes the result 0.
    template <typename Core> void setCortexCore(Core *core)
    {
        setValueSource(static_cast<const AlgorithmValueSource *>(core));
    }
    void setCortexCore(std::nullptr_t) { setValueSource(nullptr); }
    void setValueSource(const AlgorithmValueSource *source);

    QString name() const override { return m_name; }
    QString color() const override { return m_color; }
    CustomBCIAlgorithm_DataType dataType() const override { return DataType_Spectrum; }
    QString formula() const;
    // Replaces the formula; the next evaluation uses the new one.
    void setFormula(const QString &formula);

    // Why the last evaluation gave NaN; empty after a successful one. Any thread.
    QString lastError() const;

protected:
    // The spectra and the step are not used: the formula reads the algorithm values.
    double internalProcessSpectrum(
        const QList<QList<float>> &spectra, float frequencyStep) override;

private:
    double fail(const QString &error);

    QString m_name;
    QString m_color = QStringLiteral("#F00");
    std::atomic<const AlgorithmValueSource *> m_source {nullptr};

    mutable std::mutex m_mutex; // guards the members below
    QString m_formula;
    QString m_lastError;
    double m_previousValue = 0; // the last finite result, read by the formula under its own name
    // The formula made into a function for the names in m_compiledNames (ascending, as the value
    // map holds them); valid while m_compiled is set.
    bool m_compiled = false;
    QStringList m_compiledNames;
    FormulaText::Function m_function;
};
