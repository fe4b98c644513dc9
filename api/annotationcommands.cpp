/*
 * Implements the two node commands that mark a running recording: an EDF annotation and a line of
 * the event log. Both first look for a "text" argument and answer false with an error when it is
 * absent. The annotation passes its optional position and duration to the engine, using -1 for
 * each one that is missing. When the engine returns a negative onset, the command explains the
 * refusal from the engine's recording state.
 */
#include "api/annotationcommands.h"

#include "engine/cortexcore.h"

#include <QDateTime>

AddEDFAnnotation::AddEDFAnnotation(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QString AddEDFAnnotation::getDescription()
{
    return tr("Adding annotation to EDF");
}

QMap<QString, QString> AddEDFAnnotation::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("pos"), tr("Position in msecs")},
        {QStringLiteral("duration"), tr("Duration in msecs")},
        {QStringLiteral("text"), tr("Text for annotation")}});
}

bool AddEDFAnnotation::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    const auto text = args.constFind(QStringLiteral("text"));
    if (text == args.cend()) {
        result.insert(QStringLiteral("error"), tr("Provide 'text' parameter"));
        return false;
    }
    int position = -1;
    if (args.contains(QStringLiteral("pos"))) {
        // toInt gives 0 for text that is not a number, so "pos=abc" asks for onset 0 rather than
        // the -1 that stands for an absent position. The requested value is echoed as "pos_ms" so
        // that a client can compare it with the onset the engine used.
        position = args.value(QStringLiteral("pos")).toInt(); // not a number: 0
        result.insert(QStringLiteral("pos_ms"), position);
    }
    int duration = -1;
    if (args.contains(QStringLiteral("duration"))) {
        duration = args.value(QStringLiteral("duration")).toInt();
        result.insert(QStringLiteral("dur"), duration);
    }
    // A negative onset means nothing was stored. It is still written to "pos" so that the reply
    // always carries the key.
    const int onset = core->addAnnotation(text.value(), position, duration);
    result.insert(QStringLiteral("pos"), onset);
    // With a recording running, the engine's stall text explains the refusal, or a generic text
    // does when the stall text is empty. Without a recording, an error is added only when the
    // engine reports why the last recording ended, so a plain "no recording" answer is false with
    // no "error" key.
    if (onset < 0 && core->isRecording()) {
        // Refused rather than taken and lost.
        const QString stall = core->recordingStall();
        result.insert(QStringLiteral("error"),
            stall.isEmpty() ? tr("the recording cannot store more annotations now")
                            : tr("the annotation was not stored: %1").arg(stall));
    } else if (onset < 0) {
        // A recording that a failing disk (or another device) ended says so.
        const QString reason = core->lastRecordError();
        if (!reason.isEmpty())
            result.insert(QStringLiteral("error"),
                tr("the annotation was not stored: no recording runs (%1)").arg(reason));
    }
    // Success depends on the onset alone; "pos_ms" and "dur" only echo what was asked.
    return onset >= 0;
}

AddLogItem::AddLogItem(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QString AddLogItem::getDescription()
{
    return tr("Log the text");
}

QMap<QString, QString> AddLogItem::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("text"), tr("Message to log")},
        {QStringLiteral("type"), tr("[Optional] Type of message")}});
}

bool AddLogItem::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    const auto text = args.constFind(QStringLiteral("text"));
    if (text == args.cend()) {
        result.insert(QStringLiteral("error"), tr("Provide 'text' parameter"));
        return false;
    }
    // A missing "type" becomes empty text through value(). The time stamp is taken when the
    // request is handled, and the engine's answer becomes the result without any error text.
    return core->addLogItem(
        text.value(), args.value(QStringLiteral("type")), QDateTime::currentDateTime());
}
