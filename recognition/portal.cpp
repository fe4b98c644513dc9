/*
 * Records numbered states as EDF files in one folder, checks them, trains a classifier on them and
 * feeds the live signal to it. A state recording goes to a temporary file and, once the engine
 * reports enough seconds, is checked and renamed to the state's file; scanRecords then rebuilds
 * the list of valid files that gates training. train builds a Pipeline whose learner trains on its
 * own thread. A successful training installs the learner for feedLive, which runs on the engine's
 * thread under m_feedMutex. Replaced pipelines wait in m_retired until their thread has finished.
 */
#include "recognition/portal.h"

#include "engine/cortexcore.h"
#include "foundation/fileutilities.h"
#include "recognition/learningcsm.h"
#include "recognition/offlinedatasource.h"
#include "recognition/portalpreprocessor.h"
#include "recognition/portalprocessor.h"
#include "recognition/recognitionlog.h"
#include "signal/edfreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

// The objects of one training. Destruction order: the learner first (it waits for a running
// training thread, which the recogniser avoids by freeing only finished pipelines), then the
// objects it used.
struct Portal::Pipeline
{
    std::unique_ptr<PortalProcessor> classifier;
    std::unique_ptr<PortalPreprocessor> featureExtractor;
    std::unique_ptr<OfflineDataSource> trainingSource;
    std::unique_ptr<OfflineDataSource> referenceSource;
    std::unique_ptr<LearningCSM> learner;

    ~Pipeline()
    {
        // Orders the training thread's writes to the classifier before its destruction here.
        if (classifier)
            classifier->trainingEnded();
        // The body resets the learner, then the classifier; the remaining members then go in
        // reverse declaration order: reference source, training source, feature extractor.
        learner.reset();
        classifier.reset();
    }

    bool trainingRuns() const
    {
        // False when there is no learner, no training thread, or the thread has finished; such a
        // pipeline can be freed.
        return learner && learner->trainingThread() && learner->trainingThread()->isRunning();
    }
};

namespace {

QString g6(double value)
{
    // %g prints at most six significant digits without trailing zeros: 10 gives 10, 9.5 gives 9.5.
    return QString::asprintf("%g", value);
}

// How long a finished state recording may take the disk to close before it is given up:
// 600 waits of 100 ms.
constexpr int closeAttempts = 600;
constexpr int closeWaitMs = 100;

// Replaces target by source in one step (the target's old content stays whole until then).
QString replaceFile(const QString &source, const QString &target)
{
    // Returns an empty string on success and the system's message otherwise; an existing target is
    // replaced.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(source).toStdString()),
        std::filesystem::path(QFile::encodeName(target).toStdString()), error);
    return error ? QString::fromLocal8Bit(error.message().c_str()) : QString();
}

// n when the file's base name is a state number 1..maxStates.
int stateNumberOf(const QString &path, int maxStates)
{
    // 0 stands for no state: rest, 0 and any number above maxStates all give 0, while 03 gives 3.
    bool ok = false;
    const int n = FileUtilities::filename(path, false).toInt(&ok, 10);
    return ok && n >= 1 && n <= maxStates ? n : 0;
}

} // namespace

Portal::Portal(CortexCore *core, QObject *parent)
    : QObject(parent)
    , m_core(core)
{
    // Registered under both spellings, so signals carrying the state resolve whichever name they
    // use.
    qRegisterMetaType<Portal::RecognitionState>("Portal::RecognitionState");
    qRegisterMetaType<Portal::RecognitionState>("RecognitionState");
    if (m_core) {
        // Queued: the device handlers run on this object's thread after the engine's emitting call
        // returns.
        m_engineConnections << connect(m_core, &CortexCore::deviceStarted, this,
            &Portal::onDeviceStarted, Qt::QueuedConnection);
        m_engineConnections << connect(m_core, &CortexCore::deviceStopped, this,
            &Portal::onDeviceStopped, Qt::QueuedConnection);
    }
}

Portal::~Portal()
{
    m_engineConnections.clear();
    m_recognitionConnections.clear();
    // The live feed is detached under its lock before any pipeline is freed, so the engine's
    // thread stops reaching a learner.
    setLiveLearner(nullptr);
    // Waits for trainings still running (only in tests: the program keeps its recognisers).
    m_retired.clear();
    m_pipeline.reset();
}

int Portal::pipelineCount() const
{
    // Retired pipelines still waiting for their thread, plus the current one.
    return int(m_retired.size()) + (m_pipeline ? 1 : 0);
}

LearningCSM *Portal::learner() const
{
    return m_pipeline ? m_pipeline->learner.get() : nullptr;
}

void Portal::setState(RecognitionState state)
{
    if (m_recognitionState == state)
        return;
    m_recognitionState = state;
    emit recognitionStateChanged(state);
}

void Portal::endRecognition()
{
    // Makes recognitionStopped fire once per recognition, however many paths end it.
    if (m_recognitionState == NotRecognizing)
        return;
    setState(NotRecognizing);
    m_isRecognizing = false;
    emit recognitionStopped();
}

void Portal::setLiveLearner(LearningCSM *learner)
{
    std::lock_guard lock(m_feedMutex);
    m_liveLearner = learner;
}

void Portal::reset()
{
    endRecognition();
    m_lastState = -1;
    m_recognitionConnections.clear();
    // The feed is detached under the lock before the pipeline is retired, so the engine thread
    // never feeds a learner that may be freed.
    setLiveLearner(nullptr);
    // A state recording left behind would otherwise run on for ever.
    stopStateRecording();
    // A training still under way is superseded: its outcome is ignored and it is freed when
    // it ends.
    if (m_pipeline) {
        m_retired.push_back(std::move(m_pipeline));
        freeRetiredPipelines();
    }
    m_trainingErrors.clear();
}

QString Portal::temporaryBase(int n) const
{
    // Not a number: the scan never takes it for a state.
    return m_folder + QStringLiteral("recording-%1").arg(n);
}

bool Portal::engineRecordsOtherThanState() const
{
    // True when the engine records anything other than this object's temporary file of the current
    // state; with no state recording, any engine recording counts. Both the file names and the
    // canonical folders are compared.
    if (!m_core || !m_core->isRecording())
        return false;
    if (m_recordingState == 0)
        return true;
    const QFileInfo last(m_core->lastRecordFileName());
    return last.fileName() != QFileInfo(temporaryBase(m_recordingState)).fileName()
        || QDir(last.absolutePath()).canonicalPath() != QDir(m_folder).canonicalPath();
}

void Portal::removeTemporaryFiles(int n)
{
    for (const char *ending : {".edf", ".log"}) {
        const QString path = temporaryBase(n) + QLatin1String(ending);
        if (QFileInfo(path).isFile())
            QFile::remove(path);
    }
}

void Portal::stopStateRecording()
{
    if (m_recordingState == 0)
        return;
    // The engine is stopped only when the recording is this object's, never a recording started
    // elsewhere.
    const int n = m_recordingState;
    if (m_core && !engineRecordsOtherThanState())
        m_core->stopRecord();
    m_recordingState = 0;
    // Cut short: the state keeps the file it had.
    removeTemporaryFiles(n);
    scanRecords();
}

bool Portal::isClosing(int n) const
{
    // Both sides are cleaned, so differences in separators or dot segments do not hide a match.
    const QString recorded = QDir::cleanPath(temporaryBase(n) + QStringLiteral(".edf"));
    const QList<QString> open = m_core ? m_core->recordFilesInProgress() : QList<QString>();
    return std::any_of(open.cbegin(), open.cend(),
        [&](const QString &path) { return QDir::cleanPath(path) == recorded; });
}

void Portal::removeOnceClosed(int n, int attempts)
{
    // A new recording of the same state owns the temporary files now.
    if (m_recordingState == n)
        return;
    // Retries every 100 ms; after 600 tries (about a minute) the files are removed whether or not
    // the engine still lists them.
    if (isClosing(n) && attempts < closeAttempts) {
        QTimer::singleShot(
            closeWaitMs, this, [this, n, attempts] { removeOnceClosed(n, attempts + 1); });
        return;
    }
    removeTemporaryFiles(n);
}

void Portal::onEngineRecordStopped(int n)
{
    // This object's own stops forget the state first; a recording of the state that runs again
    // is not the one that stopped.
    if (m_recordingState != n || !m_core
        || (m_core->isRecording() && !engineRecordsOtherThanState()))
        return;
    // The engine ended it: a full or failing disk, a device restart.
    const QString why = m_core->lastRecordError();
    // Clearing the state first makes later progress or stop signals for n return early.
    m_recordingState = 0;
    m_recognitionConnections.clear();
    m_trainingErrors = {tr("State %1 was not recorded:").arg(n) + u' '
        + (why.isEmpty() ? tr("the engine stopped the recording") : why)};
    qCWarning(lcRecognition).noquote() << m_trainingErrors.first();
    // The engine may still be closing the file, so removal waits for it.
    removeOnceClosed(n, 0);
    endRecognition();
    scanRecords();
}

void Portal::keepStateRecording(int n, int attempts)
{
    // A new recording of the same state owns the temporary files now.
    if (m_recordingState == n)
        return;
    const QString recorded = temporaryBase(n) + QStringLiteral(".edf");
    const bool closing = isClosing(n);
    // The file is checked only once the engine no longer lists it as in progress; after 600 waits
    // with it still listed, the recording is rejected.
    if (closing && attempts < closeAttempts) {
        QTimer::singleShot(
            closeWaitMs, this, [this, n, attempts] { keepStateRecording(n, attempts + 1); });
        return;
    }

    QString problem;
    if (closing) {
        problem = tr("the disk did not finish the recording");
    } else {
        EDFReader reader(recorded);
        if (!reader.open()) {
            problem = tr("the recording cannot be read");
        } else {
            // Whole seconds only: a recording of 9.99 s counts as 9.
            const float seconds = float(std::trunc(reader.getSeconds()));
            if (seconds < RecordSeconds)
                problem = tr("the recording holds %1 s of the %2 s needed")
                              .arg(g6(double(seconds)), g6(double(RecordSeconds)));
            reader.close();
        }
    }
    // m_folder ends with a slash (see setFolder), so state 3 is kept as <folder>3.edf.
    const QString base = m_folder + QString::number(n);
    // Only a recording that passed every check replaces the state's earlier file; otherwise that
    // file stays.
    if (problem.isEmpty())
        problem = replaceFile(recorded, base + QStringLiteral(".edf"));
    if (problem.isEmpty()) {
        // The log goes with its recording; one that cannot follow is dropped, never left to
        // describe another file.
        const QString log = temporaryBase(n) + QStringLiteral(".log");
        if (QFileInfo(log).isFile() && !replaceFile(log, base + QStringLiteral(".log")).isEmpty())
            QFile::remove(base + QStringLiteral(".log"));
    } else {
        m_trainingErrors.append(tr("State %1 was not saved:").arg(n) + u' ' + problem);
        qCWarning(lcRecognition).noquote() << m_trainingErrors.last();
    }
    // Runs in every case: after a successful move it clears a log that could not follow, otherwise
    // the rejected recording.
    removeTemporaryFiles(n);
    emit recordsChanged();
    scanRecords();
}

void Portal::onDeviceStarted()
{
    if (!m_core)
        return;
    // Channel count and rate are read before reset and stored after it; scanRecords then checks
    // the files against them.
    const int channels = m_core->currentDeviceInfo().channelCount;
    const float rate = m_core->getCurrentDeviceFrequency();
    reset();
    m_deviceRate = rate;
    m_deviceChannels = channels;
    scanRecords();
}

void Portal::onDeviceStopped()
{
    // When idle there is nothing to stop, and the records and their checks stay as they are.
    if (m_recognitionState == NotRecognizing)
        return;
    // No device, no signal: a state recording is cut short (the state keeps its earlier file)
    // and a recognition ends.
    reset();
    scanRecords();
}

void Portal::setFolder(const QString &path)
{
    reset();
    QString folder = path;
    // Backslashes become slashes and a trailing slash is added, so file names can be appended
    // directly.
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    m_folder = folder;
    FileUtilities::createIfNotExists(m_folder);
    scanRecords();
}

bool Portal::scanRecords()
{
    m_pretrainingErrors.clear();
    m_recordedStates.clear();
    QStringList valid;
    const QList<QString> files
        = FileUtilities::getFilesOfType(m_folder, QStringLiteral("edf"), false, true);
    for (const QString &path : files) {
        // Files not named as a state 1..m_maxStates are skipped without an error.
        const int n = stateNumberOf(path, m_maxStates);
        if (n == 0)
            continue;
        const QString name = FileUtilities::filename(path, true);
        EDFReader reader(path);
        if (!reader.open()) {
            m_pretrainingErrors.append(
                tr("Cannot open file for reading:") + QStringLiteral(" '") + name + u'\'');
            continue;
        }
        bool ok = true;
        const qsizetype channels = reader.getChannelNames().size();
        if (channels != m_deviceChannels) {
            m_pretrainingErrors.append(tr("Channel amount doesn't match other files:")
                + QStringLiteral(" '") + name + QStringLiteral("' -> ") + QString::number(channels)
                + QStringLiteral("ch"));
            ok = false;
        }
        const float seconds = float(std::trunc(reader.getSeconds()));
        if (seconds < RecordSeconds) {
            m_pretrainingErrors.append(tr("Duration should be at least 10 seconds:")
                + QStringLiteral(" '") + name + QStringLiteral("' -> ") + g6(double(seconds))
                + tr("s"));
            ok = false;
        }
        const float rate = reader.samplingRate();
        // Rates may differ by up to 1 Hz: a 250 Hz device accepts 250.5 Hz and rejects 252 Hz.
        if (std::fabs(m_deviceRate - rate) > 1.0f) {
            m_pretrainingErrors.append(tr("Sampling rate should be the same as in current device:")
                + QStringLiteral(" '") + name + QStringLiteral("' -> ") + g6(double(rate))
                + tr("Hz"));
            ok = false;
        }
        // 1.edf and 01.edf are both state 1: the training could not tell which is meant.
        const qsizetype earlier = m_recordedStates.indexOf(n);
        // Checked only for files that passed every other check; earlier also indexes valid,
        // because valid and m_recordedStates grow together.
        if (ok && earlier >= 0) {
            m_pretrainingErrors.append(tr("More than one file for state %1:").arg(n)
                + QStringLiteral(" '") + FileUtilities::filename(valid.at(earlier), true)
                + QStringLiteral("', '") + name + u'\'');
            ok = false;
        }
        if (ok) {
            valid.append(path);
            m_recordedStates.append(n);
        }
        reader.close();
    }
    // Fewer than two valid files block training, and so does any error in any file, even when two
    // valid files exist.
    if (valid.size() < 2) {
        m_pretrainingErrors.append(tr("At least 2 states are required for recognition"));
        m_pretrainingErrors.append(tr("Press on a state circle to start recording"));
    }
    const bool result = m_pretrainingErrors.isEmpty();
    // Training uses these files only when the whole folder checked out.
    m_trainingFiles = result ? valid : QStringList();
    // Emitted unconditionally so views refresh after every scan; canTrainChanged fires only on a
    // change.
    emit recognitionStateChanged(m_recognitionState);
    emit recordsChanged();
    if (result != m_canTrain) {
        m_canTrain = result;
        emit canTrainChanged(result);
    }
    return result;
}

bool Portal::recordState(int n)
{
    if (n < 1 || n > m_maxStates || !m_core)
        return false;
    // A recording started elsewhere is never interrupted by a state recording.
    if (engineRecordsOtherThanState()) {
        qCWarning(lcRecognition) << "State" << n << "not recorded: the engine is recording";
        return false;
    }
    // Recognition, an earlier state recording and the current pipeline all end before the new
    // recording starts.
    stopRecognition();
    FileUtilities::createIfNotExists(m_folder);
    setState(Recording);
    m_isRecognizing = false;
    // Leftovers of an earlier recording of the same state are cleared before the engine writes
    // there.
    removeTemporaryFiles(n);
    if (!m_core->startRecord(temporaryBase(n), false)) {
        const QString why = m_core->lastRecordError();
        m_trainingErrors = {tr("State %1 was not recorded:").arg(n) + u' '
            + (why.isEmpty() ? tr("the engine did not start the recording") : why)};
        qCWarning(lcRecognition).noquote() << m_trainingErrors.first();
        removeTemporaryFiles(n);
        endRecognition();
        scanRecords();
        return false;
    }
    m_recordingState = n;
    // Both handlers carry n, so signals queued for an earlier recording are dropped by the state
    // checks.
    m_recognitionConnections << connect(
        m_core, &CortexCore::recordDurationChanged, this,
        [this, n](float seconds) { onRecordProgress(n, seconds); }, Qt::QueuedConnection);
    m_recognitionConnections << connect(
        m_core, &CortexCore::recordStopped, this, [this, n] { onEngineRecordStopped(n); },
        Qt::QueuedConnection);
    emit stateRecordingStarted(n);
    return true;
}

void Portal::onRecordProgress(int n, float seconds)
{
    if (m_recordingState != n)
        return;
    if (seconds < RecordSeconds) {
        // Percent of the required duration, truncated: half of RecordSeconds gives 50.
        emit recordProgress(int(std::trunc(seconds * 100.0f / RecordSeconds)));
        return;
    }
    if (m_core && !engineRecordsOtherThanState())
        m_core->stopRecord();
    // Cleared before keepStateRecording, which returns at once while m_recordingState still equals
    // n.
    m_recordingState = 0;
    emit stateRecordingEnded(n);
    m_recognitionConnections.clear();
    keepStateRecording(n, 0);
    endRecognition();
}

bool Portal::eraseState(int n)
{
    const QString base = m_folder + QLatin1Char('/') + QString::number(n);
    if (!QFile::exists(base + QStringLiteral(".edf")))
        return false;
    const bool removed = QFile::remove(base + QStringLiteral(".edf"));
    if (QFile::exists(base + QStringLiteral(".log")))
        QFile::remove(base + QStringLiteral(".log"));
    scanRecords();
    emit recordsChanged();
    // True when the recording was removed; the log is removed alongside it when present.
    return removed;
}

void Portal::startRecognition()
{
    reset();
    if (scanRecords())
        train();
}

void Portal::stopRecognition()
{
    reset();
}

bool Portal::train()
{
    m_recognitionConnections.clear();
    setLiveLearner(nullptr);
    m_trainingErrors.clear();
    // The current pipeline retires; freeRetiredPipelines frees each one whose thread has finished
    // or never ran.
    if (m_pipeline)
        m_retired.push_back(std::move(m_pipeline));
    freeRetiredPipelines();

    auto pipeline = std::make_unique<Pipeline>();
    // The classifier's window parameter is m_windowParameter / 20 with a floor of 0.5: 20 gives
    // 1.0, 5 gives 0.5.
    pipeline->classifier = std::make_unique<PortalProcessor>(m_pcaParameter,
        float(std::max(0.5, m_windowParameter / 20.0)), 10, 0.7f, m_deviceChannels,
        PortalPreprocessor::CanyonKnnIndepChan);
    pipeline->featureExtractor
        = std::make_unique<PortalPreprocessor>(1.0f, 45.0f, PortalPreprocessor::CanyonKnn);
    const int rate = int(std::trunc(m_deviceRate));
    pipeline->trainingSource
        = std::make_unique<OfflineDataSource>(rate, 0.1, OfflineDataSource::EdfFiles);
    pipeline->referenceSource
        = std::make_unique<OfflineDataSource>(rate, 0.1, OfflineDataSource::EdfFiles);
    // Both sources load the same files. The use argument is the device's channel count, so a
    // device with no channels makes the load fail.
    if (!pipeline->trainingSource->setTrainingFiles(m_trainingFiles, m_deviceChannels, m_maxStates)
        || !pipeline->referenceSource->setTrainingFiles(
            m_trainingFiles, m_deviceChannels, m_maxStates)) {
        m_trainingErrors.append(tr("Cannot create training file sequence"));
        // Both sources read the same files, so each unreadable file is reported once.
        for (const OfflineDataSource *source :
            {pipeline->trainingSource.get(), pipeline->referenceSource.get()}) {
            for (const QString &path : source->unreadableFiles()) {
                const QString line = tr("Cannot open file for reading:") + QStringLiteral(" '")
                    + FileUtilities::filename(path, true) + u'\'';
                if (!m_trainingErrors.contains(line))
                    m_trainingErrors.append(line);
            }
        }
        return false;
    }
    pipeline->learner = std::make_unique<LearningCSM>(pipeline->featureExtractor.get(),
        pipeline->classifier.get(), pipeline->trainingSource.get(),
        pipeline->referenceSource.get());
    LearningCSM *learner = pipeline->learner.get();
    Processor *classifier = pipeline->classifier.get();
    const int channels = pipeline->trainingSource->channelCount();
    learner->setLiveChannelCount(channels);
    learner->setup(2.0f, 0.5f, channels, true, false);
    // Each handler carries its own learner or classifier, so signals of a replaced pipeline can be
    // told apart as stale. The training thread's finished signal triggers freeing of retired
    // pipelines.
    connect(
        learner, &LearningCSM::onTrainComplete, this,
        [this, learner](bool ok) { onTrainingComplete(learner, ok); }, Qt::QueuedConnection);
    connect(
        classifier, &Processor::newResults, this,
        [this, classifier](const ProcessResult &result) { onResult(classifier, result); },
        Qt::QueuedConnection);
    connect(learner->trainingThread(), &QThread::finished, this, &Portal::freeRetiredPipelines,
        Qt::QueuedConnection);
    // Stored only after the load succeeded, so a failed train leaves no current pipeline.
    m_pipeline = std::move(pipeline);

    setState(Training);
    m_isRecognizing = false;
    learner->startTraining();
    return true;
}

void Portal::onTrainingComplete(LearningCSM *learner, bool ok)
{
    // A training superseded by a newer one, or stopped, has nothing more to say.
    if (!m_pipeline || m_pipeline->learner.get() != learner)
        return;
    m_isRecognizing = ok;
    if (!ok) {
        // The classifier's own reason is preferred; a generic message is used when it gives none.
        const QString reason = m_pipeline->classifier->failureReason();
        m_trainingErrors.append(reason.isEmpty() ? tr("The training failed") : reason);
    }
    emit trainingFinished(ok);
    if (!ok) {
        emit trainingFailed();
        endRecognition();
        return;
    }
    emit trainingComplete();
    m_recognitionConnections.clear();
    // The window still holds the last training window (of the last state file): live
    // decisions start from the live signal alone.
    learner->ResetDataBuffer();
    setLiveLearner(learner);
    // Direct connection: feedLive runs on whichever thread emits newDataByChannel, hence the feed
    // mutex.
    m_recognitionConnections << connect(
        m_core, &CortexCore::newDataByChannel, m_core,
        [this](const QList<QList<float>> &block) { feedLive(block); }, Qt::DirectConnection);
    if (m_recognitionState != Recognizing) {
        setState(Recognizing);
        m_isRecognizing = true;
        emit recognitionStarted();
    }
}

void Portal::feedLive(const QList<QList<float>> &block)
{
    std::lock_guard lock(m_feedMutex);
    if (!m_liveLearner || block.isEmpty())
        return;
    // Channels are concatenated one after another into a reused buffer guarded by the same lock:
    // two channels of four samples give eight values and a count of 4.
    m_flat.clear();
    for (const QList<float> &channel : block)
        m_flat.append(channel);
    m_liveLearner->feedLiveData(m_flat, int(block.first().size()));
}

void Portal::onResult(Processor *classifier, const ProcessResult &result)
{
    // Results of a pipeline no longer fed (queued before a stop) are stale.
    if (!m_isRecognizing || !m_pipeline || m_pipeline->classifier.get() != classifier)
        return;
    const auto it = result.constFind(QStringLiteral("Class"));
    // A result without a Class entry carries no decision and is ignored.
    if (it == result.cend())
        return;
    m_lastState = int(*it);
    emit stateRecognized(m_lastState);
}

// Runs after each train and whenever a training thread finishes; a pipeline still training stays
// until its own finished signal arrives.
void Portal::freeRetiredPipelines()
{
    // The live feed never holds a retired pipeline: setLiveLearner(nullptr) ran under the feed
    // lock before the pipeline was retired.
    std::erase_if(m_retired, [](const std::unique_ptr<Pipeline> &p) { return !p->trainingRuns(); });
}
