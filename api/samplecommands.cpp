/*
 * Builds the sample replies of a node from its engine buffers. Each base class runs the shared
 * request path and calls one virtual that picks the buffer: BaseDataCommand reads the engine's
 * getters, and BaseGrabDataCommand first checks data grab mode and then calls the engine's grab
 * methods. Both declare NeedsDevice and put the channel lists under "data" through
 * BulkJson::floatLists.
 */
#include "api/samplecommands.h"

#include "api/bulkjson.h"

#include "engine/cortexcore.h"

BaseDataCommand::BaseDataCommand(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

bool BaseDataCommand::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    result.insert(QStringLiteral("data"), BulkJson::floatLists(channelData(core)));
    return true;
}

BaseGrabDataCommand::BaseGrabDataCommand(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

bool BaseGrabDataCommand::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    // requireGrabMode is a constant true here, so this check always runs; when it reports a
    // problem the command fails before the engine's grab is called, and nothing queued is taken.
    if (requireGrabMode && errorIfNoDataGrabMode(core, result))
        return false;
    // The reply key is "data" for grab and plain reads alike, so a client parses both the same
    // way.
    result.insert(QStringLiteral("data"), BulkJson::floatLists(grabChannelData(core)));
    return true;
}

QString FilteredData::getDescription()
{
    return tr("Get channel-wise filtered samples (not more than 'StorageTime' ago) (if the device "
              "is on)");
}

QList<QList<float>> FilteredData::channelData(CortexCore *core)
{
    return core->getFilteredData();
}

QString RawData::getDescription()
{
    return tr("Get channel-wise unfiltered device samples (not more than 'StorageTime' ago) (if "
              "the device is on)");
}

QList<QList<float>> RawData::channelData(CortexCore *core)
{
    return core->getRawData();
}

QString GrabFilteredData::getDescription()
{
    return tr("Grab (clear queue) channel-wise filtered samples (not more than 'StorageTime' ago) "
              "(if the device is on and 'DataGrabMode' is enabled)");
}

QList<QList<float>> GrabFilteredData::grabChannelData(CortexCore *core)
{
    return core->grabFilteredData();
}

QString GrabRawData::getDescription()
{
    return tr("Grab (clear queue) channel-wise unfiltered device samples (not more than "
              "'StorageTime' ago) (if the device is on and 'DataGrabMode' is enabled)");
}

QList<QList<float>> GrabRawData::grabChannelData(CortexCore *core)
{
    return core->grabOriginalData();
}
