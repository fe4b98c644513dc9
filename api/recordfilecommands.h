#pragma once

#include "api/dataservercommand.h"

// The recordings lying in the data folder, as files: who recorded them, each file read, written
// or deleted by its base name and ending, and the files of the web folder's "files" area. Every
// path a request names stays inside the data folder (see DataFolderFile).

// Recordings whose log names a user: one object of GUID, User, Date, Timestamp (and Device).
class GetUserRecords : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// "action" files (default), get, delete (or remove) and set on the files of one recording.
class Records : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;

    // The endings of recording files this command lists and serves, in this order.
    static const QList<QString> &recordExtensions();

private:
    bool listFiles(const QString &folder, QJsonObject &result);
    bool getFiles(const QString &folder, const QString &path, const QList<QString> &selection,
        QJsonObject &result);
    bool deleteFiles(const QString &folder, const QString &path, const QList<QString> &selection,
        QJsonObject &result);
    bool setFile(const QString &folder, const QString &path, QMap<QString, QString> &args,
        QJsonObject &result);
};

// Files above 10 bytes below the data folder's "http/files/", as paths relative to it.
class ExistingFiles : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    bool isSecret() override { return true; }
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};
