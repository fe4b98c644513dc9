#pragma once

#include "api/basecortexcorenodecommand.h"

class Portal;

// The mental-state recogniser of a node over the API: its status, recording and erasing of a
// numbered state, starting and stopping recognition, and the download of a state file. The
// actions are posted to the recogniser (queued, on the GUI thread) and answered at once: the
// reply says only that the request was accepted.

// The recogniser of the node whose engine is core; null without one.
Portal *portalOf(ApiContext *context, CortexCore *core);

class MentalStateStatus : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    MentalStateStatus(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// Records (or, as EraseMentalState, erases) the state "index". Refused while the node records
// something else: the user's recording is never stopped for a state.
class RecordMentalState : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    RecordMentalState(
        ApiContext *context, QObject *parent, HTWSCommandCategory *category, bool record = true);
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;

protected:
    bool m_record = true;
};

class EraseMentalState : public RecordMentalState
{
    Q_OBJECT
public:
    EraseMentalState(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
};

class StartMentalStateRecognition : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    StartMentalStateRecognition(
        ApiContext *context, QObject *parent, HTWSCommandCategory *category, bool start = true);
    QString getDescription() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;

protected:
    bool m_start = true;
};

class StopMentalStateRecognition : public StartMentalStateRecognition
{
    Q_OBJECT
public:
    StopMentalStateRecognition(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
};

// The file of state "index" from the node's state folder, as the index was sent ("01" asks for
// 01.edf): Base64 in "file" over WebSocket or with "base64", else "asfile" for the plain HTTP
// front end. An index that is not plain decimal digits never names a file.
class GetMentalStateFile : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    GetMentalStateFile(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};
