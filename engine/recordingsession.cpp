#include "engine/recordingsession.h"

#include "engine/enginelog.h"
#include "foundation/fileutilities.h"
#include "signal/edfwriter.h"
#include "signal/kvdwriter.h"
#include "signal/spectrumfile.h"
#include "signal/textdatafile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

RecordingSession::RecordingSession() = default;

RecordingSession::~RecordingSession()
{
    float duration = 0;
    close(&duration);
}

QString RecordingSession::basePathInside(
    const QString &dataFolder, const QString &path, const QString &fileTime)
{
    const QString root = QDir::cleanPath(
        QDir(dataFolder.isEmpty() ? QDir::currentPath() : dataFolder).absolutePath());
    if (path.isEmpty())
        return root + QLatin1Char('/') + fileTime;
    const QString wanted
        = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : root + QLatin1Char('/') + path);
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
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*$"));
    return suffix.size() <= 32 && pattern.match(suffix).hasMatch();
}

struct RecordingSession::Files
{
    std::unique_ptr<EDFWriter> edf;
    std::unique_ptr<EDFWriter> rawEdf;
    std::unique_ptr<TextDataFile> tdf;
    std::unique_ptr<KVDWriter> kvd;
    std::unique_ptr<SpectrumFile> spectrum;
    QString logPath;
    float durationSeconds = 0; // of the EDF file, set when it is closed
    QList<QString> closedPaths;
};

void RecordingSession::open(const Setup &setup, int spectrumIntervalMs)
{
    m_lastRecordFile = setup.basePath;
    m_addedFiles.clear();
    m_rate = setup.rate;
    m_samplesWritten = 0;
    m_paused = false;
    m_lastSpectrumWrite = 0;
    m_spectrumIntervalMs = spectrumIntervalMs;
    m_raw = rawEdfSwitch && setup.full;
    m_kvdOn = kvdSwitch && setup.full;
    m_spectrumOn = spectrumSwitch && setup.full && setup.withSpectrum;
    const bool tdf = tdfSwitch;
    const bool raw = m_raw;
    const bool kvd = m_kvdOn;
    const bool spectrum = m_spectrumOn;
    m_files = std::make_shared<Files>();
    m_open = true;

    post([files = m_files, setup, tdf, raw, kvd, spectrum, spectrumIntervalMs] {
        const int rate = int(setup.rate);
        const QString &base = setup.basePath;
        files->logPath = base + QStringLiteral(".log");
        files->edf = std::make_unique<EDFWriter>(
            base + QStringLiteral(".edf"), setup.names, rate, setup.prefilters);
        files->edf->takeStartTime();
        if (!files->edf->isFileOpen())
            qCWarning(lcEngine).noquote()
                << "RECORD: EDF FILE NOT OPENED:" << files->edf->errorString();
        if (raw)
            files->rawEdf = std::make_unique<EDFWriter>(
                base + QStringLiteral(".raw.bdf"), setup.names, rate, QMap<QString, float>());
        if (setup.startMs > 0) {
            const QDateTime start = QDateTime::fromMSecsSinceEpoch(setup.startMs);
            files->edf->setStartDateTime(start);
            if (files->rawEdf)
                files->rawEdf->setStartDateTime(start);
        }
        if (tdf) {
            files->tdf = std::make_unique<TextDataFile>(base + QStringLiteral(".tdf"));
            if (!files->tdf->openForWrite(setup.names, setup.rate, setup.tdfExtra)) {
                qCDebug(lcEngine).noquote()
                    << "RECORD: TEXT DATA FILE NOT OPENED, GOING ON WITHOUT";
                files->tdf.reset();
            }
        }
        if (kvd) {
            files->kvd = std::make_unique<KVDWriter>();
            files->kvd->start(base + QStringLiteral(".kvd"), setup.names, setup.algorithms, true);
        }
        if (spectrum) {
            files->spectrum = std::make_unique<SpectrumFile>(base + QStringLiteral(".spectrum"));
            files->spectrum->setWriteSettings(setup.names, setup.rate, setup.frequencyStep,
                setup.windowSeconds, float(spectrumIntervalMs) / 1000.0f, setup.taperPercent);
            files->spectrum->startRecord();
        }
    });
}

int RecordingSession::writeBlock(
    const QList<QList<float>> &filtered, const QList<QList<float>> &raw)
{
    if (!m_open || m_paused)
        return -1;
    if (!filtered.isEmpty())
        m_samplesWritten += filtered.first().size();
    m_batch.append({filtered, raw});
    if (m_batch.size() >= blocksPerTask)
        flushBlocks();
    // The EDF writer's records last one second each: its duration in whole records.
    const qint64 perRecord = qint64(m_rate);
    return perRecord > 0 ? int(m_samplesWritten / perRecord) : 0;
}

void RecordingSession::writeSpectra(const QList<QList<float>> &spectra, qint64 now)
{
    if (!m_open || m_paused || !m_spectrumOn || now - m_lastSpectrumWrite < m_spectrumIntervalMs)
        return;
    m_lastSpectrumWrite = now;
    post([files = m_files, spectra, now] {
        if (files->spectrum)
            files->spectrum->addData(spectra, now);
    });
}

void RecordingSession::writeKvdRow(const QList<QPair<QString, QVariant>> &cells)
{
    if (!m_open || m_paused || !m_kvdOn)
        return;
    post([files = m_files, cells] {
        if (!files->kvd)
            return;
        const int row = files->kvd->count();
        for (const auto &cell : cells)
            files->kvd->setValue(row, cell.first, cell.second);
        files->kvd->writeLastLine();
    });
}

bool RecordingSession::pause(qint64 now)
{
    if (!m_open || m_paused)
        return false;
    m_pauseTime = now;
    m_paused = true;
    post([files = m_files] {
        if (files->edf)
            files->edf->pauseRecord();
        if (files->rawEdf)
            files->rawEdf->pauseRecord();
    });
    return true;
}

bool RecordingSession::resume(qint64 now, QString *length)
{
    if (!m_open || !m_paused)
        return false;
    m_paused = false;
    *length = QString::number(double(now - m_pauseTime) / 1000.0, 'f', 1) + QLatin1Char('s');
    post([files = m_files] {
        if (files->edf)
            files->edf->continueRecord();
        if (files->rawEdf)
            files->rawEdf->continueRecord();
    });
    return true;
}

void RecordingSession::flushBlocks()
{
    if (m_batch.isEmpty())
        return;
    m_writer.post([files = m_files, batch = std::move(m_batch)] {
        for (const auto &[filtered, raw] : batch) {
            if (files->edf)
                files->edf->writeData(filtered);
            if (files->rawEdf)
                files->rawEdf->writeData(raw);
            if (files->tdf)
                files->tdf->writeMultiSamples(filtered);
        }
    });
    m_batch.clear();
}

void RecordingSession::post(std::function<void()> task)
{
    // Blocks handed over earlier go first: every file operation keeps the order of the calls.
    flushBlocks();
    m_writer.post(std::move(task));
}

int RecordingSession::samplePositionMs() const
{
    if (!(m_rate > 0))
        return 0;
    return int(std::llround(double(m_samplesWritten) * 1000.0 / double(m_rate)));
}

int RecordingSession::annotate(const QString &text, int onsetMs, int durationMs, bool alsoRaw)
{
    if (!m_open)
        return -1;
    const int onset = onsetMs < 0 ? samplePositionMs() : onsetMs;
    post([files = m_files, text, onset, durationMs, alsoRaw] {
        if (files->edf)
            files->edf->addAnnotation(text, onset, durationMs);
        if (alsoRaw && files->rawEdf)
            files->rawEdf->addAnnotation(text, onset, durationMs);
    });
    return onset;
}

QList<QString> RecordingSession::close(float *durationSeconds)
{
    *durationSeconds = 0;
    if (!m_open)
        return {};
    post([files = m_files] {
        QList<QString> &paths = files->closedPaths;
        if (files->edf) {
            paths.append(files->edf->path());
            files->edf->close();
            files->durationSeconds = files->edf->getDurationSeconds();
            files->edf.reset();
        }
        if (files->rawEdf) {
            paths.append(files->rawEdf->path());
            files->rawEdf->close();
            files->rawEdf.reset();
        }
        if (files->tdf) {
            files->tdf->close();
            files->tdf.reset();
        }
        if (files->spectrum) {
            if (files->spectrum->stopRecord())
                paths.append(files->spectrum->path());
            files->spectrum.reset();
        }
        if (QFileInfo::exists(files->logPath))
            paths.append(files->logPath);
        if (files->kvd) {
            files->kvd->stopWriting();
            paths.append(files->kvd->path());
            files->kvd.reset();
        }
    });
    // The caller gets complete files: wait until the writer thread has closed them.
    m_writer.drain();
    QList<QString> paths = m_files->closedPaths;
    *durationSeconds = m_files->durationSeconds;
    paths.append(m_addedFiles);
    m_files.reset();
    m_open = false;
    m_paused = false;
    return paths;
}

bool RecordingSession::appendLog(const QString &line)
{
    if (!m_open || m_lastRecordFile.isEmpty())
        return false;
    post([path = m_lastRecordFile + QStringLiteral(".log"), line] {
        QFile file(path);
        const QByteArray bytes = line.toUtf8() + "\r\n";
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)
            || file.write(bytes) != bytes.size())
            qCWarning(lcEngine).noquote() << "Unable to put log: FILE:" << path;
    });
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
    m_addedFiles.append(path);
    return path;
}
