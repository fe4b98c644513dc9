/*
 * Switches each node's data grab mode and sets or reads the storage time of the engines. The two
 * grab-mode commands pass no requirement flags (0), unlike the data commands' NeedsDevice.
 * SetDataStorageTime checks for one whole number in range and applies it to every node, while
 * GetDataStorageTime reports node 0's value alone.
 */
#include "api/storagecommands.h"

#include "api/apicontext.h"
#include "api/argumentreader.h"
#include "engine/cortexcore.h"

namespace {
// Both bounds are inclusive: 1 and 3600 are accepted, 0 and 3601 refused.
constexpr int kMinStorageSeconds = 1;
constexpr int kMaxStorageSeconds = 3600;
} // namespace

EnableDataGrabMode::EnableDataGrabMode(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString EnableDataGrabMode::getDescription()
{
    return tr("Enables grab mode");
}

bool EnableDataGrabMode::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &, QMap<QString, QString> &)
{
    core->enableDataGrabMode(true);
    return true;
}

DisableDataGrabMode::DisableDataGrabMode(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString DisableDataGrabMode::getDescription()
{
    return tr("Disables grab mode");
}

bool DisableDataGrabMode::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &, QMap<QString, QString> &)
{
    core->enableDataGrabMode(false);
    return true;
}

QString SetDataStorageTime::getDescription()
{
    return tr("Sets storage time (seconds) for data (including the data for 'DataGrabMode')");
}

QMap<QString, QString> SetDataStorageTime::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("value"), tr("1-3600 seconds")}});
}

bool SetDataStorageTime::processCommand(
    Referrer referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    const QVariant value
        = ArgumentReader {args, this, referrer}.getArgumentOrError(QStringLiteral("value"), result);
    if (!value.isValid())
        return false;
    // plainNumber gives no value for text it does not accept, and that case is refused by the
    // !number test; "90" gives 90 and passes.
    const std::optional<int> number = ArgumentReader::plainNumber(value.toString());
    const int seconds = number.value_or(0);
    if (!number || seconds < kMinStorageSeconds || seconds > kMaxStorageSeconds) {
        result.insert(QStringLiteral("error"), tr("Provide a number between 1 and 3600 seconds"));
        return false;
    }
    const int nodes = context() ? context()->nodeCount() : 0;
    // Without a context there are zero nodes, and the command succeeds with nothing changed; null
    // cores are skipped.
    for (int node = 0; node < nodes; ++node)
        if (CortexCore *core = context()->core(node))
            core->setStorageTimeSeconds(seconds);
    return true;
}

QString GetDataStorageTime::getDescription()
{
    return tr("Current storage time (seconds) for data (including the data for 'DataGrabMode')");
}

QMap<QString, QString> GetDataStorageTime::getReturnsDescriptions()
{
    return createArgs(
        {{QStringLiteral("storageTime"), QStringLiteral("Amount of storage time in seconds")}});
}

bool GetDataStorageTime::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    CortexCore *core = context() ? context()->core(0) : nullptr;
    // Without a core the reply is 0, which lies outside the settable range of 1 to 3600.
    result.insert(QStringLiteral("storageTime"), core ? core->getStorageTimeSeconds() : 0);
    return true;
}
