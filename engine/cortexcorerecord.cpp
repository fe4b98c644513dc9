// CortexCore: recording. The writers and the log live in RecordingSession; every call here takes
// the engine lock, which the pipeline holds for a whole block, so a block is never written into
// a writer that another thread is closing.

#include "engine/cortexcore.h"

#include "engine/devices/abstractdevice.h"
#include "engine/enginelog.h"
#include "foundation/clock.h"
#include "foundation/globalconsole.h"
#include "foundation/texthelper.h"
#include "signal/custombcialgorithm.h"
#include "signal/recordinglogline.h"
#include "signal/recordingmark.h"
#include "signal/spectrumanalyzer.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <limits>

namespace {

const QString annotationType = RecordingLogLine::annotationType;

} // namespace

QDateTime CortexCore::nowLocked() const
{
    return QDateTime::fromMSecsSinceEpoch(m_clock->epochMs());
}

void CortexCore::setIsRecording(bool recording)
{
    m_recording = recording;
    emit isRecordingChanged(recording);
}

bool CortexCore::startRecord(const QString &path, bool full)
{
    RecordingSession::Setup setup;
    QList<QString> startLines;
    QDateTime start;
    std::unique_ptr<RecordingFiles> files;
    {
        EngineLocker lock(m_mutex, "startRecord");
        if (!lock)
            return false;
        m_recordEnded = false;
        if (!(m_session.frequency > 0)) {
            m_recordError = QStringLiteral("no device rate is known");
            return false;
        }
        start = nowLocked();
        const QString base = RecordingSession::basePathInside(
            m_dataFolder, path, TextHelper::DateTimeFileString(start, true));
        if (base.isEmpty()) {
            // Refused before anything is stopped: a recording that runs goes on.
            m_recordError = QStringLiteral("the path leaves the data folder");
            GlobalConsole::writeLine(
                QStringLiteral("%1 RECORD REFUSED: THE PATH LEAVES THE DATA FOLDER: %2")
                    .arg(m_nodeName, path.left(200)));
            return false;
        }
        if (refuseNameInProgressLocked(base))
            return false;
        setup.basePath = base;
        setup.startMs = start.toMSecsSinceEpoch();
        setup.full = full;
        setup.deviceName = m_session.info.name;
        setup.names = m_montage.names();
        setup.rate = m_session.frequency;
        if (m_hpf > 0)
            setup.prefilters.insert(QStringLiteral("HP"), m_hpf);
        if (m_lpf > 0)
            setup.prefilters.insert(QStringLiteral("LP"), m_lpf);
        if (m_bsf > 0)
            setup.prefilters.insert(QStringLiteral("BS"), m_bsf);
        if (m_bsf2 > 0)
            setup.prefilters.insert(QStringLiteral("BS2"), m_bsf2);
        for (const MontageChannel &channel : std::as_const(m_montage.channels)) {
            setup.tdfExtra.insert(channel.name + QStringLiteral("_LPF"),
                QString::number(double(channel.lpf), 'f', 2));
            setup.tdfExtra.insert(channel.name + QStringLiteral("_HPF"),
                QString::number(double(channel.hpf), 'f', 2));
            setup.tdfExtra.insert(channel.name + QStringLiteral("_BSF"),
                QString::number(double(channel.bsf), 'f', 2));
        }
        for (CustomBCIAlgorithm *algorithm : m_algorithms.algorithms())
            setup.algorithms.append(algorithm->name());
        setup.withSpectrum = !m_rhythms.analyzers.empty();
        if (setup.withSpectrum) {
            setup.frequencyStep = m_rhythms.analyzers.front()->getFrequencyStep();
            setup.windowSeconds = m_rhythms.analyzers.front()->getWindowSize();
            setup.taperPercent = m_spectrumHanningPercent;
        }
        files = m_record.prepare(setup, m_spectrumFileIntervalMs, m_recordEvents);

        // The start items are the log file's first lines, written as the files are opened.
        auto line = [this](const QVariant &value, const QString &type) {
            return RecordingLogLine::format(
                nowLocked().toMSecsSinceEpoch(), type, value.toString());
        };
        if (m_session.device)
            startLines.append(line(m_session.device->name(), QStringLiteral("Device")));
        startLines.append(line(start, QStringLiteral("Date")));
        startLines.append(line(start.toMSecsSinceEpoch(), QStringLiteral("Timestamp")));
        startLines.append(line(m_session.frequency, QStringLiteral("Frequency")));
        startLines.append(line(setup.names.join(QLatin1Char(',')), QStringLiteral("Channels")));
        startLines.append(line(int(setup.names.size()), QStringLiteral("ChannelCount")));
        startLines.append(line(m_hpf, QStringLiteral("HPF")));
        startLines.append(line(m_lpf, QStringLiteral("LPF")));
        startLines.append(line(m_bsf, QStringLiteral("BSF")));
        startLines.append(line(m_bsf2, QStringLiteral("BSF2")));
    }

    qCDebug(lcEngine).noquote() << "STOP ON START";
    stopRecord();
    {
        // The recording just stopped may have had this name, and a disk that did not complete
        // its files in time.
        EngineLocker lock(m_mutex, "startRecord");
        if (!lock || refuseNameInProgressLocked(setup.basePath))
            return false;
    }

    // Opened without the engine lock: the pipeline goes on while the disk answers.
    QString error;
    if (!files->open(startLines, std::chrono::milliseconds(m_recordWaitMs.load()), &error)) {
        const QString text = QStringLiteral("%1 RECORD NOT STARTED: %2").arg(m_nodeName, error);
        GlobalConsole::writeLine(text);
        qCWarning(lcEngine).noquote() << text;
        {
            EngineLocker lock(m_mutex, "startRecord");
            if (lock)
                m_recordError = error;
        }
        finishInBackground(std::move(files));
        return false;
    }

    const QString edfPath = setup.basePath + QStringLiteral(".edf");
    {
        EngineLocker lock(m_mutex, "startRecord");
        if (!lock || m_record.isOpen()) {
            // Another thread started a recording meanwhile: it stays, this one goes (finished
            // below, outside the lock, which the report of its files takes).
            files->close();
        } else {
            m_recordError.clear();
            m_recordDuration = 0;
            m_record.begin(std::move(files), setup, m_spectrumFileIntervalMs);
            m_recording = true;
            for (const QString &line : std::as_const(startLines))
                GlobalConsole::writeLine(line);
            // The items kept within 5 s of the start.
            const qint64 startMs = start.toMSecsSinceEpoch();
            for (const RecordingSession::PendingItem &item : m_record.takePending(startMs)) {
                if (!item.annotation) {
                    addLogItemLocked(item.value, item.type, nowLocked());
                    continue;
                }
                // Its log line goes with it, so the log also holds where it was put.
                const QString line = RecordingLogLine::format(
                    nowLocked().toMSecsSinceEpoch(), annotationType, item.value);
                if (m_record.annotate(
                        TextHelper::translit(item.value), 0, item.duration, false, line)
                    >= 0)
                    GlobalConsole::writeLine(line);
            }
        }
    }
    if (files) {
        finishInBackground(std::move(files));
        return false;
    }
    emit isRecordingChanged(true);
    emit recordStarted(edfPath);
    return true;
}

bool CortexCore::pauseRecord()
{
    {
        EngineLocker lock(m_mutex, "pauseRecord");
        if (!lock || !m_record.pause(m_clock->epochMs()))
            return false;
        addLogItemLocked(QVariant(), QStringLiteral("RECORD_PAUSE"), nowLocked());
    }
    emit recordPaused();
    return true;
}

bool CortexCore::continueRecord(const QString &reason)
{
    QString text;
    int onset = -1;
    {
        EngineLocker lock(m_mutex, "continueRecord");
        QString length;
        if (!lock || !m_record.resume(m_clock->epochMs(), &length))
            return false;
        const QString why = reason.isEmpty() ? QStringLiteral("PAUSED") : reason;
        addLogItemLocked(length, why, nowLocked());
        addLogItemLocked(QVariant(), QStringLiteral("RECORD_CONTINUE"), nowLocked());
        // The EDF file is continuous: the pause leaves no gap in its samples, only this
        // annotation. It goes where the samples resume, by the samples written; the recording
        // clock would also count the silence before a loss was noticed and place it too late.
        text = why + QLatin1Char(' ') + length;
        onset = addAnnotationLocked(text, m_record.samplePositionMs(), -1, true);
    }
    if (onset >= 0)
        emit newAnnotation(text, onset);
    emit recordContinued();
    return true;
}

QList<QString> CortexCore::stopRecord()
{
    std::unique_ptr<RecordingFiles> files;
    QList<QString> added;
    {
        EngineLocker lock(m_mutex, "stopRecord");
        if (!lock)
            return {};
        m_recordDuration = 0;
        files = endRecordLocked(&added);
    }
    if (!files)
        return {};
    // The files are waited for without the engine lock, and only so long: a disk that hangs
    // holds up neither the pipeline nor the caller.
    files->waitClosed(std::chrono::milliseconds(m_recordWaitMs.load()));
    QList<QString> paths = files->paths();
    const float duration = files->durationSeconds();
    paths.append(added);
    finishInBackground(std::move(files));
    emit isRecordingChanged(false);
    emit recordStopped(paths, duration);
    return paths;
}

std::unique_ptr<RecordingFiles> CortexCore::endRecordLocked(QList<QString> *addedFiles)
{
    if (!m_record.isOpen())
        return nullptr;
    addLogItemLocked(QVariant(), QStringLiteral("StopRecord"), nowLocked());
    m_recording = false;
    return m_record.end(addedFiles);
}

QString CortexCore::lastRecordError() const
{
    EngineLocker lock(m_mutex, "lastRecordError");
    return lock ? m_recordError : QString();
}

bool CortexCore::lastRecordEnded(QString *reason) const
{
    EngineLocker lock(m_mutex, "lastRecordEnded");
    if (!lock)
        return false;
    if (reason)
        *reason = m_recordError;
    return m_recordEnded;
}

QList<QString> CortexCore::recordFilesInProgress() const
{
    std::lock_guard<std::mutex> guard(m_finishingMutex);
    QList<QString> paths;
    for (const auto &files : m_finishing) {
        if (!files->isClosed())
            paths.append(files->paths());
    }
    return paths;
}

bool CortexCore::refuseNameInProgressLocked(const QString &basePath)
{
    bool finishing = false;
    {
        std::lock_guard<std::mutex> guard(m_finishingMutex);
        finishing = std::any_of(m_finishing.cbegin(), m_finishing.cend(),
            [&](const auto &files) { return files->basePath() == basePath && !files->isClosed(); });
    }
    // This engine's own recording of the name ends first (the start stops it).
    const bool own = m_record.isOpen() && m_record.lastRecordFile() == basePath;
    if (finishing) {
        // Two writers on one name would mix their files: the earlier recording is left to finish.
        m_recordError
            = QStringLiteral("the disk has not yet completed the files of an earlier recording of "
                             "this name (%1)")
                  .arg(QFileInfo(basePath).fileName());
    } else if (!own && RecordingMark::existsFor(basePath)) {
        // Another engine or program writes a recording of this name, or one waits for its repair
        // (or something that is no mark has the mark's name): its files and mark stay as they
        // are, and a running recording goes on.
        m_recordError = RecordingMark::takenReason(basePath);
    } else {
        return false;
    }
    GlobalConsole::writeLine(
        QStringLiteral("%1 RECORD NOT STARTED: %2").arg(m_nodeName, m_recordError));
    return true;
}

void CortexCore::setRecordingGate(RecordingFiles::Gate gate)
{
    EngineLocker lock(m_mutex, "setRecordingGate");
    if (lock)
        m_record.setGate(std::move(gate));
}

void CortexCore::finishInBackground(std::unique_ptr<RecordingFiles> files)
{
    // Asked once: files that completed between two looks would be neither reported nor kept.
    if (files && files->isClosed()) {
        reportCloseProblem(*files);
    } else if (files) {
        const QString text = QStringLiteral("%1 RECORD FILES STILL BEING COMPLETED: %2")
                                 .arg(m_nodeName, files->basePath());
        GlobalConsole::writeLine(text);
        qCWarning(lcEngine).noquote() << text;
        std::lock_guard<std::mutex> guard(m_finishingMutex);
        m_finishing.push_back(std::move(files));
    }
    reapFinishedRecordings();
}

void CortexCore::reapFinishedRecordings()
{
    std::vector<std::unique_ptr<RecordingFiles>> done;
    {
        std::lock_guard<std::mutex> guard(m_finishingMutex);
        for (auto it = m_finishing.begin(); it != m_finishing.end();) {
            if ((*it)->isClosed()) {
                done.push_back(std::move(*it));
                it = m_finishing.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &files : done) {
        const QString text
            = QStringLiteral("%1 RECORD FILES COMPLETED: %2").arg(m_nodeName, files->basePath());
        GlobalConsole::writeLine(text);
        qCInfo(lcEngine).noquote() << text;
        reportCloseProblem(*files);
    }
}

void CortexCore::abandonUnfinishedRecordings()
{
    // Every annotation answered true goes into its recording's journal first, for the next
    // start's repair. Each journal is saved on a thread of its own: all are started, then waited
    // for until one deadline, so the quit waits no longer for many recordings than for one.
    const std::chrono::milliseconds wait(m_recordWaitMs.load());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (const auto &files : m_finishing)
        files->startSavingJournal();
    for (const auto &files : m_finishing) {
        const QString unsaved = files->journalSaved(deadline, wait);
        QString text = QStringLiteral("%1 RECORD FILES ABANDONED, THE DISK DID NOT COMPLETE "
                                      "THEM: %2")
                           .arg(m_nodeName, files->paths().join(QStringLiteral(", ")));
        if (!unsaved.isEmpty())
            text += QStringLiteral("; ") + unsaved;
        GlobalConsole::writeLine(text);
        qCCritical(lcEngine).noquote() << text;
    }
    m_finishing.clear();
}

void CortexCore::reportCloseProblem(const RecordingFiles &files)
{
    const QList<QString> problems = files.closeProblems();
    if (problems.isEmpty())
        return;
    const QString text = QStringLiteral("%1 RECORD FILES INCOMPLETE: %2")
                             .arg(m_nodeName, problems.join(QStringLiteral("; ")));
    GlobalConsole::writeLine(text);
    qCCritical(lcEngine).noquote() << text;
    EngineLocker lock(m_mutex, "reportCloseProblem");
    if (!lock)
        return;
    // After the reason a failed recording ended with, when there is one; each problem once (the
    // failure it ended with comes first among the close's problems too).
    for (const QString &problem : problems) {
        if (m_recordError.contains(problem))
            continue;
        if (!m_recordError.isEmpty())
            m_recordError += QStringLiteral("; ");
        m_recordError += problem;
    }
}

bool CortexCore::endFailedRecordingLocked(QList<QString> *paths, float *duration)
{
    const QString reason = m_record.failure();
    return !reason.isEmpty()
        && endRecordingLocked(reason, QStringLiteral("RecordError"), paths, duration);
}

bool CortexCore::endRecordingLocked(
    const QString &reason, const QString &logType, QList<QString> *paths, float *duration)
{
    if (!m_record.isOpen())
        return false;
    // Told once: the recording ends here, with the reason where the user looks.
    const QString text = QStringLiteral("%1 RECORD STOPPED: %2").arg(m_nodeName, reason);
    GlobalConsole::writeLine(text);
    qCCritical(lcEngine).noquote() << text;
    m_recordError = reason;
    m_recordEnded = true;
    addLogItemLocked(reason, logType, nowLocked());
    QList<QString> added;
    std::unique_ptr<RecordingFiles> files = endRecordLocked(&added);
    m_recordDuration = 0;
    *paths = files->paths() + added;
    *duration = files->durationSeconds();
    // Never waited for here (the pipeline and the lock must not wait for the disk).
    std::lock_guard<std::mutex> guard(m_finishingMutex);
    m_finishing.push_back(std::move(files));
    return true;
}

void CortexCore::onRecordingEvent()
{
    QList<QString> paths;
    float duration = 0;
    bool ended = false;
    {
        EngineLocker lock(m_mutex, "onRecordingEvent");
        if (!lock)
            return;
        ended = endFailedRecordingLocked(&paths, &duration);
    }
    if (ended) {
        emit isRecordingChanged(false);
        emit recordStopped(paths, duration);
    }
    reapFinishedRecordings();
}

bool CortexCore::addLogItem(const QVariant &value, const QString &type, const QDateTime &time)
{
    EngineLocker lock(m_mutex, "addLogItem");
    return lock && addLogItemLocked(value, type, time.isValid() ? time : nowLocked());
}

bool CortexCore::addLogItemLocked(const QVariant &value, const QString &type, const QDateTime &time)
{
    const QString text = value.toString();
    if (m_record.isOpen() && !m_record.lastRecordFile().isEmpty()) {
        const QString line = RecordingLogLine::format(time.toMSecsSinceEpoch(), type, text);
        if (m_record.appendLog(line)) {
            // The user's identity belongs in the recording's log (the synchroniser finds the
            // owner by it), never in the console or its log file.
            GlobalConsole::writeLine(type == QLatin1String("GUID")
                    ? QString::number(time.toMSecsSinceEpoch()) + QLatin1Char('\t') + type
                        + QStringLiteral("\t(hidden)")
                    : line);
            return true;
        }
    } else {
        RecordingSession::PendingItem item;
        item.time = m_clock->epochMs();
        item.value = text;
        item.type = type;
        item.annotation = type == annotationType;
        m_record.keep(item);
    }
    qCDebug(lcEngine).noquote() << "Unable to put log: REC - " << m_record.isOpen()
                                << ", FILE: " << m_record.lastRecordFile();
    return false;
}

int CortexCore::addAnnotation(const QString &text, int position, int duration)
{
    int onset = -1;
    QList<QString> paths;
    float length = 0;
    bool ended = false;
    {
        EngineLocker lock(m_mutex, "addAnnotation");
        if (!lock)
            return -1;
        // A recording whose file failed has ended, even when its engine has not yet looked: the
        // annotation is refused (the caller sees why in lastRecordError()), not taken into a
        // recording that is over.
        ended = endFailedRecordingLocked(&paths, &length);
        // A disk that hangs would take the annotation only to lose it: it is refused instead,
        // and the caller sees why in recordingStall().
        if (!ended && !(m_record.isOpen() && !m_record.stall().isEmpty()))
            onset = addAnnotationLocked(text, position, duration, false);
    }
    if (ended) {
        emit isRecordingChanged(false);
        emit recordStopped(paths, length);
        return -1;
    }
    if (onset >= 0)
        emit newAnnotation(text, onset);
    return onset;
}

int CortexCore::addAnnotationLocked(
    const QString &text, qint64 position, qint64 duration, bool alsoRaw)
{
    if (!m_record.isOpen() || m_record.lastRecordFile().isEmpty()) {
        addLogItemLocked(text, annotationType, nowLocked()); // kept for a start
        return -1;
    }
    // The log line and the annotation go to the writer thread as one operation, outside the
    // bound of the blocks, so that a flood of annotations never stops a recording whose disk
    // keeps up; a refused annotation leaves no line either.
    const QString line
        = RecordingLogLine::format(nowLocked().toMSecsSinceEpoch(), annotationType, text);
    const qint64 onset
        = m_record.annotate(TextHelper::translit(text), position, duration, alsoRaw, line);
    if (onset < 0) {
        qCDebug(lcEngine).noquote() << "RECORD: ANNOTATION REFUSED:" << text.left(40);
        return -1;
    }
    GlobalConsole::writeLine(line);
    // Callers take the onset as int ms: past 24.8 days it stays at the largest, never negative.
    return int(std::min<qint64>(onset, std::numeric_limits<int>::max()));
}

QString CortexCore::recordingStall() const
{
    EngineLocker lock(m_mutex, "recordingStall");
    return lock && m_record.isOpen() ? m_record.stall() : QString();
}

bool CortexCore::addFileToRecord(const QString &suffix, const QByteArray &data)
{
    QString path;
    {
        EngineLocker lock(m_mutex, "addFileToRecord");
        if (!lock)
            return false;
        path = m_record.addFile(suffix);
    }
    if (path.isEmpty())
        return false;
    // Written here, so the caller learns at once whether the file exists; a later stopRecord
    // reports a file that could not be written as one it could not read.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        qCWarning(lcEngine).noquote() << "RECORD: FILE NOT WRITTEN:" << path << file.errorString();
        return false;
    }
    return true;
}

void CortexCore::enableRecordRawEDF(bool enabled)
{
    EngineLocker lock(m_mutex, "enableRecordRawEDF");
    if (lock)
        m_record.rawEdfSwitch = enabled;
}

void CortexCore::enableRecordTDF(bool enabled)
{
    EngineLocker lock(m_mutex, "enableRecordTDF");
    if (lock)
        m_record.tdfSwitch = enabled;
}

void CortexCore::enableRecordKVD(bool enabled)
{
    EngineLocker lock(m_mutex, "enableRecordKVD");
    if (lock)
        m_record.kvdSwitch = enabled;
}

void CortexCore::enableRecordSpectrum(bool enabled)
{
    EngineLocker lock(m_mutex, "enableRecordSpectrum");
    if (lock)
        m_record.spectrumSwitch = enabled;
}

bool CortexCore::isRecordPaused() const
{
    EngineLocker lock(m_mutex, "isRecordPaused");
    return lock && m_record.isPaused();
}

QString CortexCore::lastRecordFileName() const
{
    EngineLocker lock(m_mutex, "lastRecordFileName");
    return lock ? m_record.lastRecordFile() : QString();
}

float CortexCore::currentRecordDuration() const
{
    EngineLocker lock(m_mutex, "currentRecordDuration");
    return lock ? float(m_recordDuration) : 0.0f;
}

void CortexCore::writeRecordingBlockLocked(const QList<QList<float>> &filtered,
    const QList<QList<float>> &raw, const CortexDataResult &result,
    const QList<StandartRhythmSample> &rhythms, qint64 now)
{
    if (!m_record.isOpen())
        return;
    if (result.hasSpectrum && !m_rhythms.analyzers.empty() && m_record.spectraDue(now)) {
        // Copies of their own: an analyser rewrites its last spectrum in place once it sees no
        // other holder, and that check does not order its writes after the writer thread's reads.
        m_record.writeSpectra(m_rhythms.lastSpectra(), now);
    }
    if (m_record.writeBlock(filtered, raw)) {
        // What the EDF writer took, not what was handed to it: a stalled disk shows as a
        // duration that stands still.
        m_recordDuration = m_record.writtenSeconds();
        emit recordDurationChanged(float(m_recordDuration));
    }
    if (!rhythms.isEmpty() && m_record.hasKvd() && !m_record.isPaused())
        writeKvdRowLocked(rhythms, now);
    QList<QString> paths;
    float duration = 0;
    if (endFailedRecordingLocked(&paths, &duration)) {
        // Emitted once the block is done, outside the lock.
        QMetaObject::invokeMethod(
            this,
            [this, paths, duration] {
                emit isRecordingChanged(false);
                emit recordStopped(paths, duration);
            },
            Qt::QueuedConnection);
    }
}

void CortexCore::writeKvdRowLocked(const QList<StandartRhythmSample> &rhythms, qint64 now)
{
    QList<QPair<QString, QVariant>> cells;
    cells.reserve(rhythms.size() * 7 + 8 + m_algorithms.algorithms().size());
    auto set = [&cells](const QString &column, const QVariant &value) {
        cells.append({column, value});
    };
    set(QStringLiteral("timestamp"), now);
    double powerSum = 0;
    const QList<QString> names = m_montage.names();
    for (qsizetype k = 0; k < rhythms.size(); ++k) {
        const QString suffix = QLatin1Char('_') + names.value(k);
        const StandartRhythmSample &sample = rhythms.at(k);
        set(QStringLiteral("alpha") + suffix, sample.alpha);
        set(QStringLiteral("beta") + suffix, sample.beta);
        set(QStringLiteral("gamma") + suffix, sample.gamma);
        set(QStringLiteral("delta") + suffix, sample.delta);
        set(QStringLiteral("theta") + suffix, sample.theta);
        set(QStringLiteral("spectrum_power") + suffix, sample.spectrumPower);
        set(QStringLiteral("Q") + suffix, m_rhythms.signalQuality.value(k));
        powerSum += double(sample.spectrumPower);
    }
    set(QStringLiteral("spectrum_power"), float(powerSum / double(rhythms.size())));
    const char *indexNames[] = {"meditation", "concentration"};
    for (int i = 0; i < 2; ++i) {
        const RhythmNormSample sample = m_rhythms.metaIndexes[size_t(i)].normalizer.currentSample();
        const QString name = QLatin1String(indexNames[i]);
        set(name, sample.result);
        set(name + QStringLiteral("_thr_min"), sample.low);
        set(name + QStringLiteral("_thr_max"), sample.top);
    }
    const QMap<QString, double> &values = m_algorithms.values();
    for (CustomBCIAlgorithm *algorithm : m_algorithms.algorithms())
        set(algorithm->name(), values.value(algorithm->name(), 0.0));
    m_record.writeKvdRow(cells);
}

void CortexCore::addRecordingFilterAnnotationLocked()
{
    auto part = [](const char *label, float value, int order) {
        QString text = QLatin1String(label) + QString::number(double(value), 'f', 1);
        if (order != 4)
            text += QStringLiteral("(%1)").arg(order);
        return text + QLatin1Char(';');
    };
    QString text
        = part("LP:", m_lpf, m_lpfOrder) + part("HP:", m_hpf, m_hpfOrder) + part("BS:", m_bsf, 4);
    if (m_bsf2 != 0)
        text += part("BS2:", m_bsf2, 4);
    m_record.annotate(text, -1, -1, true);
}
