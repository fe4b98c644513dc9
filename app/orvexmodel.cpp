#include "app/orvexmodel.h"

#include "api/orvexdataserver.h"
#include "app/accounts/usermanager.h"
#include "app/appglobals.h"
#include "app/applog.h"
#include "app/modelapicontext.h"
#include "app/onlineservice.h"
#include "app/orvexsettings.h"
#include "app/orvexversionchecker.h"
#include "app/recordlabels/recordlabelsmodel.h"
#include "app/recordssync/openrecordings.h"
#include "engine/cortexcore.h"
#include "engine/devices/ble/bledevicediscovery.h"
#include "engine/devices/virtualdevicessettings.h"
#include "foundation/apphelper.h"
#include "foundation/languagecontext.h"
#include "foundation/wktimer.h"
#include "recognition/portal.h"
#include "signal/custombcialgorithm.h"
#include "signal/edfrepair.h"

#include <QBluetoothLocalDevice>
#include <QMetaType>
#include <QThread>
#include <QTimer>

namespace {
OrvexModel *instance = nullptr;
}

OrvexModel *OrvexModel::Instance()
{
    return instance;
}

int OrvexModel::nodeCountFor(bool allowMultipleDevices, int multipleDevices)
{
    return allowMultipleDevices ? std::clamp(multipleDevices, 1, 4) : 1;
}

OrvexModel::OrvexModel(
    const QString &dataFolder, int apiPort, const QString &webFolder, QObject *parent, Hooks hooks)
    : QObject(parent)
    , apiPort(apiPort)
    , m_hooks(std::move(hooks))
    , m_webFolder(webFolder)
    , m_dataFolder(dataFolder)
{
    qRegisterMetaType<QList<MontageChannel>>("QList<MontageChannel>");
    qRegisterMetaType<DeviceInfo>("DeviceInfo");
    qRegisterMetaType<CortexDataResult>("CortexDataResult");

    settings = new OrvexSettings(this);
    settings->reload();
    refuseStoredNotchCentres();
    // "Do not show this message again" on the new-version question holds for this run only:
    // the question returns at the next start.
    if (!settings->getForcedVersionCheck())
        settings->setForcedVersionCheck(true);

    nodeCount = nodeCountFor(settings->getAllowMultipleDevices(), settings->getMultipleDevices());

    VirtualDevicesSettings *virtualDevices = settings->getVirtualDevicesSettings();
    connect(
        settings, &OrvexSettings::changedDeviceDebug, this,
        [virtualDevices](bool value) { virtualDevices->setIsEnabled(value); },
        Qt::QueuedConnection);
    virtualDevices->setIsEnabled(settings->getDeviceDebug());

    if (LanguageContext::currentLanguage().contains(QLatin1String("en_"))
        && settings->getLanguage() != BaseOrvexSettings::en_US)
        settings->setLanguage(BaseOrvexSettings::en_US);

    // The accounts' list is scrambled with the key of the scrambler's settings.
    m_userManager = std::make_unique<UserManager>(settings, ScramblerSettings().key());

    // Recordings that an earlier run left unfinished (a kill, a power cut, a hung disk) are
    // mended off the GUI thread: the scan waits for files to settle and may meet a slow disk.
    // A recording started meanwhile is marked as being written and so never touched.
    if (!m_dataFolder.isEmpty()) {
        m_repairThread.reset(
            QThread::create([folder = m_dataFolder, options = m_hooks.recordingRepair] {
                for (const QString &line : EDFRepair::repairFolder(folder, options))
                    qCWarning(lcApp).noquote() << "Recording file:" << line;
            }));
        m_repairThread->setObjectName(QStringLiteral("RecordingRepair"));
        m_repairThread->start(QThread::LowPriority);
    }

    m_algorithms.resize(nodeCount);
    for (int i = 0; i < nodeCount; ++i)
        createNode(i);
    applyFilterSettings();

    startApiServer();

    connect(settings, &OrvexSettings::changedSpectrumWindowSizeSeconds, this,
        &OrvexModel::applyAllSpectrumSettings);
    connect(settings, &OrvexSettings::changedSpectrumWindowOverlapSeconds, this,
        &OrvexModel::applyAllSpectrumSettings);
    connect(settings, &OrvexSettings::changedSpectrumHammingWindowPercent, this,
        &OrvexModel::applyAllSpectrumSettings);
    for (auto signal : {&OrvexSettings::changedMeditationLowThresholdHistory,
             &OrvexSettings::changedMeditationTopThresholdHistory,
             &OrvexSettings::changedMeditationSmoothing})
        connect(settings, signal, this, &OrvexModel::applyAllMeditationSettings);
    connect(settings, &OrvexSettings::changedMeditationChannels, this,
        &OrvexModel::applyAllMeditationSettings);
    connect(settings, &OrvexSettings::changedMeditationLimitTo100, this,
        &OrvexModel::applyAllMeditationSettings);
    connect(settings, &OrvexSettings::changedMeditationMinFrequency, this,
        [this] { applyMeditationRange(); });
    connect(settings, &OrvexSettings::changedMeditationMaxFrequency, this,
        [this] { applyMeditationRange(); });
    applyMeditationRange();
    for (auto signal : {&OrvexSettings::changedConcentrationLowThresholdHistory,
             &OrvexSettings::changedConcentrationTopThresholdHistory,
             &OrvexSettings::changedConcentrationSmoothing})
        connect(settings, signal, this, &OrvexModel::applyAllConcentrationSettings);
    connect(settings, &OrvexSettings::changedConcentrationChannels, this,
        &OrvexModel::applyAllConcentrationSettings);
    connect(settings, &OrvexSettings::changedConcentrationLimitTo100, this,
        &OrvexModel::applyAllConcentrationSettings);
    connect(settings, &OrvexSettings::changedRecordRawEDFAlongside, this,
        [this] { applyRecordRawEDFAlongside(); });
    connect(settings, &OrvexSettings::changedRecordTDFAlongside, this,
        [this] { applyRecordTDFAlongside(); });
    applyRecordRawEDFAlongside();
    applyRecordTDFAlongside();

    applyAllSpectrumSettings();
    applyMeditationSettings(-1);
    applyConcentrationSettings(-1);

    connect(settings, &OrvexSettings::changedFavoriteDevice, this,
        [this](const QString &value) { emit favoriteDeviceChanged(value); });
    instance = this;

    // The built-in definitions replace whatever was stored (the setter saves only a change);
    // the service's set, when it offers one, follows with the download below.
    settings->setCustomAlgorithms(builtInAlgorithms());
    m_algorithmTimer = new QTimer(this);
    m_algorithmTimer->setInterval(AlgorithmDownloadMs);
    m_connections << connect(
        m_algorithmTimer, &QTimer::timeout, this, &OrvexModel::downloadCustomAlgorithms);
    m_algorithmTimer->start();
    downloadCustomAlgorithms();
    if (settings->getLastVersion() != AppHelper::appVersion(true))
        askRecommendedSettings();
    connect(settings, &OrvexSettings::changedCustomAlgorithms, this,
        &OrvexModel::updateControlTypes, Qt::QueuedConnection);
    updateControlTypes();

    {
        QBluetoothLocalDevice adapter;
        if (adapter.isValid())
            adapter.powerOn();
    }

    if (settings->getStartDeviceSearchOnStartup() && !settings->getServiceAppMode()
        && !m_cores.isEmpty())
        startDeviceSearch(0);

    if (settings->getShowEquipmentWarning())
        showEquipmentWarning();

    m_versionChecker = new OrvexVersionChecker(versionCheckUrl, this);
    m_connections << connect(m_versionChecker, &OrvexVersionChecker::foundNewVersion, this,
        &OrvexModel::onNewVersion, Qt::QueuedConnection);
    // The check runs from every start (at once, then every 600 s) whatever CheckForNewVersion
    // holds; a change of the setting switches it on or off.
    m_versionChecker->enableCheckTimer(true, VersionCheckSeconds);
    m_connections << connect(settings, &OrvexSettings::changedCheckForNewVersion, this,
        [this](bool on) { m_versionChecker->enableCheckTimer(on, VersionCheckSeconds); });

    m_recordLabels = new RecordLabelsModel(settings, QStringLiteral("RecordLabels"), this);
}

OrvexModel::~OrvexModel()
{
    finish();
    m_connections.clear();
    if (m_versionChecker)
        m_versionChecker->enableCheckTimer(false, VersionCheckSeconds);
}

void OrvexModel::createNode(int index)
{
    const int n = index + 1;
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("Node%1").arg(n));
    m_threads.append(thread);
    thread->start(QThread::InheritPriority);

    auto *core = new CortexCore;
    // The discovery stays on the GUI thread; the engine posts its start and stop there.
    DeviceDiscovery *discovery
        = m_hooks.makeDiscovery ? m_hooks.makeDiscovery() : new BleDeviceDiscovery;
    m_discoveries.append(discovery);
    core->setDiscoveryAgent(discovery);
    core->moveToThread(thread);
    core->setDataFolder(m_dataFolder);
    core->enableRecordKVD(true);
    VirtualDevicesSettings *virtualDevices = settings->getVirtualDevicesSettings();
    QMetaObject::invokeMethod(
        core, [core, virtualDevices] { core->setVirtualDeviceSettings(virtualDevices); },
        Qt::QueuedConnection);
    core->setNodeName(QStringLiteral("C%1").arg(n));
    m_cores.append(core);

    connect(core, &CortexCore::deviceStarted, this, [this, index] {
        applySpectrumSettings(index);
        applyMeditationSettings(index);
        applyConcentrationSettings(index);
    });
    connect(
        core, &CortexCore::recordStarted, this,
        [this, index](const QString &) { writeRecordingLogItems(index); }, Qt::QueuedConnection);

    // The recogniser of the node lives on this thread; it reaches the engine by signals and
    // feeds on the node thread once trained.
    auto *portal = new Portal(core);
    portal->setFolder(getMentalStatesFolder(index));
    m_portals.append(portal);

    m_thresholdCountdowns.append(ThresholdReload);
    m_firstResultSeen.append(false);
    connect(
        core, &CortexCore::newCortexDataResult, this,
        [this, index](const CortexDataResult &result) {
            if (!m_firstResultSeen[index]) {
                m_firstResultSeen[index] = true;
                qCInfo(lcApp).noquote() << m_cores.value(index)->getNodeName() << "first block";
            }
            writeBackThresholds(index, result);
        },
        Qt::QueuedConnection);

    if (index == 0) {
        connect(
            core, &CortexCore::deviceFound, this, &OrvexModel::onDeviceFound, Qt::QueuedConnection);
        connect(
            core, &CortexCore::deviceStarted, this,
            [this] {
                if (m_favoriteTimer)
                    m_favoriteTimer->stop();
                m_favoriteCountdown = -1;
                emit favoriteDeviceTimeout(-1);
            },
            Qt::QueuedConnection);
        connect(core, &CortexCore::deviceSearchStarted, this, &OrvexModel::onFirstNodeSearchStarted,
            Qt::QueuedConnection);
    }
}

CortexCore *OrvexModel::getCore(int index) const
{
    return index >= 0 && index < m_cores.size() ? m_cores.at(index) : nullptr;
}

Portal *OrvexModel::getPortal(int index) const
{
    return index >= 0 && index < m_portals.size() ? m_portals.at(index) : nullptr;
}

int OrvexModel::getCoreIndex(CortexCore *core) const
{
    return core ? int(m_cores.indexOf(core)) : -1;
}

QThread *OrvexModel::getThread(int index) const
{
    return index >= 0 && index < m_threads.size() ? m_threads.at(index) : nullptr;
}

QString OrvexModel::getMentalStatesFolder(int index) const
{
    return m_dataFolder + QStringLiteral("MentalStates")
        + (index > 0 ? QString::number(index + 1) : QString()) + QLatin1Char('/');
}

QString OrvexModel::getFavoriteDevice() const
{
    return settings ? settings->getFavoriteDevice() : QString();
}

QString OrvexModel::processManualMessage(const QString &message)
{
    return m_apiServer ? m_apiServer->processManualMessage(message) : QString();
}

void OrvexModel::startApiServer()
{
    m_apiContext = std::make_unique<ModelApiContext>(this);
    // A port in use is reported by the server (console and log); the program runs on without it.
    m_apiServer = new OrvexDataServer(apiPort, m_webFolder, m_apiContext.get(), this,
        m_hooks.apiWebSocketPort, m_hooks.apiAddress);
    m_apiServer->start();
    connect(this, &OrvexModel::changedControlTypes, m_apiServer,
        &OrvexDataServer::sendControlOptions, Qt::QueuedConnection);
}

void OrvexModel::stopApiServer()
{
    if (!m_apiServer)
        return;
    // No request may reach the engines once they stop. The server's destructor deletes its
    // WebSocket clients before the listening server.
    m_apiServer->stop();
    delete m_apiServer;
    m_apiServer = nullptr;
}

void OrvexModel::startRecordsSync()
{
    if (m_recordsSync || m_finished)
        return;
    // The recordings being made are left alone until they stop. Shared with the synchroniser's
    // threads, so it outlives the engines' connections whatever the order of the teardown.
    auto open = std::make_shared<OpenRecordings>();
    for (int i = 0; i < m_cores.size(); ++i) {
        CortexCore *core = m_cores.at(i);
        connect(
            core, &CortexCore::recordStarted, core,
            [open, i](const QString &edfPath) {
                // The recording's files share the base path of its ".edf".
                open->opened(i, edfPath.chopped(edfPath.endsWith(QLatin1String(".edf")) ? 4 : 0));
            },
            Qt::DirectConnection);
        connect(
            core, &CortexCore::recordStopped, core, [open, i] { open->closed(i); },
            Qt::DirectConnection);
        if (core->isRecording())
            open->opened(i, core->lastRecordFileName());
    }
    RecordsSyncOptions options = m_hooks.recordsSync;
    if (!options.openRecordings)
        options.openRecordings = [open] { return open->basePaths(); };
    m_recordsSync = std::make_unique<RecordsSync>(
        OnlineService::recordsUrl(), m_dataFolder, nullptr, options);
    RecordsSync *sync = m_recordsSync.get();
    sync->setUploadEnabled(settings->getSyncRecords());
    connect(
        settings, &OrvexSettings::changedSyncRecords, sync,
        [sync](bool on) { sync->setUploadEnabled(on); }, Qt::QueuedConnection);
    // Direct, so on node 0's thread: it reads the synchroniser's own switch (an atomic copy of
    // SyncRecords) rather than the settings, which belong to the GUI thread.
    if (CortexCore *core = getCore(0)) {
        connect(
            core, &CortexCore::recordStopped, sync,
            [sync] {
                if (sync->isUploadEnabled())
                    sync->requestScan(false);
            },
            Qt::DirectConnection);
    }
}

void OrvexModel::startDeviceSearch(int index)
{
    CortexCore *core = getCore(index);
    if (!core)
        return;
    QMetaObject::invokeMethod(
        core, [core] { core->startDeviceSearch(); }, Qt::QueuedConnection);
}

void OrvexModel::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    stopApiServer();
    if (m_repairThread && !m_repairThread->wait(RepairWaitMs)) {
        // A disk that does not answer holds the repair; the program still ends.
        qCWarning(lcApp) << "The recording repair did not finish; leaving it";
        (void)m_repairThread.release();
    }
    if (m_favoriteTimer)
        m_favoriteTimer->stop();
    // Each node stops on its own thread, in order: the recording is closed (its files complete)
    // before the device goes, and both before the thread is asked to end.
    for (int i = 0; i < m_cores.size(); ++i) {
        CortexCore *core = m_cores.at(i);
        QThread *thread = m_threads.at(i);
        if (thread->isRunning()) {
            QMetaObject::invokeMethod(
                core, [core] { core->stopRecord(); }, Qt::BlockingQueuedConnection);
            QMetaObject::invokeMethod(
                core, [core] { core->stopDevice(); }, Qt::BlockingQueuedConnection);
        }
        // No block reaches the recogniser's live feed any more.
        delete m_portals.value(i);
        core->deleteLater();
    }
    m_cores.clear();
    m_portals.clear();
    // The deferred deletes of the engines run as their threads finish; the threads are waited
    // for, so no engine outlives the model or writes after the program has left main.
    for (QThread *thread : std::as_const(m_threads)) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    m_threads.clear();
    qDeleteAll(m_discoveries);
    m_discoveries.clear();
    m_algorithms.clear();
    // After the node threads: node 0's last recordStopped may still have asked it for a scan.
    m_recordsSync.reset();
}
