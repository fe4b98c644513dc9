#pragma once

#include "foundation/connectionhelper.h"
#include "recognition/processor.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class CortexCore;
class LearningCSM;
class OfflineDataSource;
class PortalPreprocessor;
class PortalProcessor;

// The mental-state recogniser of one node. The user records up to maxStates numbered states
// (n.edf in the state folder, written by the node's engine); scanRecords checks them against
// the running device; startRecognition trains a classifier on them (data prepared on this
// object's thread, the classifier trained on a thread of its own) and, once trained, the
// node's live filtered signal is classified and lastState follows it.
//
// Thread: lives on the GUI thread; every operation and handler runs there except the live
// feed, which runs on the node thread inside the engine's block processing. The live feed and
// this thread share only the pipeline being fed, behind a mutex of its own (taken after the
// engine's lock, never the other way round): a replaced pipeline is freed once no feed can use
// it and, when its training is still running, once that training has ended. The engine is not
// owned and must outlive this object.
//
// Failures never raise: problems with the state files become lines of pretrainingErrors and
// make scanRecords false; a pipeline that cannot be built puts a line into trainingErrors.
class Portal : public QObject
{
    Q_OBJECT
public:
    enum RecognitionState { NotRecognizing = 0, Recording = 1, Training = 2, Recognizing = 3 };
    Q_ENUM(RecognitionState)
    enum PortalError {
        PortalError_InvalidDuration = 0,
        PortalError_InvalidChannelAmount = 1,
        PortalError_NotEnoughFiles = 2
    };
    Q_ENUM(PortalError)

    explicit Portal(CortexCore *core, QObject *parent = nullptr);
    ~Portal() override;

    // The state folder ("\" becomes "/", a trailing "/" is added); created when missing, then
    // scanned.
    void setFolder(const QString &path);
    QString folder() const { return m_folder; }

    // True when the valid state files suffice for training.
    bool scanRecords();
    // Records state n (1..maxStates) for the record length. Refused (false, nothing changes)
    // for n out of range and while the engine runs a recording that is not a state recording
    // of this object: the user's recording is never stopped for a state. False also when the
    // engine does not start the recording: the state is then NotRecognizing and the reason is
    // in trainingErrors. A recording the engine ends before the record length (a full or
    // failing disk) ends the same way once the engine reports it.
    //
    // The state is recorded into a temporary file of the folder that replaces n.edf (and n.log)
    // only once it holds the record length: an interrupted recording leaves the state's earlier
    // file as it was. The folder is rescanned whenever a state recording ends, however.
    Q_INVOKABLE bool recordState(int n);
    // Deletes n.edf and n.log; true when n.edf existed and was removed.
    Q_INVOKABLE bool eraseState(int n);
    // Rescans and, when the files suffice, trains; recognition follows a successful training.
    Q_INVOKABLE void startRecognition();
    // Ends a state recording (stopping it in the engine and dropping its temporary file), a
    // training (its outcome is then ignored) or the recognition.
    Q_INVOKABLE void stopRecognition();
    // Builds the training pipeline and starts training.
    bool train();

    RecognitionState recognitionState() const { return m_recognitionState; }
    bool isRecognizing() const { return m_isRecognizing; }
    bool canTrain() const { return m_canTrain; }
    int maxStates() const { return m_maxStates; }
    QList<int> recordedStates() const { return m_recordedStates; }
    int lastState() const { return m_lastState; }
    QStringList pretrainingErrors() const { return m_pretrainingErrors; }
    QStringList trainingErrors() const { return m_trainingErrors; }
    QStringList trainingFiles() const { return m_trainingFiles; }
    // The state recording in progress (0 when none).
    int recordingStateNumber() const { return m_recordingState; }
    // Pipelines alive: the current one and replaced ones whose training still runs.
    int pipelineCount() const;
    // The learner of the current pipeline (null before the first training); for tests.
    LearningCSM *learner() const;

    // Record length in seconds (10).
    static constexpr float RecordSeconds = 10.0f;
    // Base path (without ".edf") under which state n is recorded before it replaces n.edf.
    QString temporaryBase(int n) const;

signals:
    void trainingStarted();
    void trainingFinished(bool trained);
    void trainingComplete();
    void trainingFailed();
    void stateRecognized(int state);
    void recordsChanged();
    void canTrainChanged(bool can);
    void stateRecordingStarted(int state);
    void stateRecordingEnded(int state);
    void recognitionStateChanged(Portal::RecognitionState state);
    void recordProgress(int percent);
    void recognitionStopped();
    void recognitionStarted();

private:
    struct Pipeline;

    void onDeviceStarted();
    void onDeviceStopped();
    void onRecordProgress(int n, float seconds);
    void onTrainingComplete(LearningCSM *learner, bool ok);
    void onResult(Processor *classifier, const ProcessResult &result);
    // Node thread, under the engine's lock.
    void feedLive(const QList<QList<float>> &block);

    void endRecognition();
    void reset();
    void setState(RecognitionState state);
    // Stops the engine's recording when it is this object's state recording; an unfinished
    // state recording's temporary files are removed and the folder rescanned.
    void stopStateRecording();
    // Moves a finished state recording over n.edf and n.log once the engine has closed it;
    // then rescans.
    void keepStateRecording(int n, int attempts);
    void removeTemporaryFiles(int n);
    // True while the engine still completes the files of state n's last recording.
    bool isClosing(int n) const;
    // Removes state n's temporary files once the engine has closed them (bounded wait).
    void removeOnceClosed(int n, int attempts);
    // The engine ended state n's recording before it held the record length (a full or failing
    // disk, a device restart): the state is not recorded, with the engine's reason in
    // trainingErrors, and the temporary files go.
    void onEngineRecordStopped(int n);
    bool engineRecordsOtherThanState() const;
    void setLiveLearner(LearningCSM *learner);
    // Frees replaced pipelines whose training no longer runs.
    void freeRetiredPipelines();

    float m_deviceRate = 0;
    int m_deviceChannels = 0;
    bool m_canTrain = false;
    ConnectionHelper m_recognitionConnections;
    ConnectionHelper m_engineConnections;
    int m_lastState = -1;
    bool m_isRecognizing = false;
    QString m_folder;
    CortexCore *m_core = nullptr;
    QStringList m_pretrainingErrors;
    QStringList m_trainingErrors;
    QStringList m_trainingFiles;
    QList<int> m_recordedStates;
    std::unique_ptr<Pipeline> m_pipeline;
    std::vector<std::unique_ptr<Pipeline>> m_retired;
    RecognitionState m_recognitionState = NotRecognizing;
    int m_maxStates = 4;
    int m_windowParameter = 60;
    int m_pcaParameter = 4;
    int m_recordingState = 0;

    // Guards m_liveLearner and m_flat between the GUI thread and the node thread's feed.
    mutable std::mutex m_feedMutex;
    LearningCSM *m_liveLearner = nullptr;
    QList<float> m_flat;
};
