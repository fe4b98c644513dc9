#pragma once

#include "api/basecortexcorenodecommand.h"

// Starting, pausing, continuing and stopping a node's recording, and adding a client's file to
// it. The engine's recording calls take its lock, so they are made directly from the GUI
// thread, in the order the requests arrive: a start followed at once by a stop ends with no
// recording, and each reply says what happened.

// Starts a full recording at "path" (relative to the data folder; empty: named after the start
// time). False with an error when the engine did not open it (no rate yet, a path outside the
// data folder).
class StartRecord : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    StartRecord(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// Closes the recording and returns its files: "files" [{"type", "data" (Base64)}] and
// "baseName". A file that cannot be read is named in "error" and makes the result false (the
// others are still returned).
class StopRecord : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    StopRecord(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// True when the engine paused an open, running recording.
class PauseRecord : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    PauseRecord(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// True when the engine continued a paused recording (reason "PAUSED").
class ContinueRecord : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    ContinueRecord(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// Writes the client's data next to the recording's files as base path + "." + "extension"
// (letters, digits, "_", "-" only); the data are the request body, or else the "body" argument
// (Base64-decoded with format=base64).
class AddFileToRecord : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    AddFileToRecord(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
    bool processNodeCommandWithBody(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args, QByteArray &body) override;

private:
    bool addFile(
        CortexCore *core, QJsonObject &result, const QString &extension, const QByteArray &data);
};
