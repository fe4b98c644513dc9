#pragma once

#include "signal/algorithmvaluesource.h"
#include "signal/custombcialgorithm.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <cstddef>

// A user-defined algorithm whose value is a formula over the values of the other user-defined
// algorithms, evaluated once per block that brings new spectra. Definition: one JSON line with
// "type" "Math", "name", "color", "func" (the formula) and optionally "hidden".
//
// Each evaluation writes the algorithms' current values into the formula (FormulaText: whole
// names only, exact values, untrusted text screened) and runs it on the process-wide
// FormulaEngine (one script engine under a lock, with a time limit).
//
// Failure: a formula that is refused, does not evaluate, throws or runs out of time gives NaN,
// never a number that could pass for a result; lastError() names the cause and a warning is
// logged each time the cause changes (not once per block). Without a value source the result
// is 0. With maximum > minimum the result is limited to [minimum, maximum] (NaN stays NaN).
class CustomMathAlgorithm : public CustomBCIAlgorithm
{
    Q_OBJECT
public:
    explicit CustomMathAlgorithm(QObject *parent = nullptr);
    ~CustomMathAlgorithm() override;

    // A new algorithm from one JSON line (the caller owns it), or null when the line is no JSON
    // object, its "type" is not "Math" (letter case ignored) or "name", "color" or "func" is
    // empty. A present "hidden" hides it from the controls unless its value is false.
    static CustomMathAlgorithm *fromJsonString(const QString &line);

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
    QString formula() const { return m_formula; }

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
    QString m_formula;
    std::atomic<const AlgorithmValueSource *> m_source {nullptr};

    mutable QMutex m_errorMutex;
    QString m_lastError;
};
