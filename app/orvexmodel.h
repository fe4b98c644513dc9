#pragma once

#include "app/dialogs/modeldialogs.h"
#include "app/recordssync/recordssync.h"
#include "foundation/connectionhelper.h"
#include "foundation/versioninfo.h"
#include "signal/edfrepair.h"
#include "signal/signaltypes.h"

#include <QHostAddress>

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class CortexCore;
class Portal;
class DeviceDiscovery;
class CustomBCIAlgorithm;
class ModelApiContext;
class OrvexDataServer;
class OrvexSettings;
class OrvexVersionChecker;
class QUrl;
class RecordLabelsModel;
class UserManager;
class QThread;
class QTimer;
class WkTimer;

// Seams of the application model for tests; an empty function takes the real one.
struct OrvexModelHooks
{
    // Fetches the online algorithm definitions asynchronously and calls done with the reply
    // text (empty on failure). Default: a GET of the service with HttpHelper's time limit.
    std::function<void(std::function<void(QString)> done)> fetchAlgorithms;
    // One step of the favourite-device countdown.
    int favoriteStepMs = 1000;
    // Makes the Bluetooth LE discovery of a node (GUI thread). Default: Qt's agent.
    std::function<DeviceDiscovery *()> makeDiscovery;
    // Where the API server listens: the address, and the WebSocket port (the HTTP port is the
    // model's apiPort). Port 0 picks a free one (tests read it from apiServer()).
    QHostAddress apiAddress = QHostAddress::Any;
    int apiWebSocketPort = 1336;
    // Shows the model's dialogs (default: ModelDialogs' own way, see there).
    ModelDialogPresenter showDialog;
    // Opens the new version's link (default: the desktop's handler).
    std::function<bool(const QUrl &)> openUrl;
    // Stops the program after an accepted upgrade (default: StopRequest::request(0), obeyed also
    // during the start-up).
    std::function<void()> quit;
    // The equipment survey's results (default: WindowsSystemInfo::Instance()).
    class WindowsSystemInfo *systemInfo = nullptr;
    // Timing of the recording synchroniser (its scan pause, upload tick and back-off).
    RecordsSyncOptions recordsSync;
    // The start-up repair of unfinished recordings (runs on a thread of its own).
    EDFRepair::Options recordingRepair;
};

// The one object that owns the running system: the application settings, one to four nodes
// (each a CortexCore engine on a thread of its own), the settings copied into every engine and
// kept in step, the threshold write-back, the parameters written into every new recording's
// log, the favourite-device countdown of node 0, the user-defined algorithms and the version
// check; finish() stops it all in order.
//
// Threads: the model, its settings and every handler run on the GUI thread. Each engine lives
// on its node thread; its signals reach the model queued. The apply operations, the log items
// and finish() call engine operations directly from the GUI thread: the engine lock makes them
// safe against the node's own block processing (see CortexCore). Starting a device or a search
// is always posted into the node's thread.
//
// The model also runs the API server (HTTP on apiPort, WebSocket on 1336, all interfaces), whose
// commands reach the application through a ModelApiContext; finish() stops it first.
//
// The model's questions (recommended settings after an update, the equipment warning, the new
// version) never block: see ModelDialogs. The user manager keeps the online accounts. The
// recognisers and the recording synchroniser are added here by the parts that build them; their
// places are marked below.
class OrvexModel : public QObject
{
    Q_OBJECT
public:
    using Hooks = OrvexModelHooks;

    static constexpr int ThresholdReload = 100;
    static constexpr int FavoriteCountdownSeconds = 5;
    static constexpr int AlgorithmDownloadMs = 60000;
    static constexpr int VersionCheckSeconds = 600;
    // How long finish() waits for the start-up repair of recordings.
    static constexpr int RepairWaitMs = 10000;
    // Six JSON lines joined by CR LF: four hidden band algorithms and the two formulas over them.
    static QString builtInAlgorithms();

    // Loads the settings (settingsFilePath of appglobals.h), creates the nodes and applies the
    // settings to them. GUI thread; the application object must exist.
    OrvexModel(const QString &dataFolder, int apiPort, const QString &webFolder,
        QObject *parent = nullptr, Hooks hooks = {});
    // Runs finish().
    ~OrvexModel() override;

    // The model once its nodes have the settings; null before. Never cleared.
    static OrvexModel *Instance();

    int nodeCount = 1;
    OrvexSettings *settings = nullptr; // owned
    int apiPort = 0;

    // Number of nodes for the two settings: 1 unless several devices are allowed, then 1..4.
    static int nodeCountFor(bool allowMultipleDevices, int multipleDevices);

    // --- Lookups (GUI thread) ---
    CortexCore *getCore(int index) const; // null outside the nodes
    int getCoreIndex(CortexCore *core) const; // -1 when absent
    // The mental-state recogniser of the node (GUI thread); null outside the nodes.
    Portal *getPortal(int index) const;
    QThread *getThread(int index) const;
    QString getDataFolder() const { return m_dataFolder; }
    QString getWebFolder() const { return m_webFolder; }
    // The mental-state folder of a node: data folder + "MentalStates" (+ node number from the
    // second node on) + "/".
    QString getMentalStatesFolder(int index) const;
    QString getFavoriteDevice() const;
    int favoriteCountdown() const { return m_favoriteCountdown; }
    QList<DeviceInfo> foundDevices() const { return m_foundDevices; }
    QStringList getProportionalControls() const { return m_proportionalControls; }
    QStringList getDiscreteControls() const { return m_discreteControls; }
    QMap<QString, QString> getControlColors() const { return m_controlColors; }
    OrvexVersionChecker *versionChecker() const { return m_versionChecker; }
    // The API server's answer to a message; empty while there is no API server.
    QString processManualMessage(const QString &message);
    // The API server (a child of the model); null after finish().
    OrvexDataServer *apiServer() const { return m_apiServer; }

    // Starts the device on node 0 (posted into its thread); -1 channels: the preferred count.
    void startDeviceOnFirstNode(
        const DeviceInfo &device, const QList<MontageChannel> &montage, int channelCount);
    // Rebuilds the controls and every engine's algorithms from the setting CustomAlgorithms.
    void updateControlTypes();
    // One asynchronous fetch of the service's algorithm definitions; a reply that starts with
    // "{" and differs replaces the setting.
    void downloadCustomAlgorithms();
    // Creates the recording synchroniser once (GUI thread; later calls do nothing): on the
    // service's recording endpoint and the data folder, uploading switched by SyncRecords now and
    // on every change, and a scan asked for (on node 0's thread) whenever node 0's recording stops
    // while uploading is on. It lives until finish(), which ends it after the node threads.
    void startRecordsSync();
    // The synchroniser; null before startRecordsSync() and after finish().
    RecordsSync *recordsSync() const { return m_recordsSync.get(); }
    // The record labels of the setting RecordLabels, loaded at construction.
    RecordLabelsModel *recordLabels() const { return m_recordLabels; }
    // The online-service accounts (the stored list of the settings); never null.
    UserManager *userManager() const { return m_userManager.get(); }
    // Whether a new-version question is on screen.
    bool newVersionDialogOpen() const { return m_newVersionDialogOpen; }
    // The lines of the recommended-settings question: "<name> = <value> -> <default>\n" for each
    // of HPF and the four threshold histories that differs from its default.
    static QString recommendedSettingsDifferences(const OrvexSettings &settings);
    // The text of the equipment warning for the scores (empty when both are fine or unknown).
    static QString equipmentWarningText(
        int cpuMark, const QString &cpuName, int gpuMark, const QString &gpuName);

public slots:
    // Stops the API server (its WebSocket clients first), then every recording and device, ends
    // every node thread and waits for it. Idempotent.
    void finish();
    void setFavoriteDevice(QString deviceName);
    void manualCancelFavoriteDeviceAutoStart();
    // Posts a device search into the node's thread; an index outside the nodes is ignored.
    void startDeviceSearch(int index);
    void applyAllSpectrumSettings();
    void applyAllMeditationSettings();
    void applyAllConcentrationSettings();
    void applySpectrumSettings(int index = -1);
    void applyMeditationSettings(int index = -1);
    void applyConcentrationSettings(int index = -1);
    void favoriteDeviceTriggerAutoStart(DeviceInfo info);

signals:
    void favoriteDeviceChanged(QString deviceName);
    // Seconds left of the countdown (4 down to 0), or -1 when it was cancelled.
    void favoriteDeviceTimeout(int seconds);
    void changedCustomAlgorithms(QStringList proportional, QStringList discrete);
    void changedControlTypes();

private:
    void createNode(int index);
    void startApiServer();
    void stopApiServer();
    void applyFilterSettings();
    // Resets a stored band-stop centre the notch design does not accept, with a log line.
    void refuseStoredNotchCentres();
    void applyMeditationRange();
    void applyRecordRawEDFAlongside();
    void applyRecordTDFAlongside();
    void applyIndexSettings(int metaIndex, const QString &key, int index);
    void writeBackThresholds(int index, const CortexDataResult &result);
    void writeRecordingLogItems(int index);
    void cancelFavoriteCountdown();
    void favoriteCountdownStep();
    void onDeviceFound(const DeviceInfo &info);
    void onFirstNodeSearchStarted();
    // Hands the algorithm to engine index; a visible one not yet in shown becomes a control.
    void registerCustomAlgorithm(CustomBCIAlgorithm *algorithm, int index, QSet<QString> *shown);
    void applyDownloadedAlgorithms(const QString &text);
    void askRecommendedSettings();
    void showEquipmentWarning();
    void onNewVersion(const VersionInfo &info);
    // Indexes of the nodes an apply operation reaches: all for index < 0, else that one.
    QList<int> nodesFor(int index) const;

    Hooks m_hooks;
    // Before the API context and server, which reach it, so it goes after them.
    std::unique_ptr<UserManager> m_userManager;
    // Declared before the server, so the server (which calls into it) goes first.
    std::unique_ptr<ModelApiContext> m_apiContext;
    OrvexDataServer *m_apiServer = nullptr; // owned (child) until finish()
    QList<CortexCore *> m_cores;
    QList<Portal *> m_portals; // owned; freed at finish, after the node's device stopped
    QList<QThread *> m_threads;
    // Repairs the recordings that an earlier run left unfinished; waited for by finish().
    std::unique_ptr<QThread> m_repairThread;
    // One per node, on the GUI thread; deleted after the node threads have ended.
    QList<DeviceDiscovery *> m_discoveries;
    QList<int> m_thresholdCountdowns;
    QList<bool> m_firstResultSeen; // per node, for the start-up's log line
    QString m_webFolder;
    QString m_dataFolder;
    ConnectionHelper m_connections;
    WkTimer *m_favoriteTimer = nullptr; // owned (child)
    int m_favoriteCountdown = 0;
    bool m_favoriteAutoStartArmed = true;
    DeviceInfo m_favoriteCountdownDevice;
    QList<DeviceInfo> m_foundDevices;
    QStringList m_proportionalControls;
    QStringList m_discreteControls;
    QMap<QString, QString> m_controlColors;
    // The algorithm objects of each node; taken out of the engine before they are deleted.
    std::vector<std::vector<std::unique_ptr<CustomBCIAlgorithm>>> m_algorithms;
    QTimer *m_algorithmTimer = nullptr; // owned (child)
    bool m_algorithmFetchRunning = false;
    OrvexVersionChecker *m_versionChecker = nullptr; // owned (child)
    RecordLabelsModel *m_recordLabels = nullptr; // owned (child)
    std::unique_ptr<RecordsSync> m_recordsSync;
    bool m_newVersionDialogOpen = false;
    bool m_finished = false;
};
