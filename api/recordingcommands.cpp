#include "api/recordingcommands.h"

#include "api/apilog.h"
#include "api/bulkjson.h"
#include "api/datafolderfile.h"
#include "engine/cortexcore.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

StartRecord::StartRecord(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QString StartRecord::getDescription()
{
    return tr("Starts data recording");
}

QMap<QString, QString> StartRecord::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("path"), tr("Filepath of the main .edf file")}});
}

bool StartRecord::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    // "noinvoke" once chose between a direct and a posted start; every start is direct now.
    if (core->startRecord(args.value(QStringLiteral("path")), true))
        return true;
    const QString reason = core->lastRecordError();
    result.insert(QStringLiteral("error"),
        reason.isEmpty() ? tr("Recording could not be started")
                         : tr("Recording could not be started: %1").arg(reason));
    return false;
}

StopRecord::StopRecord(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QMap<QString, QString> StopRecord::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("files"),
                           tr("An array of recorded files [{'type': 'edf', 'data': "
                              "'BINARY_IN_BASE64'}]")},
        {QStringLiteral("baseName"), tr("File basename")}});
}

bool StopRecord::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    if (!core->isRecording()) {
        // A recording that ended by itself (its disk, its device) says so, and why: both read
        // at one moment, as a start in between changes both.
        QString reason;
        const bool ended = core->lastRecordEnded(&reason);
        result.insert(QStringLiteral("error"),
            ended ? tr("The recording has already ended: %1").arg(reason)
                  : tr("Record has not been started"));
        if (!reason.isEmpty())
            result.insert(QStringLiteral("recordError"), reason);
        return false;
    }
    qCDebug(lcApi) << "STOP ON WEB COMMAND";
    QJsonArray files;
    QString baseName;
    QString error;
    const QList<QString> paths = core->stopRecord();
    // Files the disk has not completed are not read here: a hung disk would hang the reply.
    const QList<QString> inProgress = core->recordFilesInProgress();
    for (const QString &path : paths) {
        const QFileInfo info(path);
        const QString type = info.suffix().toLower();
        if (inProgress.contains(path)) {
            error += type + QStringLiteral(" is still being completed. ");
            continue;
        }
        // The path's text is a copy of its own: the recording thread frees the list it came
        // from, and the worker that reads the file frees its name inside Qt.
        auto file = std::make_unique<QFile>(QString(path.constData(), path.size()));
        if (!file->open(QIODevice::ReadOnly)) {
            qCDebug(lcApi) << "Failed to open" << type << "file!";
            error += type + QStringLiteral(" could not be read. ");
            continue;
        }
        if (files.isEmpty())
            baseName = info.completeBaseName();
        files.append(QJsonObject {{QStringLiteral("type"), type},
            {QStringLiteral("data"), BulkJson::fileBase64(std::move(file))}});
    }
    // Why the recording ended, or what its files lack (annotations left only in its log).
    const QString reason = core->lastRecordError();
    if (!reason.isEmpty()) {
        error += reason;
        result.insert(QStringLiteral("recordError"), reason);
    }
    if (!error.isEmpty())
        result.insert(QStringLiteral("error"), error);
    result.insert(QStringLiteral("files"), files);
    result.insert(QStringLiteral("baseName"), baseName);
    return !files.isEmpty() && error.isEmpty();
}

PauseRecord::PauseRecord(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

bool PauseRecord::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &, QMap<QString, QString> &)
{
    return core->pauseRecord();
}

ContinueRecord::ContinueRecord(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

bool ContinueRecord::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &, QMap<QString, QString> &)
{
    return core->continueRecord(QStringLiteral("PAUSED"));
}

AddFileToRecord::AddFileToRecord(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

bool AddFileToRecord::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    const QString extension = args.value(QStringLiteral("extension"));
    if (extension.isEmpty()) {
        result.insert(QStringLiteral("error"), tr("Provide file 'extension' argument"));
        return false;
    }
    const QString body = args.value(QStringLiteral("body"));
    if (body.isEmpty()) {
        result.insert(QStringLiteral("error"), tr("Provide file body in 'body' argument"));
        return false;
    }
    const QByteArray data = args.value(QStringLiteral("format")) == QLatin1String("base64")
        ? QByteArray::fromBase64(body.toLatin1())
        : body.toUtf8();
    return addFile(core, result, extension, data);
}

bool AddFileToRecord::processNodeCommandWithBody(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &args, QByteArray &body)
{
    const QString extension = args.value(QStringLiteral("extension"));
    if (extension.isEmpty()) {
        result.insert(QStringLiteral("error"), tr("Provide file 'extension' argument"));
        return false;
    }
    return addFile(core, result, extension, body);
}

bool AddFileToRecord::addFile(
    CortexCore *core, QJsonObject &result, const QString &extension, const QByteArray &data)
{
    // The file lies next to the recording's: an ending with a separator or ".." would lead out.
    if (!DataFolderFile::isPlainExtension(extension)) {
        result.insert(QStringLiteral("error"),
            tr("The extension may hold only letters, digits, '_' and '-'"));
        return false;
    }
    return core->addFileToRecord(extension, data);
}
