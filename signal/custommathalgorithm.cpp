#include "signal/custommathalgorithm.h"

#include "signal/formulaengine.h"
#include "signal/formulatext.h"
#include "signal/signallog.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

CustomMathAlgorithm::CustomMathAlgorithm(QObject *parent)
    : CustomBCIAlgorithm(parent)
{ }

CustomMathAlgorithm::~CustomMathAlgorithm() = default;

CustomMathAlgorithm *CustomMathAlgorithm::fromJsonString(const QString &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    if (!document.isObject())
        return nullptr;
    const QJsonObject json = document.object();
    if (json.value(QLatin1String("type"))
            .toString()
            .compare(QLatin1String("Math"), Qt::CaseInsensitive)
        != 0)
        return nullptr;
    const QString name = json.value(QLatin1String("name")).toString();
    const QString color = json.value(QLatin1String("color")).toString();
    const QString formula = json.value(QLatin1String("func")).toString();
    if (name.isEmpty() || color.isEmpty() || formula.isEmpty())
        return nullptr;

    auto *algorithm = new CustomMathAlgorithm;
    algorithm->m_name = name;
    algorithm->m_color = color;
    algorithm->m_formula = formula;
    // "hidden": false asks for a visible algorithm; every other value hides it.
    if (json.contains(QLatin1String("hidden"))
        && json.value(QLatin1String("hidden")) != QJsonValue(false))
        algorithm->setVisibleToControl(false);
    return algorithm;
}

void CustomMathAlgorithm::setValueSource(const AlgorithmValueSource *source)
{
    m_source.store(source);
}

QString CustomMathAlgorithm::lastError() const
{
    QMutexLocker lock(&m_errorMutex);
    return m_lastError;
}

double CustomMathAlgorithm::fail(const QString &error)
{
    QMutexLocker lock(&m_errorMutex);
    if (error != m_lastError) {
        m_lastError = error;
        qCWarning(lcSignal).nospace().noquote()
            << "Formula algorithm \"" << m_name << "\" (" << m_formula << ") gives NaN: " << error;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

double CustomMathAlgorithm::internalProcessSpectrum(
    const QList<QList<float>> &spectra, float frequencyStep)
{
    Q_UNUSED(spectra)
    Q_UNUSED(frequencyStep)
    const AlgorithmValueSource *source = m_source.load();
    if (!source)
        return 0.0;

    const FormulaText::Program program
        = FormulaText::substitute(m_formula, source->algorithmValues());
    if (!program.ok())
        return fail(program.error);
    const FormulaEngine::Result result = FormulaEngine::shared().evaluate(program.text);
    if (!result.ok())
        return fail(result.error);

    {
        QMutexLocker lock(&m_errorMutex);
        m_lastError.clear();
    }
    double value = result.value;
    const double low = minimum();
    const double high = maximum();
    if (high > low) {
        if (value < low)
            value = low;
        else if (value > high)
            value = high;
    }
    return value;
}
