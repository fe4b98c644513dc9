#include "engine/recordingsession.h"

#include "engine/enginelog.h"
#include "foundation/fileutilities.h"
#include "signal/edfwriter.h"
#include "signal/kvdwriter.h"
#include "signal/spectrumfile.h"
#include "signal/textdatafile.h"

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
    return wanted;
}

bool RecordingSession::acceptsSuffix(const QString &suffix)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*$"));
    return suffix.size() <= 32 && pattern.match(suffix).hasMatch();
}

void RecordingSession::open(const Setup &setup, int spectrumIntervalMs)
{
    m_lastRecordFile = setup.basePath;
    m_addedFiles.clear();
    m_rate = setup.rate;
    m_samplesWritten = 0;
    m_paused = false;
    m_lastSpectrumWrite = 0;
    m_spectrumIntervalMs = spectrumIntervalMs;
    const int rate = int(setup.rate);
    const QString &base = setup.basePath;

    m_edf = std::make_unique<EDFWriter>(
        base + QStringLiteral(".edf"), setup.names, rate, setup.prefilters);
    m_edf->takeStartTime();
    if (!m_edf->isFileOpen())
        qCWarning(lcEngine).noquote() << "RECORD: EDF FILE NOT OPENED:" << m_edf->errorString();
    if (rawEdfSwitch && setup.full)
        m_rawEdf = std::make_unique<EDFWriter>(
            base + QStringLiteral(".raw.bdf"), setup.names, rate, QMap<QString, float>());
    if (tdfSwitch) {
        m_tdf = std::make_unique<TextDataFile>(base + QStringLiteral(".tdf"));
        if (!m_tdf->openForWrite(setup.names, setup.rate, setup.tdfExtra)) {
            qCDebug(lcEngine).noquote() << "RECORD: TEXT DATA FILE NOT OPENED, GOING ON WITHOUT";
            m_tdf.reset();
        }
    }
    if (kvdSwitch && setup.full) {
        m_kvd = std::make_unique<KVDWriter>();
        m_kvd->start(base + QStringLiteral(".kvd"), setup.names, setup.algorithms, true);
    }
    if (spectrumSwitch && setup.full && setup.withSpectrum) {
        m_spectrum = std::make_unique<SpectrumFile>(base + QStringLiteral(".spectrum"));
        m_spectrum->setWriteSettings(setup.names, setup.rate, setup.frequencyStep,
            setup.windowSeconds, float(spectrumIntervalMs) / 1000.0f, setup.taperPercent);
        m_spectrum->startRecord();
    }
    m_open = true;
}

int RecordingSession::writeBlock(
    const QList<QList<float>> &filtered, const QList<QList<float>> &raw)
{
    if (!m_open || m_paused)
        return -1;
    int duration = -1;
    if (m_edf) {
        m_edf->writeData(filtered);
        if (!filtered.isEmpty())
            m_samplesWritten += filtered.first().size();
        duration = int(m_edf->getDurationSeconds());
    }
    if (m_rawEdf)
        m_rawEdf->writeData(raw);
    if (m_tdf)
        m_tdf->writeMultiSamples(filtered);
    return duration;
}

void RecordingSession::writeSpectra(const QList<QList<float>> &spectra, qint64 now)
{
    if (!m_open || m_paused || !m_spectrum || now - m_lastSpectrumWrite < m_spectrumIntervalMs)
        return;
    m_spectrum->addData(spectra, now);
    m_lastSpectrumWrite = now;
}

bool RecordingSession::pause(qint64 now)
{
    if (!m_open || m_paused)
        return false;
    if (m_edf)
        m_edf->pauseRecord();
    if (m_rawEdf)
        m_rawEdf->pauseRecord();
    m_pauseTime = now;
    m_paused = true;
    return true;
}

bool RecordingSession::resume(qint64 now, QString *length)
{
    if (!m_open || !m_paused)
        return false;
    m_paused = false;
    *length = QString::number(double(now - m_pauseTime) / 1000.0, 'f', 1) + QLatin1Char('s');
    if (m_edf)
        m_edf->continueRecord();
    if (m_rawEdf)
        m_rawEdf->continueRecord();
    return true;
}

int RecordingSession::samplePositionMs() const
{
    if (!(m_rate > 0))
        return 0;
    return int(std::llround(double(m_samplesWritten) * 1000.0 / double(m_rate)));
}

QList<QString> RecordingSession::close(float *durationSeconds)
{
    *durationSeconds = 0;
    if (!m_open)
        return {};
    QList<QString> paths;
    if (m_edf) {
        paths.append(m_edf->path());
        m_edf->close();
        *durationSeconds = m_edf->getDurationSeconds();
        m_edf.reset();
    }
    if (m_rawEdf) {
        paths.append(m_rawEdf->path());
        m_rawEdf->close();
        m_rawEdf.reset();
    }
    if (m_tdf) {
        m_tdf->close();
        m_tdf.reset();
    }
    if (m_spectrum) {
        if (m_spectrum->stopRecord())
            paths.append(m_spectrum->path());
        m_spectrum.reset();
    }
    const QString log = m_lastRecordFile + QStringLiteral(".log");
    if (QFileInfo::exists(log))
        paths.append(log);
    m_open = false;
    if (m_kvd) {
        m_kvd->stopWriting();
        paths.append(m_kvd->path());
        m_kvd.reset();
    }
    paths.append(m_addedFiles);
    m_paused = false;
    return paths;
}

bool RecordingSession::appendLog(const QString &line)
{
    if (!m_open || m_lastRecordFile.isEmpty())
        return false;
    QFile file(m_lastRecordFile + QStringLiteral(".log"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray bytes = line.toUtf8() + "\r\n";
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written;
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

bool RecordingSession::addFile(const QString &suffix, const QByteArray &data)
{
    if (m_lastRecordFile.isEmpty())
        return false;
    if (!acceptsSuffix(suffix)) {
        qCWarning(lcEngine).noquote() << "RECORD: FILE SUFFIX REFUSED:" << suffix.left(64);
        return false;
    }
    const QString path = m_lastRecordFile + QLatin1Char('.') + suffix;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(data);
        file.close();
    }
    m_addedFiles.append(path);
    return true;
}
