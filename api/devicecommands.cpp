/*
 * Commands that search for devices, list and describe them, start one chosen by index or serial
 * text, report each node's device and recording state, keep a favorite device name and set channel
 * names. Commands with processNodeCommand receive the node's CortexCore. CurrentDevicesInfo,
 * MakeFavorite and GetFavoriteDeviceName override processCommand and work through the context.
 * selectFoundDevice is shared by GetDeviceInfo and StartDevice, and writeNodeState by
 * CurrentDeviceInfo and CurrentDevicesInfo. Stopping a search and starting a device run on the
 * core's thread, so those commands report success before that work finishes.
 */
#include "api/devicecommands.h"

#include "api/apicontext.h"
#include "api/argumentreader.h"
#include "engine/cortexcore.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace {

// Translated texts for StartDevice's argument descriptions, looked up under the "StartDevice"
// translation context.
QString snText()
{
    return QCoreApplication::translate("StartDevice", "Serial number of Orvex device");
}

QString indexText()
{
    return QCoreApplication::translate(
        "StartDevice", "Index of Orvex device (from 'listDevices' command)");
}

} // namespace

StartSearch::StartSearch(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString StartSearch::getDescription()
{
    return tr("starts device searching procedure");
}

bool StartSearch::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &, QMap<QString, QString> &)
{
    // nodeIndexOf gives -1 when the context lists this core under no node; the search itself is
    // left to the context.
    context()->startDeviceSearch(nodeIndexOf(core));
    return true;
}

StopSearch::StopSearch(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString StopSearch::getDescription()
{
    return tr("Stops device searching procedure");
}

bool StopSearch::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &, QMap<QString, QString> &)
{
    // Queued behind a search start that may still wait in the node thread's queue.
    QMetaObject::invokeMethod(core, &CortexCore::stopDeviceSearch, Qt::QueuedConnection);
    return true;
}

ListDevices::ListDevices(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString ListDevices::getDescription()
{
    return tr("Get a list of available devices.");
}

QMap<QString, QString> ListDevices::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("devices"), tr("list of available devices")}});
}

bool ListDevices::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    QJsonArray devices;
    // The order of this list is the order that an "id" argument indexes in selectFoundDevice. A
    // client that reads it can start the third entry with id=2, as long as the found list has not
    // changed in between.
    for (const DeviceInfo &info : core->getFoundDevices())
        devices.append(info.toJson());
    result.insert(QStringLiteral("devices"), devices);
    return true;
}

DeviceCount::DeviceCount(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString DeviceCount::getDescription()
{
    return tr("Returns the amount of found devices during search");
}

QMap<QString, QString> DeviceCount::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("deviceCount"), tr("number of devices")}});
}

bool DeviceCount::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    result.insert(QStringLiteral("deviceCount"), core->getDeviceCount());
    return true;
}

// Picks one device from the core's found list by the "id" or "sn" argument and writes it to
// selected. It returns false on any failure, and each failure it detects itself puts an "error"
// text into result. negativeIdIsFirst decides whether a negative id means the first device or is
// an error.
bool selectFoundDevice(CortexCore *core, QMap<QString, QString> &args, QJsonObject &result,
    bool negativeIdIsFirst, DeviceInfo &selected)
{
    QString found;
    // found names which of the two arguments was given. An empty found means neither was, and the
    // reply is left as the helper made it.
    const QVariant value = HTWSCommand::getAnyArgumentOrErrorIfNeeded(
        {QStringLiteral("id"), QStringLiteral("sn")}, found, result, args);
    if (found.isEmpty())
        return false;
    const QList<DeviceInfo> devices = core->getFoundDevices();
    if (devices.isEmpty()) {
        result.insert(
            QStringLiteral("error"), QStringLiteral("There are no devices to choose from"));
        return false;
    }
    const QString text = value.toString();
    if (found == QLatin1String("id")) {
        int index = text.toInt(); // not a number: 0
        // With three devices, id=-2 selects device 0 when negativeIdIsFirst is true and fails
        // otherwise; id=3 is out of range either way.
        if (index < 0) {
            if (!negativeIdIsFirst) {
                result.insert(
                    QStringLiteral("error"), QStringLiteral("Index must be greater than zero"));
                return false;
            }
            index = 0;
        }
        if (index >= devices.size()) {
            result.insert(QStringLiteral("error"), QStringLiteral("Index is out of range"));
            return false;
        }
        selected = devices.at(index);
        return true;
    }
    // A serial text needs at least 2 characters before it is matched.
    if (text.size() < 2) {
        result.insert(
            QStringLiteral("error"), QStringLiteral("Provided serial number is too short"));
        return false;
    }
    // The first device in list order whose name contains the text, ignoring case, wins. For
    // example, "a1" picks "XA12" when it comes before "ZA15", although both contain it.
    for (const DeviceInfo &info : devices)
        if (info.name.contains(text, Qt::CaseInsensitive)) {
            selected = info;
            return true;
        }
    result.insert(QStringLiteral("error"),
        QStringLiteral("Device with serial number '%1' not found").arg(text));
    return false;
}

GetDeviceInfo::GetDeviceInfo(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString GetDeviceInfo::getDescription()
{
    return tr("Get device information about a single device");
}

QMap<QString, QString> GetDeviceInfo::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("SN"), tr("Serial number of Orvex device")},
        {QStringLiteral("index"), tr("Index of Orvex device (from 'listDevices' command)")}});
}

QMap<QString, QString> GetDeviceInfo::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("info"), tr("device information")}});
}

bool GetDeviceInfo::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    DeviceInfo selected;
    // false: a negative id is an error here, unlike in StartDevice.
    if (!selectFoundDevice(core, args, result, false, selected))
        return false;
    result.insert(QStringLiteral("info"), selected.toJson());
    return true;
}

StartDevice::StartDevice(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString StartDevice::getDescription()
{
    return tr("Starts device by serial number (use 'startDevice?SN=XXXX') or by index from "
              "'listdevices' command (use 'startDevice?index=X')");
}

QMap<QString, QString> StartDevice::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("SN"), snText()}, {QStringLiteral("index"), indexText()},
        {QStringLiteral("channels"),
            tr("[Optional] Number of channels (less channels - higher data frequency)")}});
}

bool StartDevice::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    DeviceInfo selected;
    // true: a negative id starts the first found device.
    if (!selectFoundDevice(core, args, result, true, selected))
        return false;
    bool ok = false;
    // A missing or non-numeric channels argument gives mode -1, which is passed on as is; "8"
    // gives 8.
    int mode = args.value(QStringLiteral("channels")).toInt(&ok, 10);
    if (!ok)
        mode = -1;
    // The engine lives on its node thread: the start runs there, after whatever the node
    // thread was asked to do before.
    QMetaObject::invokeMethod(
        core, [core, selected, mode] { core->startDevice(selected, {}, mode); },
        Qt::AutoConnection);
    // The command succeeds once the start is handed to the core; startDevice's own outcome does
    // not reach the reply.
    return true;
}

// Writes one node's live state into state. CurrentDeviceInfo writes it into the reply itself, and
// CurrentDevicesInfo into one array entry per node.
void writeNodeState(CortexCore *core, QJsonObject &state)
{
    state.insert(QStringLiteral("searching"), core->isSearchingDevices());
    state.insert(QStringLiteral("currentChannels"), int(core->getCurrentMontage().size()));
    state.insert(QStringLiteral("currentFrequency"), double(core->getCurrentDeviceFrequency()));
    state.insert(QStringLiteral("currentChannelsNames"),
        QJsonArray::fromStringList(core->getCurrentMontageChannelNames()));
    QJsonArray quality;
    for (int value : core->getSignalQuality())
        quality.append(value);
    state.insert(QStringLiteral("quality"), quality);
    float lpf = 0, hpf = 0, bsf = 0, bsf2 = 0;
    core->getFilters(lpf, hpf, bsf, bsf2);
    state.insert(QStringLiteral("LPF"), double(lpf));
    state.insert(QStringLiteral("HPF"), double(hpf));
    state.insert(QStringLiteral("BSF"), double(bsf));
    // The BSF2 key is left out while the second band-stop value is zero or less.
    if (bsf2 > 0)
        state.insert(QStringLiteral("BSF2"), double(bsf2));
    const bool recording = core->isRecording();
    state.insert(QStringLiteral("isRecording"), recording);
    // recordDuration appears only while recording.
    if (recording)
        state.insert(QStringLiteral("recordDuration"), double(core->currentRecordDuration()));
    // Why the last recording did not start or had to stop (a full or failing disk), or why the
    // open one waits (a disk that hangs).
    const QString stall = recording ? core->recordingStall() : QString();
    if (!stall.isEmpty())
        state.insert(QStringLiteral("recordStalled"), true);
    // A stall outranks the last error. While recording with a stall text, recordError carries the
    // stall and recordStalled is true. Without a stall, recordError is lastRecordError, and the
    // key is left out when that text is empty.
    const QString recordError = stall.isEmpty() ? core->lastRecordError() : stall;
    if (!recordError.isEmpty())
        state.insert(QStringLiteral("recordError"), recordError);
    QJsonObject device = core->currentDeviceInfo().toJson();
    // The device object is sent without its channelModes member.
    device.remove(QStringLiteral("channelModes"));
    state.insert(QStringLiteral("device"), device);
}

CurrentDeviceInfo::CurrentDeviceInfo(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString CurrentDeviceInfo::getDescription()
{
    return tr("Information about current device, e.g. current sampling rate (frequency), channel "
              "names and signal quality");
}

QMap<QString, QString> CurrentDeviceInfo::getReturnsDescriptions()
{
    return createArgs(
        {{QStringLiteral("searching"), tr("is the application currently searching for devices")},
            {QStringLiteral("currentChannels"), tr("number of channels")},
            {QStringLiteral("currentFrequency"), tr("current device frequency")},
            {QStringLiteral("currentChannelsNames"), tr("list of channels names")},
            {QStringLiteral("quality"),
                tr("per channel quality array in percents, where <20 - bad signal, <90 - average "
                   "quality, >90 - good (acceptable) signal")},
            {QStringLiteral("LPF"), tr("low-pass filter (LPF) value (Hz)")},
            {QStringLiteral("HPF"), tr("high-pass filter (HPF) value (Hz)")},
            {QStringLiteral("BSF"), tr("band-stop filter (BSF) value")},
            {QStringLiteral("BSF2"), tr("secondary BSF value (Hz)")},
            {QStringLiteral("isRecording"), tr("shows if recording is in progress")},
            {QStringLiteral("recordDuration"), tr("duration of the current record")},
            {QStringLiteral("recordError"),
                tr("why the last record could not start or had to stop, when it did, or why "
                   "the current record waits for its disk")},
            {QStringLiteral("recordStalled"),
                tr("true while the current record waits for a disk that has not completed a "
                   "write for a few seconds")},
            {QStringLiteral("device"), tr("device information")}});
}

bool CurrentDeviceInfo::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    writeNodeState(core, result);
    // The state is written whatever the result, so a client sees the search and filter state even
    // when the command fails because no device has started.
    return core->isDeviceStarted();
}

QString CurrentDevicesInfo::getDescription()
{
    return tr("Information about all current devices, e.g. current sampling rate (frequency), "
              "channel names and signal quality");
}

QMap<QString, QString> CurrentDevicesInfo::getReturnsDescriptions()
{
    return createArgs(
        {{QStringLiteral("devices"), tr("is the application currently searching for devices")}});
}

bool CurrentDevicesInfo::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    QJsonArray devices;
    // Without a context the array is empty. Nodes without a core are skipped, so the "node"
    // numbers in the entries can have gaps and are not array indexes.
    const int nodes = context() ? context()->nodeCount() : 0;
    for (int node = 0; node < nodes; ++node) {
        CortexCore *core = context()->core(node);
        if (!core)
            continue;
        QJsonObject entry {{QStringLiteral("node"), node}};
        writeNodeState(core, entry);
        devices.append(entry);
    }
    result.insert(QStringLiteral("devices"), devices);
    return true;
}

QString MakeFavorite::getDescription()
{
    return tr("Makes selected device favorite");
}

QMap<QString, QString> MakeFavorite::getArgumentDescriptions()
{
    return createArgs(
        {{QStringLiteral("value"), tr("name of the device you want to make favorite")}});
}

bool MakeFavorite::processCommand(
    Referrer referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    const QVariant value
        = ArgumentReader {args, this, referrer}.getArgumentOrError(QStringLiteral("value"), result);
    // An invalid value from the reader ends the command with failure.
    if (!value.isValid())
        return false;
    const QString name = value.toString();
    // "Dev" (3 characters) is refused and "Dev1" accepted; the length is counted in QString's
    // UTF-16 units.
    if (name.size() < 4) {
        result.insert(
            QStringLiteral("error"), tr("Please provide a string of minimum 4 letters long"));
        return false;
    }
    // Without a context the name is not stored, yet the command still succeeds.
    if (context())
        context()->setFavoriteDevice(name);
    return true;
}

QString GetFavoriteDeviceName::getDescription()
{
    return tr("Returns favorite device name");
}

QMap<QString, QString> GetFavoriteDeviceName::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("device"), tr("favorite device name")}});
}

bool GetFavoriteDeviceName::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    // The name is empty when there is no context.
    result.insert(QStringLiteral("device"), context() ? context()->favoriteDevice() : QString());
    return true;
}

SetMontage::SetMontage(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QMap<QString, QString> SetMontage::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("channelnames"), tr("Array of channels names")}});
}

bool SetMontage::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    // A montage change is refused while recording, with an error text.
    if (core->isRecording()) {
        result.insert(QStringLiteral("error"), tr("Cannot change montage while recording is on"));
        return false;
    }
    const auto it = args.constFind(QStringLiteral("channelnames"));
    // A missing channelnames argument fails without an error text.
    if (it == args.cend())
        return false;
    // Splits on commas as given: "Fp1,Fp2" gives two names and "a,,b" three, the middle one empty.
    // The command's success is setMontageChannelNames's result.
    return core->setMontageChannelNames(it.value().split(QLatin1Char(',')));
}
