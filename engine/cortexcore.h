#pragma once

#include "engine/algorithmrunner.h"
#include "engine/channelblock.h"
#include "engine/channelbuffers.h"
#include "engine/devicesession.h"
#include "engine/enginemutex.h"
#include "engine/filterbank.h"
#include "engine/montagestage.h"
#include "engine/recordingsession.h"
#include "engine/reusedblocklists.h"
#include "engine/rhythmstage.h"
#include "engine/sampleguard.h"
#include "signal/algorithmvaluesource.h"
#include "signal/signaltypes.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AbstractDevice;
class CustomBCIAlgorithm;
class Clock;
class DeviceDiscovery;
class QBluetoothDeviceInfo;
class SpectrumAnalyzer;
class VirtualDevicesSettings;

// The acquisition engine of one node: turns every block of the current device into montage
// channels, filtered data, spectra, rhythm shares, signal quality, the meditation and
// concentration indices and the values of user-defined algorithms, keeps rolling buffers and the
// data-grab collections, and hands each block's outcome on as signals.
//
// Threads and the engine lock. The engine lives on its node thread; blocks arrive there through
// a queued connection and run through addDataChannelWise. The API and the application model call
// the getters, grab functions and setters directly from the GUI thread. One discipline covers
// all of it: every member that the pipeline reads or writes is read and written only while the
// engine lock (an EngineMutex) is held; the pipeline holds it for a whole block, every getter
// while it copies and every setter while it changes (a rebuild of montage, buffers and filter
// bank included), so no block is ever processed against half-rebuilt state and every copy is
// one whole block consistent. Four flags (device started, searching, data-grab mode, recording)
// are also std::atomic, so that their getters never lock and may be called from anywhere.
// Whatever leaves the lock for another thread (getter copies, grabs, the block result, the
// quality list emitted) has storage of its own and shares nothing that the engine writes in
// place (see OwnedCopy). Processing a block takes no other lock of the engine's; a formula
// algorithm's script engine has its own.
//
// The pipeline emits newDataByChannel, newSignalQuality and newCortexDataResult while it holds
// the lock. A slot connected directly to one of them runs under the lock and must not call a
// locking operation of this engine: in a debug build that call is fatal, in a release build it
// is refused with a critical log line and returns its empty value (see EngineMutex). The
// lock-free flags, algorithmValues() and the signals' own arguments are safe there. Every other
// signal (dataRecreated, montageChanged, channelVisualScaleChanged, the device signals) is
// emitted after the lock is released.
//
// Stages. A block runs through stages that each live in a file of their own with the state they
// own (see processBlockLocked): the input guard (SampleGuard), the montage (MontageStage), the
// filter bank (FilterBank), the rolling buffers and grab collections (ChannelBuffers), the
// algorithms (AlgorithmRunner) and the spectra, rhythms, quality and indices (RhythmStage);
// the current and found devices are the DeviceSession. The device search and reconnection
// belong in DeviceSession, recording in a session of its own; the hooks this class calls for
// them are marked below.
class CortexCore : public QObject, public AlgorithmValueSource
{
    Q_OBJECT
public:
    enum MetaIndexes { Meditation = 0, Concentration = 1 };
    Q_ENUM(MetaIndexes)
    enum Filters { HPF = 0, LPF = 1, BSF = 2 };
    Q_ENUM(Filters)

    // Lower-case name prefixes of the Bluetooth LE devices a search accepts; filled by the first
    // engine constructed in the process.
    static QList<QString> ALLOWED_DEVICES;

    // Spectrum power (square root of the sum of a spectrum's amplitudes) to signal quality
    // 0..100: rises from 0 to 99 below 10, 100 from 10 to 30, falls linearly to 0 at 50 and
    // above. Not a number gives 0.
    static int signalQualityFromPower(float power);

    // Constructed on the creating thread (the application then moves it to its node thread).
    explicit CortexCore(QObject *parent = nullptr);
    // Stops the recording and the device and ends a device search.
    ~CortexCore() override;

    // --- Block pipeline (node thread) ---

    // Processes one channel-wise block (one list per montage channel, all of the same length,
    // microvolts) and returns its outcome, which is also emitted as newCortexDataResult. A block
    // that does not fit (no device, a channel count other than the montage's, no samples,
    // channels of different lengths) returns an empty result, stores nothing and emits nothing.
    // A non-finite sample is replaced by the channel's last finite one and magnitudes above
    // SampleGuard::Limit (1e9 uV) are clamped, on entry and after the montage, so nothing the
    // engine publishes is ever non-finite.
    // Holds the engine lock throughout. Any thread, but the engine's own is meant.
    Q_INVOKABLE CortexDataResult addDataChannelWise(const QList<QList<float>> &data);
    // The same for a flat list: all samples of channel 0, then of channel 1 and so on, n =
    // size / device channel count each (the remainder is ignored). Empty result without a
    // device or with fewer values than channels.
    CortexDataResult addData(const QList<float> &data);
    // Rebuilds the montage filters, the buffers and the filter bank (emptying the filtered
    // buffers and every grab collection); with applyFilterSettings the engine's filter settings
    // (or a device's special montage) are first written into the montage. Emits dataRecreated
    // after releasing the lock. Any thread.
    void recreateDataAndFilters(bool applyFilterSettings);

    // --- Device search (node thread; posted there by the application) ---

    // Stops the current device, frees the device objects of the last search (the generator and
    // an EDF player of an unchanged file are kept), offers the enabled virtual sources
    // (deviceFound each) and starts the Bluetooth LE discovery; without a discovery or a ready
    // adapter the search finishes at once. Always true.
    Q_INVOKABLE bool startDeviceSearch();
    // Ends the search: the searching flag clears, the discovery is told to stop and
    // deviceSearchFinished is emitted. It also ends the search for a lost device (a recording
    // paused by the loss stays paused). Any thread: a call from another thread is posted to the
    // node thread (the flag and the signal follow there).
    Q_INVOKABLE void stopDeviceSearch();
    // The Bluetooth LE discovery (lives on the GUI thread, not owned; null: none). Its start()
    // and stop() are posted to its thread, its signals are taken queued. Set before the engine
    // moves to its node thread, or on the node thread.
    void setDiscoveryAgent(DeviceDiscovery *agent);
    // Makes the device object of a discovered device (default: createBleDevice). Node thread.
    void setDeviceFactory(DeviceSession::DeviceFactory factory);
    // Keeps the virtual-device settings (not owned; GUI thread object) and follows their
    // changes (queued): a stopped generator takes them; a running one is restarted through the
    // engine with them, and an open recording ends first (reason logged) when its channels or
    // rate change (with the same channel names the montage is kept). Node thread.
    void setVirtualDeviceSettings(VirtualDevicesSettings *settings);

    // --- Device configuration (node thread; posted there by the application) ---

    // Starts the device found under info's name with a montage (empty: the default montage) and
    // a channel mode (below 1: the description's preferred count). Sets up montage, buffers and
    // filters for the mode's channel count and rate, wires the device's signals and opens it (a
    // virtual device is started at once; a Bluetooth LE device is started when it reports
    // connected). An open recording holds one device's channels at one rate: when another device,
    // or this one with other channels or another rate, starts, the recording ends first with the
    // reason logged and kept in lastRecordError(); the same device as it was (a reconnection)
    // goes on recording. Returns false when the name is the one being started or running already,
    // when a Bluetooth LE description has no channel modes, when the rate is not between 0 and
    // CortexCommon::MaxSamplingRate (the device is refused with a console line and the engine is
    // left without a device), or when no device object of that name exists (the set-up then
    // stays in place). A start that fails never blocks the name for the next attempt.
    Q_INVOKABLE bool startDevice(
        const DeviceInfo &info, const QList<MontageChannel> &montage, int mode);
    // Not supported: writes "not impl" to the debug output and returns false.
    Q_INVOKABLE bool startDeviceBySerialNumber(
        const QString &serial, const QList<MontageChannel> &montage);
    // A nameless description of channelCount channels at rate Hz with the montage Z0, Z1 ...
    // (engine filter settings), handed to startDevice, which sets montage, buffers and filters
    // up. False for channelCount of 0 or below or a rate outside 0 .. MaxSamplingRate, else
    // startDevice's result: false, as no device object has an empty name.
    Q_INVOKABLE bool createDevice(int channelCount, float rate);
    Q_INVOKABLE bool createDevice(const QList<QString> &channelNames, float rate);
    // Stops and forgets the current device; the recording is not touched. Any thread: a device
    // living on another thread gets its stop() and close() as queued calls.
    Q_INVOKABLE void stopDevice();

    // --- Getters (any thread; all lock except the four flags) ---

    QList<QList<float>> getFilteredData() const;
    QList<QList<float>> getRawData() const;
    QList<QList<float>> getRawDeviceData() const;
    QList<QList<float>> getLastSpectrum() const;
    QList<TimestampedData> getSpectrumData() const;
    // Bin frequencies (Hz) of the first analyser; [1.0] without analysers.
    QList<float> getCurrentSpectrumFrequencies() const;
    QList<StandartRhythmSample> getLastStandartRhythms() const;
    QList<int> getSignalQuality() const;
    // Last unsmoothed value of meta index 0 or 1; 0 for another index.
    float getCurrentMetaIndexLevel(int index) const;
    // Current sample of meta index 0 or 1; a sample of -1 values and time 0 for another index.
    RhythmNormSample getLastMetaIndexResult(int index) const;
    QList<MontageChannel> getCurrentMontage() const;
    QList<QString> getCurrentMontageChannelNames() const;
    // First montage channel whose name equals name ignoring case; -1 when none.
    int getMontageChannelIndex(const QString &name) const;
    // A default MontageChannel for an index outside the montage.
    MontageChannel montageChannel(int index) const;
    // 1.0 (the offset too) for an index outside the montage.
    double getChannelScale(int index) const;
    double getChannelVisualScale(int index) const;
    double getChannelOffset(int index) const;
    // The channel's high-pass, low-pass or first notch frequency (Hz); 0 outside the montage.
    float getFilter(Filters type, int index) const;
    void getFilters(float &lpf, float &hpf, float &bsf, float &bsf2) const;
    float getLPF() const;
    float getHPF() const;
    float getBSF() const;
    float getBSF2() const;
    int getLPFOrder() const;
    int getHPFOrder() const;
    float getSpectrumFrequencyStep() const;
    float getSpectrumWindowSeconds() const;
    float getSpectrumWindowStepSeconds() const;
    float getSpectrumHanningPercent() const;
    int getStorageTimeSeconds() const;
    // The meditation band (Hz) set by setMeditationRange.
    float getMeditationLow() const;
    float getMeditationHigh() const;
    QList<DeviceInfo> getFoundDevices() const;
    int getDeviceCount() const;
    // The device objects of the current search in name order; owned by the engine.
    QList<AbstractDevice *> getDeviceList() const;
    AbstractDevice *currentDevice() const;
    DeviceInfo currentDeviceInfo() const;
    DeviceInfo getCurrentDevice() const { return currentDeviceInfo(); }
    float getCurrentDeviceFrequency() const;
    // Lock-free flags.
    bool isDeviceStarted() const { return m_session.started.load(); }
    bool isSearchingDevices() const { return m_session.searching.load(); }
    bool isDataGrabModeEnabled() const { return m_dataGrabMode.load(); }
    bool isRecording() const { return m_recording.load(); }
    // The registered algorithms (not owned) in registration order.
    QList<CustomBCIAlgorithm *> getCustomAlgoritms() const;
    // The last value of every user-defined algorithm by name. Any thread, also from inside the
    // pipeline (a formula algorithm reads it there): it locks only when the calling thread does
    // not already hold the engine lock.
    QMap<QString, double> algorithmValues() const override;
    QString getNodeName() const;

    // --- Data-grab mode (any thread) ---

    // Collected data are neither cleared nor touched.
    void enableDataGrabMode(bool enabled);
    // Each returns what the pipeline collected since the last grab and empties it, atomically
    // with respect to blocks: every sample is returned by exactly one grab.
    QList<QList<float>> grabFilteredData(); // one list per montage channel; the lists stay
    QList<QList<float>> grabOriginalData(); // unfiltered montage samples
    QList<TimestampedData> grabSpectrumData();
    QList<QList<StandartRhythmSample>> grabLastStandartRhythms();
    QList<RhythmNormSample> grabMetaIndexData(int index); // empty for an index other than 0, 1

    // --- Processing settings (any thread) ---

    // Negative (or not-a-number) frequencies are stored as 0, which switches that filter off. A
    // notch centre above 0 and below NotchFilter::LowestCentreHz (no notch: it amplifies the
    // signal) is refused with a console line, here and in setBSF, setBSF2 and setFilter: that
    // centre keeps its value.
    void setFilters(float lpf, float hpf, float bsf, float bsf2);
    void setLPF(float value, bool apply);
    void setHPF(float value, bool apply);
    void setBSF(float value, bool apply);
    void setBSF2(float value, bool apply);
    // Orders are limited to 1..8.
    void setLPFOrder(int order, bool apply);
    void setHPFOrder(int order, bool apply);
    // Per-channel values, kept until the next rebuild that applies the engine settings; nothing
    // for an index outside the montage.
    void setFilter(Filters type, int index, float value, bool apply);
    void setChannelScale(int index, double value, bool apply);
    void setChannelVisualScale(int index, double value, bool apply);
    void setChannelOffset(int index, double value, bool apply);
    // False (and nothing changes) unless there is one name per montage channel.
    bool setMontageChannelNames(const QList<QString> &names);
    // Seconds kept by the rolling buffers, the grab collections and the spectrum history; not
    // limited (0 or below keeps nothing). Takes effect at the next block.
    void setStorageTimeSeconds(int seconds);
    // Meditation band in Hz: low at least 0.5, high at least low.
    void setMeditationRange(float low, float high);
    void setDataFolder(const QString &folder);
    void setNodeName(const QString &name);
    // Replaces the analysers by one per device channel with the five standard bands; without a
    // device none is made. Returns true.
    bool startSpectrumCalculation(float windowSeconds, float stepSeconds, float hanningPercent);
    // Sets meta index 0 or 1 up (channels: montage indexes; empty switches it off) and
    // initialises its normaliser; its history is kept. History sizes above 100,000 are limited
    // to it with a warning. Returns true (another index: no effect).
    bool startMetaIndexMetering(int index, const QList<int> &channels, float initialLow,
        float initialTop, float lowMin, float lowMax, float topMin, float topMax, int historySize,
        int historySizeLow, int historySizeTop, int resultSmoothing, bool limitTo100);
    // The same with the channels named in a comma-separated text.
    bool startMetaIndexMetering(int index, const QString &channelNames, float initialLow,
        float initialTop, float lowMin, float lowMax, float topMin, float topMax, int historySize,
        int historySizeLow, int historySizeTop, int resultSmoothing, bool limitTo100);
    void stopMetaIndexMetering(int index);
    // Montage indexes of the names in a comma-separated text (split exactly at ",", no
    // trimming, letter case ignored), unknown names left out, repeats kept.
    QList<int> channelIndexesFromNameString(const QString &text) const;
    // Algorithms are not owned: clear or remove one (which waits for a running block) before
    // deleting it. A null pointer is ignored.
    void addCustomBCIAlgorithm(CustomBCIAlgorithm *algorithm);
    bool removeCustomBCIAlgorithm(const QString &name);
    void clearCustomBCIAlgorithms();

    // The clock that stamps blocks (tests); null restores the system clock. Any thread.
    void setClock(std::shared_ptr<const Clock> clock);

    // --- Recording (any thread; each call takes the engine lock, so it is serialised with the
    // per-block writing and with the other calls) ---

    // Opens the recording of base path path (empty: the data folder followed by the start time
    // "yyyy.MM.dd-hh.mm.ss.zzz"; relative: inside the data folder) when a device rate is set,
    // after closing any open recording ("STOP ON START"). A path that leaves the data folder is
    // refused with a console line before anything else, so a running recording goes on. full
    // false records only the EDF and, when switched on, the text data file. The files are
    // created and the first log lines written before the answer, outside the engine lock and
    // waiting at most recordingWaitMs: true when they were; else false, with the reason in
    // lastRecordError() and the console (a file the disk did not open in time is left to the
    // background). Then logs the items kept within 5 s of the start (annotations among them also
    // at the start of the EDF file) and emits recordStarted(path + ".edf").
    Q_INVOKABLE bool startRecord(const QString &path, bool full);
    // True when an open, running recording was paused ("RECORD_PAUSE" logged).
    Q_INVOKABLE bool pauseRecord();
    // True when a paused recording was continued: logs reason (empty: "PAUSED") with the pause
    // length as "12.3s", then "RECORD_CONTINUE", and annotates reason and length in the EDF
    // files at the place where the samples resume.
    Q_INVOKABLE bool continueRecord(const QString &reason);
    // Closes the open recording and returns its file paths (.edf, .raw.bdf, .spectrum, .log,
    // .kvd, then the added files); empty when none is open. Waits for the files outside the
    // engine lock and at most recordingWaitMs: files the disk has not completed by then are
    // completed in the background and listed by recordFilesInProgress() until they are. The
    // files are forced to disk before their mark goes; what they lack (annotations left only in
    // the recording's journal, a file not forced to disk) goes to lastRecordError(), before the
    // return when the wait sufficed, else once the disk has completed them.
    Q_INVOKABLE QList<QString> stopRecord();
    // Why the last recording could not start or had to stop (a file that could not be created
    // or written, a disk that cannot keep up, another device or another shape of the device
    // taking over); empty after a start that succeeded.
    QString lastRecordError() const;
    // True when the last recording ended by itself (its disk failed or filled, its device was
    // lost or replaced) and no start was asked for since: lastRecordError() says why. With
    // reason, also lastRecordError() as it was at that moment (read under the same lock, so a
    // start in between never pairs the one with the other's reason).
    bool lastRecordEnded(QString *reason = nullptr) const;
    // Why the open recording waits: a file operation that has not completed for a few seconds
    // (a hung disk); empty while the disk answers or no recording is open. Annotations are
    // refused meanwhile.
    QString recordingStall() const;
    // Files of stopped recordings that the disk is still completing.
    QList<QString> recordFilesInProgress() const;
    // The longest wait for a disk when a recording starts or stops (ms). Any thread.
    void setRecordingWaitMs(int ms) { m_recordWaitMs = ms; }
    // Fault seam: called on a recording's writer thread before every file operation (see
    // RecordingFiles); acts from the next start. Any thread.
    void setRecordingGate(RecordingFiles::Gate gate);
    // Writes "time<TAB>type<TAB>value" into the recording's log file (on the recording's writer
    // thread, in order with the files); true when a recording takes it. Without an open
    // recording the item is kept for a start within 5 s and the result is false. time: written
    // as ms since the epoch; an invalid time stands for now.
    bool addLogItem(const QVariant &value, const QString &type, const QDateTime &time = {});
    // Logs an "Annotation" item and adds the text to the EDF file at position ms (-1: now, that
    // is where the next sample lands in the file) lasting duration ms (-1: none). Returns the
    // onset in ms; -1 without an open recording, and -1 (nothing logged or stored) when the
    // recording cannot store it: its disk stalls (recordingStall()), a file of it failed (the
    // recording ends here, lastRecordError() says why) or too many annotations wait for it.
    int addAnnotation(const QString &text, int position, int duration);
    // Writes data to the recording's base path + "." + suffix, listed by the next stopRecord.
    // False without a base path, for a suffix that is not a plain file ending (letters,
    // digits, "_", "-", inner dots) or when the file cannot be written. The file is written
    // at once on the caller's thread, outside the engine lock.
    bool addFileToRecord(const QString &suffix, const QByteArray &data);
    // Switches read by the next startRecord.
    void enableRecordRawEDF(bool enabled);
    void enableRecordTDF(bool enabled);
    void enableRecordKVD(bool enabled);
    void enableRecordSpectrum(bool enabled);
    bool isRecordPaused() const;
    QString lastRecordFileName() const;
    float currentRecordDuration() const;

signals:
    void deviceFound(DeviceInfo info);
    void deviceSearchStarted();
    void deviceSearchFinished();
    void deviceStarting();
    void deviceStarted();
    void deviceStartedInfo(DeviceInfo info);
    void deviceStopped();
    void deviceBatteryLevelUpdated(int value);
    void montageChanged();
    void recordStarted(QString path);
    void recordPaused();
    void recordContinued();
    void recordStopped(QStringList paths, float durationSeconds);
    void isRecordingChanged(bool isRecording);
    void recordDurationChanged(float seconds);
    void newDataByChannel(QList<QList<float>> data);
    void newAnnotation(QString ann, int t);
    void newSignalQuality(QList<int> quality);
    void newCortexDataResult(CortexDataResult result);
    void dataRecreated();
    void newImpedances(QList<double> impedances);
    void channelVisualScaleChanged(int channel, double scale);

protected:
    // Posts (queued, to the node thread) a search that repeats until a device of this name is
    // discovered again, which then restarts it with the montage and mode it was lost with.
    void reconnectToDevice(const QString &name);
    void setIsRecording(bool recording);

    // Appends samples to target and keeps only the newest maxCount values (none for 0 or less).
    // The pipeline's buffers do the same in rings (SampleRing), without reallocating.
    static void appendAndCropDataVector(
        QList<float> &target, const QList<float> &samples, int maxCount);

private:
    static bool isMetaIndex(int index) { return index == Meditation || index == Concentration; }

    // Everything below named ...Locked runs with m_mutex held by the caller.
    CortexDataResult processBlockLocked(const QList<QList<float>> &data);
    // Step 1 of a block: true when it fits the current device, montage and buffers.
    bool blockFitsLocked(const QList<QList<float>> &data);
    // Copies the block's device channels into m_deviceBlock, non-finite samples replaced.
    void acceptInputLocked(const QList<QList<float>> &data);
    // Spectra, rhythms, quality, indices, histories and algorithms on spectra of one block.
    void runRhythmsLocked(const QList<QList<float>> &filtered, qint64 now, bool grab, int cap,
        CortexDataResult &result, QList<StandartRhythmSample> &rhythms);
    void rebuildLocked(bool applyFilterSettings);
    MontageStage::EngineFilters engineFiltersLocked() const;
    // The two-channel belt ("Kinbrel-2...", two channels) and its fixed montage ECG, Omega.
    static bool isTwoChannelBelt(const DeviceInfo &info);
    static QList<MontageChannel> beltMontage(double bsf);
    // Steps 6 to 9 of a device start: description, montage, buffers and filters for the device.
    // True when it ended the open recording, which holds another device or shape (the caller
    // emits; the ended recording's paths and duration in endedPaths, endedDuration).
    bool installDeviceLocked(const DeviceInfo &info, const QList<MontageChannel> &montage,
        const QList<QString> &names, QList<QString> *endedPaths, float *endedDuration);
    // Forgets the current device (state only); true when one was current.
    bool releaseDeviceLocked(AbstractDevice **stopped);
    int sampleCapLocked() const;
    QList<MontageChannel> zMontageLocked(const QList<QString> &names) const;
    MontageChannel channelWithEngineFiltersLocked(const QString &name, int source) const;
    QList<int> channelIndexesLocked(const QString &text) const;
    bool setMontageValue(int index, bool apply, const char *operation,
        const std::function<void(MontageChannel &)> &change);
    // Stores an already-checked processing value under the lock and, with apply, rebuilds.
    template <typename T>
    void setEngineValue(T *target, T value, bool apply, const char *operation);
    bool meteringLocked(int index, const QList<int> &channels, float initialLow, float initialTop,
        float lowMin, float lowMax, float topMin, float topMax, int historySize, int historySizeLow,
        int historySizeTop, int resultSmoothing, bool limitTo100);

    // The channel names of a Bluetooth LE device in a channel mode (the headset and belt
    // tables, chosen by the name); empty for an unknown mode.
    QList<QString> bleChannelNamesLocked(const QString &deviceName, int mode) const;
    // Step 10 of a start: the device object of info's name becomes current, its signals are
    // wired (each handler checks the start's generation) and it is opened and started. False
    // (connectingDevice cleared) when no object carries the name.
    bool attachDeviceObject(const DeviceInfo &info);
    bool isCurrentGeneration(quint64 generation) const;
    void onDeviceBlock(
        AbstractDevice *object, quint64 generation, const QList<QList<float>> &block);
    void onDeviceConnected(quint64 generation);
    // A lost link or a wrong data rate: pauses the recording and starts the reconnection.
    void onDeviceLost(quint64 generation, const QString &name, const char *how);
    // Losses are marked (console, and the recording's log and EDF files) at most once a second,
    // with the packets lost since the last mark.
    void onPacketsLost(quint64 generation, int count);
    void flushPacketLossMarks();
    void markPacketsLost(int count);
    // Continues a recording that the loss of the device paused ("Device reconnect").
    void resumeRecordAfterLoss();

    // Search steps (cortexcoresearch.cpp), node thread.
    // The virtual-device settings changed: a stopped generator takes them; a running one is
    // restarted with them (see restartGenerator).
    void onVirtualSettingsChanged();
    // Starts the (stopped, newly configured) generator again with montage (empty: default).
    void restartGenerator(
        const QList<QString> &names, float rate, const QList<MontageChannel> &montage);
    // Closes the open recording because it cannot go on; the reason goes to the console, into
    // the recording's log before the close ("RECORD_STOP_REASON") and to lastRecordError().
    void endRecording(const QString &reason);
    void offerGenerator();
    void offerEdfPlayer();
    void dropEdfPlayer();
    void startDiscovery();
    void endSearch(bool stopDiscovery);
    bool awaitsLostDevice() const;
    void onDeviceDiscovered(const QBluetoothDeviceInfo &bluetoothInfo);
    void onDiscoveryFinished();
    void onDiscoveryCanceled();
    // Starts the lost device found again with the montage and mode it ran with; when the start
    // is refused the device stays awaited and the search goes on.
    void restartLostDevice(const DeviceInfo &info, const QList<MontageChannel> &montage, int mode);
    // While a lost device is awaited: one search in discoveryRetryMs (not at once: a missing
    // adapter must not spin the node thread).
    void retryLostDeviceSearchLater();
    void onDiscoveryFailed(const QString &message);
    // Recording under the lock: the per-block writing of an open recording and the filter
    // annotation added when the filters are rebuilt during a recording.
    void writeRecordingBlockLocked(const QList<QList<float>> &filtered,
        const QList<QList<float>> &raw, const CortexDataResult &result,
        const QList<StandartRhythmSample> &rhythms, qint64 now);
    void addRecordingFilterAnnotationLocked();
    void writeKvdRowLocked(const QList<StandartRhythmSample> &rhythms, qint64 now);
    // True while a recording that keeps the unfiltered montage (BDF+) is open.
    bool recordsRawBlocksLocked() const { return m_record.recordsRaw(); }
    // Ends the open recording: its files are queued for closing and returned (null when none
    // is open); paths receives the added files. isRecording becomes false.
    std::unique_ptr<RecordingFiles> endRecordLocked(QList<QString> *addedFiles);
    // A recording's file failed or completed (queued from its writer thread): a failed open
    // recording is stopped, completed background files are reported. Invokable by name so that
    // the writer thread posts no object of its own (see the constructor).
    Q_INVOKABLE void onRecordingEvent();
    // Stops the open recording when it cannot go on; true when it did (the caller emits).
    bool endFailedRecordingLocked(QList<QString> *paths, float *duration);
    // Ends the open recording for reason without waiting for its disk (its files complete in
    // the background): the reason goes to the console, to the recording's log as logType and to
    // lastRecordError(). True when one was open (the caller emits).
    bool endRecordingLocked(
        const QString &reason, const QString &logType, QList<QString> *paths, float *duration);
    // True (the reason kept and told) when an earlier recording's files of basePath are still
    // being completed in the background: a start of that name must wait for them.
    bool refuseNameInProgressLocked(const QString &basePath);
    // Keeps files that are still being completed; reports those that are done.
    void finishInBackground(std::unique_ptr<RecordingFiles> files);
    void reapFinishedRecordings();
    // At the engine's end: files a hung disk still holds are left to their writer threads and
    // logged as abandoned, each with the annotations answered true its journal lacks. The
    // journals are saved side by side, all within one recording's wait.
    void abandonUnfinishedRecordings();
    // What closed files lack (RecordingFiles::closeProblems) goes to the console and to
    // lastRecordError(). Takes the engine lock.
    void reportCloseProblem(const RecordingFiles &files);
    // Writes a log line (console too) or keeps the item; the false case writes its debug line.
    bool addLogItemLocked(const QVariant &value, const QString &type, const QDateTime &time);
    int addAnnotationLocked(const QString &text, qint64 position, qint64 duration, bool alsoRaw);
    QDateTime nowLocked() const;

    mutable EngineMutex m_mutex; // guards every member below that is not atomic or const

    // The stages of a block, in pipeline order, each with the state it owns.
    DeviceSession m_session; // current and found devices, rate, channel count, flags
    SampleGuard m_inputGuard; // one channel per device channel
    ChannelBlock m_deviceBlock; // the block's device channels, finite
    MontageStage m_montage;
    ChannelBlock m_montageBlock; // unfiltered montage channels
    FilterBank m_filterBank;
    ChannelBlock m_filteredBlock; // filtered montage channels
    ReusedBlockLists m_filteredLists; // the result's filtered lists
    ReusedBlockLists m_rawLists; // the raw lists handed to a recording
    ChannelBuffers m_buffers; // rolling buffers and grab collections
    AlgorithmRunner m_algorithms;
    RhythmStage m_rhythms;
    RecordingSession m_record; // writers and log of the open recording
    qint64 m_recordDuration = 0; // seconds the EDF writer took
    QString m_recordError; // why the last recording did not start or had to stop
    bool m_recordEnded = false; // the last recording ended by itself (lastRecordEnded())
    std::atomic<int> m_recordWaitMs {2000};
    std::shared_ptr<RecordingFiles::Events> m_recordEvents; // told by the writer threads
    mutable std::mutex m_finishingMutex; // guards m_finishing (never held with m_mutex waiting)
    std::vector<std::unique_ptr<RecordingFiles>> m_finishing; // stopped, not yet complete
    int m_spectrumFileIntervalMs = 1000; // at most one spectrum record per interval

    // Processing settings.
    QString m_nodeName = QStringLiteral("C1");
    std::atomic<bool> m_dataGrabMode {false};
    std::atomic<bool> m_recording {false};
    bool m_unevenBlockReported = false; // one warning per device set-up
    QString m_dataFolder;
    float m_spectrumFrequencyStep = 0;
    float m_spectrumWindowSeconds = 0;
    float m_spectrumWindowStepSeconds = 0;
    float m_spectrumHanningPercent = 0;
    float m_storageTimeSeconds = 10.0f;
    float m_lpf = 40;
    float m_hpf = 2;
    float m_bsf = 50;
    float m_bsf2 = 0;
    int m_lpfOrder = 4;
    int m_hpfOrder = 4;
    std::shared_ptr<const Clock> m_clock;
};
