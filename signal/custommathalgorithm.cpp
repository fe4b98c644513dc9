/*
 * Implements the formula algorithm's parsing, caching and evaluation. internalProcessSpectrum gets
 * the current values from the value source and adds its own previous value. It recompiles the
 * cached function only when the formula changed or the set of names differs, and evaluates without
 * holding the lock. It then stores a finite result as the next previous value. fail() is the
 * single error exit: it returns NaN and logs only when the message differs from the last one.
 */
#include "signal/custommathalgorithm.h"

#include "foundation/numerichelpers.h"
#include "signal/formulaengine.h"
#include "signal/formulatext.h"
#include "signal/signallog.h"

#include <QJsonObject>
#include <QVarLengthArray>

#include <cmath>
#include <limits>
#include <span>
#include <utility>

CustomMathAlgorithm::CustomMathAlgorithm(QObject *parent)
    : CustomBCIAlgorithm(parent)
{ }

CustomMathAlgorithm::~CustomMathAlgorithm() = default;

CustomMathAlgorithm *CustomMathAlgorithm::fromJsonString(const QString &line, QString *error)
{
    const QJsonObject json = definitionOfType(line, QLatin1String("Math"), error);
    if (json.isEmpty())
        return nullptr;
    const QString formula = json.value(QLatin1String("func")).toString();
    if (formula.isEmpty()) {
        if (error)
            *error = QStringLiteral("the formula (\"func\") is empty");
        return nullptr;
    }

    auto *algorithm = new CustomMathAlgorithm;
    algorithm->m_name = json.value(QLatin1String("name")).toString();
    algorithm->m_color = json.value(QLatin1String("color")).toString();
    algorithm->applyHidden(json);
    algorithm->m_formula = formula;
    return algorithm;
}

void CustomMathAlgorithm::setValueSource(const AlgorithmValueSource *source)
{
    m_source.store(source);
}

QString CustomMathAlgorithm::formula() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_formula;
}

void CustomMathAlgorithm::setFormula(const QString &formula)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_formula = formula;
    // Clearing the flag is enough: the next evaluation sees it under the same lock and recompiles.
    m_compiled = false;
}

QString CustomMathAlgorithm::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

double CustomMathAlgorithm::fail(const QString &error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Comparing with the last message keeps a formula that fails every block from logging every
    // block; a success clears m_lastError, so a failure that comes back is logged again.
    if (error != m_lastError) {
        m_lastError = error;
        // The formula came from outside and may be long: only its beginning is quoted.
        constexpr qsizetype quoted = 80;
        const QString formula = m_formula.size() > quoted
            ? m_formula.left(quoted) + QStringLiteral("...")
            : m_formula;
        qCWarning(lcSignal).nospace().noquote() << "Formula algorithm \"" << m_name.left(quoted)
                                                << "\" (" << formula << ") gives NaN: " << error;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

namespace {

// Whether the map's names are the list's, in the map's order.
bool sameNames(const QMap<QString, double> &values, const QStringList &names)
{
    // QMap keys come in ascending order, so a position-by-position comparison matches
    // m_compiledNames, which was itself taken from such a map's keys().
    if (values.size() != names.size())
        return false;
    auto name = names.cbegin();
    for (auto key = values.keyBegin(); key != values.keyEnd(); ++key, ++name) {
        if (*key != *name)
            return false;
    }
    return true;
}

} // namespace

double CustomMathAlgorithm::internalProcessSpectrum(
    const QList<QList<float>> &spectra, float frequencyStep)
{
    Q_UNUSED(spectra)
    Q_UNUSED(frequencyStep)
    const AlgorithmValueSource *source = m_source.load();
    if (!source)
        return 0.0;
    QMap<QString, double> values = source->algorithmValues();

    // Copies (shared, not deep) so that the script engine runs without this algorithm's lock.
    QString formula;
    FormulaText::Function function;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Done under the lock because m_previousValue is written by the store below. It also puts
        // the algorithm's own name among the compiled names. A value the source already holds
        // under this name is replaced.
        values.insert(m_name, m_previousValue);
        if (!m_compiled || !sameNames(values, m_compiledNames)) {
            m_compiledNames = values.keys();
            m_function = FormulaText::compile(m_formula, m_compiledNames);
            m_compiled = true;
        }
        formula = m_formula;
        function = m_function;
    }
    if (!function.ok())
        return fail(function.error);

    FormulaEngine::Result result;
    if (function.needsText) {
        const FormulaText::Program program = FormulaText::substitute(formula, values);
        if (!program.ok())
            return fail(program.error);
        result = FormulaEngine::shared().evaluate(program.text);
    } else {
        QVarLengthArray<double, 16> arguments;
        for (const QString &name : std::as_const(function.parameters))
            arguments.append(values.value(name));
        result = FormulaEngine::shared().call(
            function.source, std::span<const double>(arguments.constData(), arguments.size()));
    }
    if (!result.ok())
        return fail(result.error);

    const double low = minimum();
    const double high = maximum();
    // With minimum 0 and maximum 100, a result of 130 becomes 100; with the defaults 0 and -1,
    // high is not above low and the result passes unchanged.
    const double value = high > low ? limit(result.value, low, high) : result.value;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError.clear();
        if (std::isfinite(value))
            m_previousValue = value;
    }
    return value;
}
