#include "app/recordssync/recordssync.h"

#include "app/recordssync/recordscan.h"
#include "app/recordssync/recordsform.h"
#include "app/recordssync/recordssynclog.h"
#include "foundation/boundedfetch.h"
#include "foundation/clock.h"
#include "foundation/globalconsole.h"
#include "foundation/httphelper.h"
#include "foundation/wkbackgroundthread.h"
#include "foundation/wktimer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSslError>
#include <QUrl>

#include <algorithm>
#include <utility>

RecordsSync::RecordsSync(
    const QString &recordsUrl, const QString &dataFolder, QObject *parent, Options options)
    : QObject(parent)
    , m_recordsUrl(recordsUrl)
    , m_dataFolder(dataFolder)
    , m_options(std::move(options))
    , m_clock(m_options.clock ? m_options.clock : Clock::current())
{
    m_uploadTimer = new WkTimer(this);
    m_uploadTimer->setObjectName(QStringLiteral("RecordsSync upload timer"));
    m_uploadTimer->setInterval(m_options.uploadTickMs);
    connect(m_uploadTimer, &QTimer::timeout, this, &RecordsSync::uploadTick);
    m_encoder.setMaxThreadCount(1);
    m_reader.setMaxThreadCount(1);
    createConfigFolder();

    m_scanThread = std::make_unique<WkBackgroundThread>(unsigned(m_options.scanPauseMs), false);
    m_scanThread->setObjectName(QStringLiteral("RecordsSync scan"));
    // Direct: the scan runs on the scan thread. The thread is stopped before this object goes.
    connect(
        m_scanThread.get(), &WkBackgroundThread::doWork, m_scanThread.get(), [this] { doWork(); },
        Qt::DirectConnection);
    m_scanThread->startWorking();
}

RecordsSync::~RecordsSync()
{
    m_uploadTimer->stop();
    m_scanThread.reset();
    // An encoding or a reading in progress posts its result to this object; the post is dropped
    // with it.
    m_encoder.waitForDone();
    m_reader.waitForDone();
    // Replies in flight are abandoned without reaching the handlers.
    for (BoundedFetch *fetch : findChildren<BoundedFetch *>(Qt::FindDirectChildrenOnly)) {
        fetch->disconnect(this);
        delete fetch;
    }
}

void RecordsSync::createConfigFolder()
{
    if (m_dataFolder.isEmpty())
        return;
    // Kept as the program has always made it, though nothing in it uses the folder. On Linux
    // the leading dot hides it.
    QDir folder(m_dataFolder);
    if (!folder.exists(QStringLiteral(".config")) && !folder.mkpath(QStringLiteral(".config")))
        qCDebug(lcRecordsSync).noquote() << "Cannot create" << folder.filePath(".config");
}

void RecordsSync::setUploadEnabled(bool enabled)
{
    m_uploadEnabled = enabled;
    if (enabled)
        m_uploadTimer->start(m_options.uploadTickMs);
    else
        m_uploadTimer->stop();
}

void RecordsSync::requestScan(bool clearList)
{
    m_clearBeforeScan = clearList;
    m_scanRequested = true;
}

QList<RecordFile> RecordsSync::getFiles() const
{
    QMutexLocker lock(&m_filesMutex);
    return m_files;
}

bool RecordsSync::isBusy() const
{
    // Three markers, not one flag: the end of one of them must not clear another that overlaps.
    return m_scanBusy || m_checkReply || m_checkReading || m_uploadActive;
}

void RecordsSync::doWork()
{
    if (!m_scanRequested.exchange(false))
        return;
    m_scanBusy = true;
    QElapsedTimer elapsed;
    elapsed.start();
    scanRecords(m_clearBeforeScan.exchange(false));
    qCDebug(lcRecordsSync) << "Files updated in" << elapsed.elapsed() << "ms";
    // The next tick sends the check: a flag rather than a queued call, so nothing but atomics
    // and the list's lock passes between the threads.
    m_checkDue = true;
    ++m_scanCount; // after the flag, so a reader of the count finds the check due
}

void RecordsSync::scanRecords(bool clearList)
{
    if (clearList) {
        QMutexLocker lock(&m_filesMutex);
        m_files.clear();
        m_stamps.clear();
    }
    // Without the lock: hashing the recordings takes long, and only this thread changes the list.
    const QList<RecordScan::Found> found = RecordScan::scanFolder(
        m_dataFolder, m_stamps, [this](const QString &logPath) { return isUnfinished(logPath); });
    QMutexLocker lock(&m_filesMutex);
    for (const RecordScan::Found &entry : found) {
        const auto same
            = [&entry](const RecordFile &f) { return f.logPath == entry.record.logPath; };
        const auto known = std::find_if(m_files.begin(), m_files.end(), same);
        if (known != m_files.end())
            *known = entry.record;
        else
            m_files.append(entry.record);
        m_stamps.insert(entry.record.logPath, entry.stamp);
    }
}

BoundedFetch *RecordsSync::post(const QString &url, const QByteArray &body, qint64 maxReplyBytes)
{
    BoundedFetch::Limits limits = HttpHelper::defaultLimits(body.size());
    limits.maxBytes = std::min(limits.maxBytes, maxReplyBytes);
    auto *fetch = new BoundedFetch(HttpHelper::makeFormPost(url, body), limits, this);
    // Not ignored: the request fails on them.
    connect(fetch, &BoundedFetch::sslErrors, this, [](const QList<QSslError> &errors) {
        qCDebug(lcRecordsSync) << "There was an error" << errors;
    });
    return fetch;
}

void RecordsSync::sendCheckRequest()
{
    m_scanBusy = false;
    if (m_checkReply || m_checkReading) {
        m_checkAgain = true; // sent when the one in flight has been answered
        return;
    }
    m_checkAnswered = false;
    const QList<RecordFile> files = getFiles();
    qCDebug(lcRecordsSync) << "Syncing" << files.size() << "files";
    qCDebug(lcRecordsSync) << "Start req";
    BoundedFetch *reply = post(m_recordsUrl + QLatin1String("?action=check_these"),
        HttpHelper::formBody(RecordsForm::checkFields(files)), HttpHelper::MaxReplyBytes.load());
    m_checkReply = reply;
    connect(
        reply, &BoundedFetch::finished, this, [this, reply] { handleCheckReply(reply); },
        Qt::QueuedConnection);
    qCDebug(lcRecordsSync) << "Req posted";
}

void RecordsSync::handleCheckReply(BoundedFetch *reply)
{
    reply->deleteLater();
    m_checkReply = nullptr;
    qCDebug(lcRecordsSync) << "Sync request finished";
    if (!reply->succeeded()) {
        noteFailure(QStringLiteral("check: ") + reply->error());
        finishCheck(false);
        return;
    }
    // Parsing and comparing a long reply would hold the GUI thread for seconds: done on the
    // reader against copies of the sets (shared, not copied, until this thread changes them),
    // which hands back at most the queue's room of new items.
    m_checkReading = true;
    const QByteArray body = reply->body();
    const qsizetype room = std::max<qsizetype>(MaxQueuedItems - m_uploadQueue.size(), 0);
    m_reader.start([this, body, queued = m_queued, handled = m_handledSet,
                       active = m_uploadActive ? m_uploadItem : QString(), room] {
        if (m_options.checkReadGate)
            m_options.checkReadGate();
        const CheckReading reading = readCheckReply(body, queued, handled, active, room);
        QMetaObject::invokeMethod(
            this, [this, reading] { takeCheckReading(reading); }, Qt::QueuedConnection);
    });
}

void RecordsSync::takeCheckReading(const CheckReading &reading)
{
    m_checkReading = false;
    if (!reading.valid) {
        noteFailure(QStringLiteral("check: the reply is not the expected JSON"));
        finishCheck(false);
        return;
    }
    if (reading.unsynced >= 0) {
        GlobalConsole::writeItem(
            QString::number(reading.unsynced), QStringLiteral("UNSYNCED RECORDS"));
        // The queue and the handled items may have changed while the reply was read.
        bool full = reading.full;
        for (const QString &item : reading.fresh) {
            if (m_uploadQueue.size() >= MaxQueuedItems) {
                full = true;
                break;
            }
            if (!m_queued.contains(item) && !m_handledSet.contains(item)
                && !(m_uploadActive && item == m_uploadItem))
                enqueue(item);
        }
        if (full)
            qCWarning(lcRecordsSync) << "Upload queue full at" << MaxQueuedItems
                                     << "items; the rest waits for a later check";
    } else {
        qCDebug(lcRecordsSync) << "Everything is synced";
    }
    if (reading.synced >= 0)
        GlobalConsole::writeItem(QString::number(reading.synced), QStringLiteral("SYNCED RECORDS"));
    m_checkAnswered = true;
    noteSuccess();
    finishCheck(true);
}

void RecordsSync::finishCheck(bool answered)
{
    emit checkFinished(answered);
    // A failed check is asked again by the ticks (after the back-off) with every file known.
    if (std::exchange(m_checkAgain, false) && answered)
        sendCheckRequest();
}

RecordsSync::CheckReading RecordsSync::readCheckReply(const QByteArray &body,
    const QSet<QString> &queued, const QSet<QString> &handled, const QString &active,
    qsizetype room)
{
    CheckReading reading;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return reading;
    const QJsonObject object = document.object();
    const QJsonValue unsynced = object.value(QLatin1String("unsynced"));
    const QJsonValue synced = object.value(QLatin1String("synced"));
    // "unsynced" lists what the service lacks; a reply without it counts only when it lists
    // what is synced. Anything else (an error object, a text) says nothing about the records.
    if (!unsynced.isArray() && !(unsynced.isUndefined() && synced.isArray()))
        return reading;
    reading.valid = true;
    if (synced.isArray())
        reading.synced = synced.toArray().size();
    if (!unsynced.isArray())
        return reading;
    const QJsonArray items = unsynced.toArray();
    reading.unsynced = items.size();
    QSet<QString> taken;
    for (const QJsonValue &value : items) {
        // The limit first: past it nothing is compared.
        if (reading.fresh.size() >= room) {
            reading.full = true;
            break;
        }
        const QString item = value.toString();
        if (item.isEmpty() || item == active || queued.contains(item) || handled.contains(item)
            || taken.contains(item))
            continue;
        taken.insert(item);
        reading.fresh.append(item);
    }
    return reading;
}

void RecordsSync::enqueue(const QString &item)
{
    m_uploadQueue.append(item);
    m_queued.insert(item);
}

void RecordsSync::markHandled(const QString &item)
{
    if (!m_handledSet.contains(item)) {
        m_handled.append(item);
        m_handledSet.insert(item);
    }
}

bool RecordsSync::isUnfinished(const QString &logPath) const
{
    if (RecordScan::isMarkedUnfinished(logPath))
        return true;
    if (!m_options.openRecordings)
        return false;
    const QString base = QDir::cleanPath(RecordScan::basePathOf(logPath));
    for (const QString &open : m_options.openRecordings())
        if (!open.isEmpty() && QDir::cleanPath(open) == base)
            return true;
    return false;
}

void RecordsSync::uploadTick()
{
    if (!m_uploadEnabled)
        return;
    if (m_checkDue.exchange(false)) {
        sendCheckRequest(); // the check of the scan that just ended
        return;
    }
    if (isBusy() || !retryDue())
        return;
    if (!m_checkAnswered) {
        requestScan(false);
        return;
    }
    if (m_uploadQueue.isEmpty())
        return;
    GlobalConsole::writeItem(QStringLiteral("Queue size ") + QString::number(m_uploadQueue.size()),
        QStringLiteral("UPLOAD"));
    const QString item = m_uploadQueue.takeFirst();
    m_queued.remove(item);
    uploadRecord(item);
}

void RecordsSync::uploadRecord(const QString &item)
{
    // Dropped items (malformed, or naming no recording) are not handled: a later check may name
    // them again once a scan has found their recording.
    const QStringList parts = item.split(QLatin1Char('/'));
    if (parts.size() < 2) {
        qCDebug(lcRecordsSync) << "Bad file ref formatting";
        return;
    }
    const QList<RecordFile> files = getFiles();
    if (files.isEmpty()) {
        qCDebug(lcRecordsSync) << "There are no more files";
        return;
    }
    const auto found = std::find_if(files.cbegin(), files.cend(), [&parts](const RecordFile &f) {
        return f.guid == parts.at(0) && f.checksum == parts.at(1);
    });
    if (found == files.cend()) {
        qCDebug(lcRecordsSync).noquote() << "No scanned recording for" << parts.at(1);
        return;
    }
    const RecordFile record = *found;
    m_uploadActive = true;
    m_uploadItem = item;
    // The user's GUID stays out of the console and its log file, as in the recordings' log lines.
    GlobalConsole::writeItem(
        record.logPath + QStringLiteral(" | (user hidden)"), QStringLiteral("SENDING FILE"));
    // Reading and encoding whole recordings would hold the GUI thread: done on the encoder,
    // which hands the body back queued.
    const QString folder = m_dataFolder;
    m_encoder.start([this, record, folder, item] {
        // Checked again here: a recording found finished may have been opened again since.
        if (isUnfinished(record.logPath)) {
            QMetaObject::invokeMethod(
                this, [this, item] { dropUnfinishedUpload(item); }, Qt::QueuedConnection);
            return;
        }
        const QByteArray body = HttpHelper::formBody(RecordsForm::uploadFields(record, folder));
        QMetaObject::invokeMethod(
            this, [this, item, body] { postUpload(item, body); }, Qt::QueuedConnection);
    });
}

void RecordsSync::dropUnfinishedUpload(const QString &item)
{
    // Not handled: its checksum changes as it is written, so the finished recording comes back
    // as an item of its own with a later scan.
    qCInfo(lcRecordsSync).noquote()
        << "Not sent: the recording is still being made:" << item.section(QLatin1Char('/'), 1);
    m_uploadActive = false;
    m_uploadItem.clear();
}

void RecordsSync::postUpload(const QString &item, const QByteArray &body)
{
    BoundedFetch *reply
        = post(m_recordsUrl + QLatin1String("?action=upload_record"), body, MaxUploadReplyBytes);
    connect(
        reply, &BoundedFetch::finished, this,
        [this, reply, item] { handleUploadReply(reply, item); }, Qt::QueuedConnection);
}

bool RecordsSync::isConfirmation(const QByteArray &body)
{
    // Read as JSON, so blanks and key order do not matter; only a true boolean confirms.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError && document.isObject()
        && document.object().value(QLatin1String("result")).isBool()
        && document.object().value(QLatin1String("result")).toBool();
}

void RecordsSync::handleUploadReply(BoundedFetch *reply, const QString &item)
{
    reply->deleteLater();
    const bool good = reply->succeeded() && isConfirmation(reply->body());
    GlobalConsole::writeItem(
        good ? QStringLiteral("Good") : QStringLiteral("Bad"), QStringLiteral("UPLOAD"));
    if (good) {
        markHandled(item);
        noteSuccess();
    } else if (reply->isTransportFailure()) {
        // The service was not reached or failed itself (no reply, a time-out, a 5xx): back to
        // the end of the queue, so it does not hold up the others; tried again after the
        // back-off.
        if (!m_queued.contains(item))
            enqueue(item);
        noteFailure(QStringLiteral("upload: ") + reply->error());
    } else {
        // Answered without a confirmation (a refusal, an error status, a reply that is too
        // large): counted bad once and not sent again while the program runs.
        markHandled(item);
        qCInfo(lcRecordsSync).noquote()
            << "Upload not confirmed; not sent again:"
            << (reply->succeeded() ? QStringLiteral("refused") : reply->error());
    }
    m_uploadActive = false;
    m_uploadItem.clear();
    emit uploadFinished(item, good);
}

void RecordsSync::noteFailure(const QString &what)
{
    ++m_failures;
    const qint64 first = std::max(m_options.firstRetryMs, 0);
    const qint64 delay = std::min<qint64>(
        first << std::min(m_failures - 1, 20), std::max(m_options.maxRetryMs, 0));
    m_retryAt = m_clock->monotonicMs() + delay;
    qCInfo(lcRecordsSync).noquote() << "Failed" << what << "- next attempt in" << delay << "ms";
}

void RecordsSync::noteSuccess()
{
    m_failures = 0;
    m_retryAt = 0;
}

bool RecordsSync::retryDue() const
{
    return m_clock->monotonicMs() >= m_retryAt;
}
