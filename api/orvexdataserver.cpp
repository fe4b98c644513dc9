/*
 * Builds the program's API server on HTWSServer. The constructor sets the reference template,
 * creates the category tree, registers the commands and then regenerates the command reference.
 * Each command gets the shared ApiContext, the server as its parent, and its category. After
 * registration the server finds the controloptions command once by name. sendControlOptions then
 * runs that command on its own and pushes the reply to all WebSocket clients.
 */
#include "api/orvexdataserver.h"

#include "api/annotationcommands.h"
#include "api/apimessage.h"
#include "api/devicecommands.h"
#include "api/filtercommands.h"
#include "api/gamemanage.h"
#include "api/help.h"
#include "api/indexcommands.h"
#include "api/mentalstatecommands.h"
#include "api/misccommands.h"
#include "api/recordfilecommands.h"
#include "api/recordingcommands.h"
#include "api/samplecommands.h"
#include "api/settingscommands.h"
#include "api/spectrumcommands.h"
#include "api/storagecommands.h"
#include "api/usermanage.h"
#include "api/version.h"

#include <QJsonDocument>
#include <QWebSocket>

OrvexDataServer::OrvexDataServer(int httpPort, const QString &webFolder, ApiContext *context,
    QObject *parent, int webSocketPort, const QHostAddress &address)
    : HTWSServer(httpPort, webSocketPort, webFolder, QStringLiteral("OV"), parent, address)
    , m_context(context)
{
    referenceTemplate = QStringLiteral(":/API/OrvexProAPI.proto.html");
    // m_categories keeps the whole tree. The base class's categories gets only its top level.
    m_categories = ApiCategories::create(this);
    categories = m_categories.topLevel();
    registerCommands();
    // help comes from the base class and is placed in the miscellaneous category once the commands
    // exist.
    help->setCategory(m_categories.miscellaneous);
    // Runs last so the reference is built from the full command list and the template set above.
    updateCommandReference();
}

void OrvexDataServer::registerCommands()
{
    const ApiCategories &c = m_categories;
    // Commands are appended in the order written here, each parented to the server.
    auto add = [this](HTWSCommand *command) { commands.append(command); };
    add(new Meditation(m_context, this, c.meditation));
    add(new MeditationHistory(m_context, this, c.meditation));
    add(new Concentration(m_context, this, c.concentration));
    add(new ConcentrationHistory(m_context, this, c.concentration));
    add(new BCI(m_context, this, c.shorthand));
    add(new BCIs(m_context, this, c.shorthand));
    add(new EnableDataGrabMode(m_context, this, c.storage));
    add(new DisableDataGrabMode(m_context, this, c.storage));
    add(new SetDataStorageTime(m_context, this, c.storage));
    add(new GetDataStorageTime(m_context, this, c.storage));
    add(new GetFilters(m_context, this, c.filters));
    add(new SetFilters(m_context, this, c.filters));
    add(new SetLPF(m_context, this, c.filters));
    add(new SetBSF(m_context, this, c.filters));
    add(new SetHPF(m_context, this, c.filters));
    add(new FilteredData(m_context, this, c.dataSamples));
    add(new GrabFilteredData(m_context, this, c.dataSamples));
    add(new RawData(m_context, this, c.dataSamples));
    add(new GrabRawData(m_context, this, c.dataSamples));
    add(new AddEDFAnnotation(m_context, this, c.dataSamples));
    add(new Rhythms(m_context, this, c.rhythms));
    add(new RhythmsHistory(m_context, this, c.rhythms));
    add(new LastSpectrum(m_context, this, c.spectrum));
    add(new GrabSpectrum(m_context, this, c.spectrum));
    add(new GetSpectrum(m_context, this, c.spectrum));
    add(new StartRecord(m_context, this, c.recording));
    add(new StopRecord(m_context, this, c.recording));
    add(new PauseRecord(m_context, this, c.recording));
    add(new ContinueRecord(m_context, this, c.recording));
    add(new AddFileToRecord(m_context, this, c.recording));
    add(new GetUserRecords(m_context, this, c.recording));
    add(new Records(m_context, this, c.recording));
    add(new ExistingFiles(m_context, this, c.recording));
    add(new StartSearch(m_context, this, c.device));
    add(new StopSearch(m_context, this, c.device));
    add(new ListDevices(m_context, this, c.device));
    add(new DeviceCount(m_context, this, c.device));
    add(new GetDeviceInfo(m_context, this, c.device));
    add(new StartDevice(m_context, this, c.device));
    add(new CurrentDeviceInfo(m_context, this, c.device));
    add(new CurrentDevicesInfo(m_context, this, c.device));
    add(new MakeFavorite(m_context, this, c.device));
    add(new GetFavoriteDeviceName(m_context, this, c.device));
    add(new SetMontage(m_context, this, c.device));
    commands.append(new Version(m_context, this, c.miscellaneous));
    add(new ControlOptions(m_context, this, c.miscellaneous));
    add(new Close(m_context, this, c.miscellaneous));
    add(new AddLogItem(m_context, this, c.miscellaneous));
    add(new ScreenInfo(m_context, this, c.miscellaneous));
    add(new GetAllSettings(m_context, this, c.miscellaneous));
    add(new GetSettings(m_context, this, c.miscellaneous));
    add(new SetSettings(m_context, this, c.miscellaneous));
    add(new MentalStateStatus(m_context, this, c.mentalStates));
    add(new RecordMentalState(m_context, this, c.mentalStates));
    add(new EraseMentalState(m_context, this, c.mentalStates));
    add(new StartMentalStateRecognition(m_context, this, c.mentalStates));
    add(new StopMentalStateRecognition(m_context, this, c.mentalStates));
    add(new GetMentalStateFile(m_context, this, c.mentalStates));
    // Accounts and game installs act for the user of this computer: other hosts of the
    // network do not reach them.
    auto *users = new UserManage(m_context, this, c.miscellaneous);
    // UserManage and GameManage are the only commands here limited to local clients. GameManage
    // also gets the web folder.
    users->setLocalClientsOnly(true);
    add(users);
    auto *games = new GameManage(webFolder, m_context, this, c.miscellaneous);
    games->setLocalClientsOnly(true);
    add(games);
    add(new OpenLink(m_context, this, c.miscellaneous));
    // Found by name after everything is registered. If no command is named controloptions, the
    // pointer stays null and sendControlOptions does nothing.
    for (HTWSCommand *command : std::as_const(commands))
        if (command->name() == QLatin1String("controloptions"))
            controlOptionsCommand = command;
}

void OrvexDataServer::sendControlOptions()
{
    // Nothing is built when no client is connected.
    if (clients.isEmpty() || !controlOptionsCommand)
        return;
    QJsonObject reply;
    // Built like an ordinary WebSocket reply: the lowercased command name, the handler's result
    // flag and a reply time, with no arguments passed.
    reply.insert(QStringLiteral("command"), controlOptionsCommand->name().toLower());
    QMap<QString, QString> noArgs;
    const bool ok = controlOptionsCommand->processCommand(Referrer::WEB_SOCKET, reply, noArgs);
    reply.insert(QStringLiteral("result"), ok);
    reply.insert(QStringLiteral("time"), ApiMessage::replyTime());
    // Serialized once as compact JSON, and the same text goes to every client.
    const QString text = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    // In turn with each client's replies: never inside a reply still leaving in pieces.
    const auto recipients = clients;
    // Iterating a copy keeps the loop steady if the client list changes while sending.
    for (QWebSocket *socket : recipients)
        sendText(socket, text);
}
