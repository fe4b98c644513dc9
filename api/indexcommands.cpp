/*
 * Answers the API's index commands from a node's engine: single meditation or concentration
 * values, their sample histories, and the shorthand combining both with visible user algorithms
 * and the recognised state. The single-node commands get their engine from
 * BaseCortexCoreNodeCommand and write into result; the history commands share one JSON shape and
 * differ only in which index they ask the engine for. BCI and BCIs both go through writeBciValues,
 * so one node's entry looks the same in each.
 */
#include "api/indexcommands.h"

#include "api/apicontext.h"
#include "engine/cortexcore.h"
#include "signal/custombcialgorithm.h"

#include <cmath>

namespace {

// Rounds toward minus infinity at two decimals, so 12.345 gives floor(1234.5) = 1234 and then
// 12.34, while -1.234 gives floor(-123.4) = -124 and then -1.24.
double flooredToHundredths(double value)
{
    // Within the 32-bit range the product passes through qint32 unchanged, since floor already
    // made it whole; outside that range, finite values skip the cast and are divided directly, and
    // NaN or infinity become 0.
    const double hundredfold = std::floor(value * 100.0);
    // Outside the 32-bit range (or not a number) the value cannot be a share or a score.
    if (!std::isfinite(hundredfold) || hundredfold > 2147483647.0 || hundredfold < -2147483648.0)
        return std::isfinite(hundredfold) ? hundredfold / 100.0 : 0.0;
    return double(qint32(hundredfold)) / 100.0;
}

} // namespace

void writeBciValues(CortexCore *core, int mentalState, QJsonObject &object)
{
    // The mental state is written exactly as the caller passed it.
    object.insert(QStringLiteral("mental_state"), mentalState);
    // Both indices are cut to whole numbers here with int(), unlike the Meditation and
    // Concentration commands, which write the same results as doubles.
    object.insert(QStringLiteral("meditation"),
        int(core->getLastMetaIndexResult(CortexCore::Meditation).result));
    object.insert(QStringLiteral("concentration"),
        int(core->getLastMetaIndexResult(CortexCore::Concentration).result));
    // The values are read once before the loop, and each algorithm is matched to its value by
    // name.
    const QMap<QString, double> values = core->algorithmValues();
    for (CustomBCIAlgorithm *algorithm : core->getCustomAlgoritms()) {
        // Only algorithms that are visible to control and have an entry in the value map are
        // written; any others add no key.
        if (!algorithm->visibleToControl())
            continue;
        const auto it = values.constFind(algorithm->name());
        if (it != values.cend())
            object.insert(algorithm->name(), flooredToHundredths(it.value()));
    }
}

Meditation::Meditation(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QString Meditation::getDescription()
{
    return tr("Get current 'meditation' percentage ('-1' if the device is unavailable)");
}

QMap<QString, QString> Meditation::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("meditation"), tr("Percent of 'meditation'")}});
}

bool Meditation::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    // Written as a double, so a fractional result is kept.
    result.insert(QStringLiteral("meditation"),
        double(core->getLastMetaIndexResult(CortexCore::Meditation).result));
    return true;
}

Concentration::Concentration(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QString Concentration::getDescription()
{
    return tr("Get current 'concentration' percentage  ('-1' if the device is unavailable)");
}

QMap<QString, QString> Concentration::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("concentration"), tr("Percent of 'concentration'")}});
}

bool Concentration::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    result.insert(QStringLiteral("concentration"),
        double(core->getLastMetaIndexResult(CortexCore::Concentration).result));
    return true;
}

// Both requirement flags go to the base class; this class adds no checks of its own.
BaseMentalHistory::BaseMentalHistory(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice | NeedsDataGrabMode, context, parent, category)
{ }

bool BaseMentalHistory::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    QJsonArray history;
    // The samples come from the subclass by node index rather than from core. An empty list still
    // succeeds and gives "history": [].
    for (const RhythmNormSample &sample : metaIndexHistory(nodeIndexOf(core)))
        history.append(QJsonObject {
            {QStringLiteral("t"), sample.time}, {QStringLiteral("v"), double(sample.result)}});
    result.insert(QStringLiteral("history"), history);
    return true;
}

QString MeditationHistory::getDescription()
{
    return tr("Get timestamped list of 'meditation' percentages  (if the device is on and metering "
              "started and 'DataGrabMode' is enabled)");
}

QList<RhythmNormSample> MeditationHistory::metaIndexHistory(int nodeIndex)
{
    // With no context, or no engine at that index, the list is empty.
    CortexCore *core = context() ? context()->core(nodeIndex) : nullptr;
    return core ? core->grabMetaIndexData(CortexCore::Meditation) : QList<RhythmNormSample>();
}

QString ConcentrationHistory::getDescription()
{
    return tr("Get timestamped list of 'concentration' percentages  (if the device is on and "
              "metering started and 'DataGrabMode' is enabled)");
}

QList<RhythmNormSample> ConcentrationHistory::metaIndexHistory(int nodeIndex)
{
    CortexCore *core = context() ? context()->core(nodeIndex) : nullptr;
    return core ? core->grabMetaIndexData(CortexCore::Concentration) : QList<RhythmNormSample>();
}

BCI::BCI(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QString BCI::getDescription()
{
    return tr("Get all available control values, by default the 'meditation' and 'concentration' "
              "values");
}

QMap<QString, QString> BCI::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("meditation"), QStringLiteral("Percent of 'meditation'")},
        {QStringLiteral("concentration"), QStringLiteral("Percent of 'concentration'")}});
}

bool BCI::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    // The node index is recovered from the engine so the context can supply that node's last
    // recognised state.
    const int node = nodeIndexOf(core);
    writeBciValues(core, context()->lastMentalState(node), result);
    return true;
}

QString BCIs::getDescription()
{
    return tr("Get all available control values, by default the 'meditation' and 'concentration' "
              "values for all nodes");
}

QMap<QString, QString> BCIs::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("results"), tr("Array of BCI results for all nodes")}});
}

bool BCIs::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    QJsonArray results;
    // With no context the loop runs zero times, and the reply carries an empty "results" array.
    const int nodes = context() ? context()->nodeCount() : 0;
    for (int node = 0; node < nodes; ++node) {
        CortexCore *core = context()->core(node);
        // Nodes without an engine are skipped, so an entry's position in the array can differ from
        // its node number; each entry therefore carries its own "node".
        if (!core)
            continue;
        QJsonObject values {{QStringLiteral("node"), node}};
        writeBciValues(core, context()->lastMentalState(node), values);
        results.append(values);
    }
    result.insert(QStringLiteral("results"), results);
    return true;
}
