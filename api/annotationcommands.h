#pragma once

#include "api/basecortexcorenodecommand.h"

// Marks on the running recording of a node: an EDF annotation and a line of the event log. The
// engine's recording calls take its lock, so they are serialised with the block writing.

// Annotation "text" at "pos" ms (default: now) lasting "duration" ms; "pos" in the reply is the
// onset the engine used, -1 (and false) without an open recording.
class AddEDFAnnotation : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    AddEDFAnnotation(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// A log line of "type" (default empty) with "text"; false (no error text) when no recording is
// open: the engine keeps the item for a recording that starts within 5 s.
class AddLogItem : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    AddLogItem(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};
