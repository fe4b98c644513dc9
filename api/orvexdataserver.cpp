#include "api/orvexdataserver.h"

#include "api/apimessage.h"
#include "api/help.h"
#include "api/unavailablecommand.h"
#include "api/version.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QWebSocket>

namespace {

constexpr int kNoNode = -1; // a command that acts on no node

// One registered command whose handler lands later: its class name, node flags, secrecy and
// English description (translated in the context of its class).
struct PendingEntry
{
    const char *className;
    int nodeFlags;
    bool secret;
    const char *description;
};

} // namespace

OrvexDataServer::OrvexDataServer(int httpPort, const QString &webFolder, ApiContext *context,
    QObject *parent, int webSocketPort, const QHostAddress &address)
    : HTWSServer(httpPort, webSocketPort, webFolder, QStringLiteral("OV"), parent, address)
    , m_context(context)
{
    referenceTemplate = QStringLiteral(":/API/OrvexProAPI.proto.html");
    m_categories = ApiCategories::create(this);
    categories = m_categories.topLevel();
    registerCommands();
    help->setCategory(m_categories.miscellaneous);
    updateCommandReference();
}

void OrvexDataServer::registerCommands()
{
    const ApiCategories &c = m_categories;
    auto pending = [this](HTWSCommandCategory *category, std::initializer_list<PendingEntry> list) {
        for (const PendingEntry &entry : list) {
            const QString description = entry.description
                ? QCoreApplication::translate(entry.className, entry.description)
                : QString();
            commands.append(new UnavailableCommand(QString::fromLatin1(entry.className),
                description, entry.nodeFlags, entry.secret, m_context, this, category));
        }
    };
    pending(c.meditation,
        {{"Meditation", 1, false,
             "Get current 'meditation' percentage ('-1' if the device is unavailable)"},
            {"MeditationHistory", 3, false,
                "Get timestamped list of 'meditation' percentages  (if the device is on and "
                "metering started and 'DataGrabMode' is enabled)"}});
    pending(c.concentration,
        {{"Concentration", 1, false,
             "Get current 'concentration' percentage  ('-1' if the device is unavailable)"},
            {"ConcentrationHistory", 3, false,
                "Get timestamped list of 'concentration' percentages  (if the device is on and "
                "metering started and 'DataGrabMode' is enabled)"}});
    pending(c.shorthand,
        {{"BCI", 1, false,
             "Get all available control values, by default the 'meditation' and "
             "'concentration' values"},
            {"BCIs", kNoNode, false,
                "Get all available control values, by default the 'meditation' and "
                "'concentration' values for all nodes"}});
    pending(c.storage,
        {{"EnableDataGrabMode", 0, false, "Enables grab mode"},
            {"DisableDataGrabMode", 0, false, "Disables grab mode"},
            {"SetDataStorageTime", kNoNode, false,
                "Sets storage time (seconds) for data (including the data for 'DataGrabMode')"},
            {"GetDataStorageTime", kNoNode, false,
                "Current storage time (seconds) for data (including the data for "
                "'DataGrabMode')"}});
    pending(c.filters,
        {{"GetFilters", 0, false, "Returns filters values"},
            {"SetFilters", kNoNode, false, "Sets filter settings"},
            {"SetLPF", 0, false, "Low-pass filter"}, {"SetBSF", 0, false, "Band-stop filter"},
            {"SetHPF", 0, false, "High-pass filter"}});
    pending(c.dataSamples,
        {{"FilteredData", 1, false,
             "Get channel-wise filtered samples (not more than 'StorageTime' ago) (if the device "
             "is on)"},
            {"GrabFilteredData", 1, false,
                "Grab (clear queue) channel-wise filtered samples (not more than 'StorageTime' "
                "ago) (if the device is on and 'DataGrabMode' is enabled)"},
            {"RawData", 1, false,
                "Get channel-wise unfiltered device samples (not more than 'StorageTime' ago) (if "
                "the device is on)"},
            {"GrabRawData", 1, false,
                "Grab (clear queue) channel-wise unfiltered device samples (not more than "
                "'StorageTime' ago) (if the device is on and 'DataGrabMode' is enabled)"},
            {"AddEDFAnnotation", 1, false, "Adding annotation to EDF"}});
    pending(c.rhythms,
        {{"Rhythms", 1, false,
             "Get last 'alpha', 'beta', 'delta', 'gamma', 'theta' and 't' for timestamp for every "
             "device channel (if the device is on and metering started)"},
            {"RhythmsHistory", 3, false,
                "Get timestamped list of 'alpha', 'beta', 'delta', 'gamma', 'theta' and 't' for "
                "timestamp for every device channel (if the device is on and metering started and "
                "'DataGrabMode' is enabled)"}});
    pending(c.spectrum,
        {{"LastSpectrum", 1, false, "Returns last calculated spectrum in uV"},
            {"GrabSpectrum", 1, false,
                "Returns spectrum history and clears the buffer. The buffer contains data not "
                "older than 'StorageTime' seconds."},
            {"GetSpectrum", 1, false,
                "Returns spectrum history not older than 'StorageTime' seconds."}});
    pending(c.recording,
        {{"StartRecord", 1, false, "Starts data recording"}, {"StopRecord", 1, false, nullptr},
            {"PauseRecord", 1, false, nullptr}, {"ContinueRecord", 1, false, nullptr},
            {"AddFileToRecord", 1, false, nullptr},
            {"GetUserRecords", kNoNode, false, "Returns user's records"},
            {"Records", kNoNode, false, "Returns records"},
            {"ExistingFiles", kNoNode, true, nullptr}});
    pending(c.device,
        {{"StartSearch", 0, false, "starts device searching procedure"},
            {"StopSearch", 0, false, "Stops device searching procedure"},
            {"ListDevices", 0, false, "Get a list of available devices."},
            {"DeviceCount", 0, false, "Returns the amount of found devices during search"},
            {"GetDeviceInfo", 0, false, "Get device information about a single device"},
            {"StartDevice", 0, false,
                "Starts device by serial number (use 'startDevice?SN=XXXX') or by index from "
                "'listdevices' command (use 'startDevice?index=X')"},
            {"CurrentDeviceInfo", 0, false,
                "Information about current device, e.g. current sampling rate (frequency), "
                "channel names and signal quality"},
            {"CurrentDevicesInfo", kNoNode, false,
                "Information about all current devices, e.g. current sampling rate (frequency), "
                "channel names and signal quality"},
            {"MakeFavorite", kNoNode, false, "Makes selected device favorite"},
            {"GetFavoriteDeviceName", kNoNode, false, "Returns favorite device name"},
            {"SetMontage", 1, false, nullptr}});
    commands.append(new Version(m_context, this, c.miscellaneous));
    pending(c.miscellaneous,
        {{"ControlOptions", kNoNode, false,
             "Provides information about all proportional and discrete controls available. These "
             "values can be fetched by the 'bci' command"},
            {"Close", kNoNode, false, "Closes the applcation"},
            {"AddLogItem", 1, false, "Log the text"}, {"ScreenInfo", kNoNode, false, nullptr},
            {"GetAllSettings", kNoNode, false, "Get all the settings"},
            {"GetSettings", kNoNode, false, "Returns settings for a key"},
            {"SetSettings", kNoNode, false, "Sets the setting value by key"}});
    pending(c.mentalStates,
        {{"MentalStateStatus", 1, false, "Mental state recognition status"},
            {"RecordMentalState", 1, false,
                "Starts recording a mental state file (10 seconds by default). Stops recognition "
                "if need be."},
            {"EraseMentalState", 1, false, "Erases a recorded mental state file"},
            {"StartMentalStateRecognition", 1, false,
                "Starts mental state recognition training process"},
            {"StopMentalStateRecognition", 1, false, "Stops recognition"},
            {"GetMentalStateFile", 0, false,
                "Returns a mental state file as is (HTTP only) or encoded in base64 (for "
                "WebSockets or if argument 'base64=true' is provided)"}});
    pending(c.miscellaneous,
        {{"UserManage", kNoNode, true, nullptr}, {"GameManage", kNoNode, true, nullptr},
            {"OpenLink", kNoNode, true, "Opens link"}});
    for (HTWSCommand *command : std::as_const(commands))
        if (command->name() == QLatin1String("controloptions"))
            controlOptionsCommand = command;
}

void OrvexDataServer::sendControlOptions()
{
    if (clients.isEmpty() || !controlOptionsCommand)
        return;
    QJsonObject reply;
    reply.insert(QStringLiteral("command"), controlOptionsCommand->name().toLower());
    QMap<QString, QString> noArgs;
    const bool ok = controlOptionsCommand->processCommand(Referrer::WEB_SOCKET, reply, noArgs);
    reply.insert(QStringLiteral("result"), ok);
    reply.insert(QStringLiteral("time"), ApiMessage::replyTime());
    const QString text = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    for (QWebSocket *socket : std::as_const(clients))
        socket->sendTextMessage(text);
}
