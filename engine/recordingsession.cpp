/*
 * Keeps the engine's view of one open recording and turns its calls into operations queued on a
 * RecordingFiles, which writes them on a thread of its own. A recording is described by prepare(),
 * made current by begin() and handed back by end(). In between, writeBlock() gathers blocks into a
 * pooled batch that flushBlocks() sends on before any other file operation, so the writer gets
 * blocks, spectra, rows, annotations and log lines in call order. The first queue refusal sets
 * m_overflow through refused(); from then on failure() reports it and no more blocks or
 * annotations are taken. Log items kept between recordings and files a client adds live here too.
 */
#include "engine/recordingsession.h"

#include "engine/enginelog.h"
#include "foundation/fileutilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

RecordingSession::RecordingSession() = default;

// An open recording's close is queued and the returned files are dropped at once; the added files
// are discarded.
RecordingSession::~RecordingSession()
{
    QList<QString> added;
    end(&added);
}

QString RecordingSession::basePathInside(
    const QString &dataFolder, const QString &path, const QString &fileTime)
{
    // The root is absolute and cleaned so texts like "a/../b" compare by their real place: with
    // root "/data" that gives "/data/b".
    const QString root = QDir::cleanPath(
        QDir(dataFolder.isEmpty() ? QDir::currentPath() : dataFolder).absolutePath());
    if (path.isEmpty())
        return root + QLatin1Char('/') + fileTime;
    const QString wanted
        = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : root + QLatin1Char('/') + path);
    // The trailing slash keeps "/data2/x" from passing as inside "/data". The size test refuses
    // the folder itself when the root already ends in a slash (root "/", wanted "/").
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!wanted.startsWith(prefix) || wanted.size() == prefix.size())
        return {};
    // The text stays inside; a link inside the folder must not lead out either.
    if (!FileUtilities::isInsideFolder(wanted, root))
        return {};
    return wanted;
}

bool RecordingSession::acceptsSuffix(const QString &suffix)
{
    // Segments are joined by single dots, so "..", "a..b", a leading or trailing dot and any "/"
    // fail to match.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*$"));
    return suffix.size() <= 32 && pattern.match(suffix).hasMatch();
}

std::unique_ptr<RecordingFiles> RecordingSession::prepare(const Setup &setup,
    int spectrumIntervalMs, std::shared_ptr<RecordingFiles::Events> events) const
{
    RecordingFiles::Setup files;
    files.basePath = setup.basePath;
    files.startMs = setup.startMs;
    files.names = setup.names;
    files.rate = setup.rate;
    files.prefilters = setup.prefilters;
    files.tdfExtra = setup.tdfExtra;
    files.algorithms = setup.algorithms;
    // These are the same expressions begin() uses for m_raw, m_kvdOn and m_spectrumOn, so the
    // session's flags match the files asked for. TDF follows its switch alone, even when
    // setup.full is false.
    files.raw = rawEdfSwitch && setup.full;
    files.tdf = tdfSwitch;
    files.kvd = kvdSwitch && setup.full;
    files.spectrum = spectrumSwitch && setup.full && setup.withSpectrum;
    files.frequencyStep = setup.frequencyStep;
    files.windowSeconds = setup.windowSeconds;
    files.taperPercent = setup.taperPercent;
    files.spectrumIntervalMs = spectrumIntervalMs;
    return std::make_unique<RecordingFiles>(files, m_gate, std::move(events));
}

void RecordingSession::begin(
    std::unique_ptr<RecordingFiles> files, const Setup &setup, int spectrumIntervalMs)
{
    // Every per-recording counter starts again. The batch is cleared rather than dropped, so its
    // storage is reused.
    m_lastRecordFile = setup.basePath;
    m_addedFiles.clear();
    m_rate = setup.rate;
    m_deviceName = setup.deviceName;
    m_names = setup.names;
    m_samplesHanded = 0;
    m_annotations = 0;
    m_overflow.clear();
    if (m_batch)
        m_batch->clear();
    m_paused = false;
    m_lastSpectrumWrite = 0;
    m_spectrumIntervalMs = spectrumIntervalMs;
    m_raw = rawEdfSwitch && setup.full;
    m_kvdOn = kvdSwitch && setup.full;
    m_spectrumOn = spectrumSwitch && setup.full && setup.withSpectrum;
    m_files = std::move(files);
}

QString RecordingSession::takeoverReason(
    const QString &device, const QList<QString> &names, float rate) const
{
    // A match of device, channels and rate (compared exactly as floats) counts as the same device,
    // as after a reconnection.
    if (!m_files || (device == m_deviceName && names == m_names && rate == m_rate))
        return {};
    auto describe = [](const QString &name, const QList<QString> &channels, float hz) {
        return QStringLiteral("%1 (%2 at %3 Hz)")
            .arg(name.isEmpty() ? QStringLiteral("a device without a name") : name,
                channels.join(QLatin1Char(',')))
            .arg(double(hz));
    };
    return QStringLiteral("Recording ended: the device changed from %1 to %2")
        .arg(describe(m_deviceName, m_names, m_rate), describe(device, names, rate));
}

QString RecordingSession::failure() const
{
    if (!m_files)
        return {};
    // A queue refusal is reported before the files' own failure.
    return m_overflow.isEmpty() ? m_files->failure() : m_overflow;
}

void RecordingSession::refused(bool accepted)
{
    // Only the first refusal is worded; later ones keep that text.
    if (accepted || !m_overflow.isEmpty())
        return;
    m_overflow = QStringLiteral("the disk cannot keep up: %1 file operations wait")
                     .arg(RecordingWriter::maxPending);
}

bool RecordingSession::writeBlock(
    const QList<QList<float>> &filtered, const QList<QList<float>> &raw)
{
    if (!m_files || m_paused || !m_overflow.isEmpty())
        return false;
    // The count is per channel and taken from the first filtered channel: a 32-sample block adds
    // 32.
    if (!filtered.isEmpty())
        m_samplesHanded += filtered.first().size();
    if (!m_batch)
        m_batch = m_batchPool->take(nullptr);
    m_batch->append(filtered, raw);
    if (m_batch->blockCount() >= blocksPerTask)
        flushBlocks();
    return true;
}

qint64 RecordingSession::writtenSeconds() const
{
    // The EDF writer's records last one second each: its duration in whole records.
    const qint64 perRecord = qint64(m_rate);
    // A rate of 250.7 Hz gives 250 samples per record, so 1000 accepted samples make 4 s. A rate
    // below 1 gives 0.
    return m_files && perRecord > 0 ? m_files->acceptedSamples() / perRecord : 0;
}

bool RecordingSession::spectraDue(qint64 now) const
{
    // With a 1000 ms interval and the last write at 5000, now 5999 is not due and 6000 is.
    return m_files && !m_paused && m_spectrumOn
        && now - m_lastSpectrumWrite >= m_spectrumIntervalMs;
}

void RecordingSession::writeSpectra(const QList<QList<float>> &spectra, qint64 now)
{
    if (!spectraDue(now))
        return;
    m_lastSpectrumWrite = now;
    // Pending blocks go first, so the spectra follow the samples handed before them.
    flushBlocks();
    refused(m_files->writeSpectra(spectra, now));
}

void RecordingSession::writeKvdRow(const QList<QPair<QString, QVariant>> &cells)
{
    if (!m_files || m_paused || !m_kvdOn)
        return;
    flushBlocks();
    refused(m_files->writeKvdRow(cells));
}

bool RecordingSession::pause(qint64 now)
{
    if (!m_files || m_paused)
        return false;
    m_pauseTime = now;
    m_paused = true;
    flushBlocks();
    refused(m_files->pause());
    return true;
}

bool RecordingSession::resume(qint64 now, QString *length)
{
    if (!m_files || !m_paused)
        return false;
    m_paused = false;
    *length = QString::number(double(now - m_pauseTime) / 1000.0, 'f', 1) + QLatin1Char('s');
    flushBlocks();
    refused(m_files->resume());
    return true;
}

void RecordingSession::flushBlocks()
{
    if (!m_batch || m_batch->isEmpty() || !m_files)
        return;
    // The writer thread takes this batch; the next one is one it gave back (or a new one with
    // this one's room).
    std::shared_ptr<RecordingBatch> batch = m_batch;
    m_batch = m_batchPool->take(batch.get());
    // Once overflow is set, every later batch is refused without reaching the queue.
    if (!m_overflow.isEmpty() || !m_files->writeBlocks(batch)) {
        // Refused: these samples never reach the file.
        for (qsizetype b = 0; b < batch->blockCount(); ++b)
            m_samplesHanded -= batch->samplesOf(b);
        refused(false);
    }
}

QString RecordingSession::stall() const
{
    const qint64 busy = busyMs();
    if (busy < stallMs)
        return {};
    // The time is shown in whole seconds: 4500 ms busy reads "4 s".
    return QStringLiteral("the disk has not completed a write for %1 s; the recording waits")
        .arg(busy / 1000);
}

qint64 RecordingSession::samplePositionMs() const
{
    // The negated test also returns 0 for a NaN rate.
    if (!(m_rate > 0))
        return 0;
    // 1250 samples at 250 Hz put the next sample at 5000 ms.
    return std::llround(double(m_samplesHanded) * 1000.0 / double(m_rate));
}

qint64 RecordingSession::annotate(
    const QString &text, qint64 onsetMs, qint64 durationMs, bool alsoRaw, const QString &logLine)
{
    // A recording that failed is about to end: from the moment its failure is known it takes
    // no more (those accepted before still reach every file that can take them).
    if (!m_files || m_annotations >= maxAnnotations || !failure().isEmpty())
        return -1;
    // Blocks are flushed after the onset is taken, so the annotation is queued behind the samples
    // it refers to.
    const qint64 onset = onsetMs < 0 ? samplePositionMs() : onsetMs;
    flushBlocks();
    // A refused annotation is the caller's to report; the recording itself is well.
    if (!m_files->annotate(text, onset, durationMs, alsoRaw, logLine))
        return -1;
    // Only accepted annotations count towards maxAnnotations.
    ++m_annotations;
    return onset;
}

std::unique_ptr<RecordingFiles> RecordingSession::end(QList<QString> *addedFiles)
{
    if (!m_files)
        return nullptr;
    // Flushing first queues the close behind the last blocks. m_lastRecordFile is kept, so
    // addFile() still names files of the recording just ended.
    flushBlocks();
    m_files->close();
    *addedFiles = m_addedFiles;
    m_paused = false;
    if (m_batch)
        m_batch->clear();
    return std::move(m_files);
}

bool RecordingSession::appendLog(const QString &line)
{
    if (!m_files || m_lastRecordFile.isEmpty())
        return false;
    flushBlocks();
    // A recording that ends on a failure still gets its last lines, past the queue's bound.
    refused(m_files->appendLog(line, !failure().isEmpty()));
    return true;
}

void RecordingSession::keep(const PendingItem &item)
{
    // Only items near the next start are ever written: older ones need not be kept, which
    // bounds the list while no recording runs.
    m_pending.erase(
        std::remove_if(m_pending.begin(), m_pending.end(),
            [&](const PendingItem &kept) { return item.time - kept.time >= pendingWindowMs; }),
        m_pending.end());
    m_pending.append(item);
}

QList<RecordingSession::PendingItem> RecordingSession::takePending(qint64 startTime)
{
    QList<PendingItem> near;
    for (const PendingItem &item : std::as_const(m_pending)) {
        // The window covers both sides of the start: a start at 10000 takes items from 5001 to
        // 14999. All other items are forgotten.
        if (std::llabs(item.time - startTime) < pendingWindowMs)
            near.append(item);
    }
    m_pending.clear();
    return near;
}

QString RecordingSession::addFile(const QString &suffix)
{
    if (m_lastRecordFile.isEmpty())
        return {};
    if (!acceptsSuffix(suffix)) {
        qCWarning(lcEngine).noquote() << "RECORD: FILE SUFFIX REFUSED:" << suffix.left(64);
        return {};
    }
    const QString path = m_lastRecordFile + QLatin1Char('.') + suffix;
    // The path joins the list before the caller writes the file, and asking twice for the same
    // suffix lists it twice.
    m_addedFiles.append(path);
    return path;
}
