#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

// The requests the program sends to its vendor's online service, on two hosts: the product host
// (versions, web-interface and resource updates, algorithm definitions, recordings) and the
// account host (accounts, games). Every address is built here from the configured hosts, so a
// replacement service (or a test server on 127.0.0.1) only has to answer these requests.
//
// Query values are percent-encoded (a plain name, version or GUID comes out unchanged; a login
// or password holding "&" or "#" can no longer cut the query or add a parameter). Form bodies
// are HttpHelper's. Every request goes through HttpHelper and so has its time limit
// (HttpHelper::TimeoutMs of silence); a failure - the service unreachable, an error status, the
// time limit - gives an empty reply, which callers read as no update, a failed login or an
// empty document. Nothing is retried. The blocking requests wait in a local event loop.
//
// GUI thread for the hosts' setters (start-up); the address builders and requests may be
// called from any thread with an event loop. Addresses holding tokens or passwords are never
// logged here.
class OnlineService
{
public:
    struct Hosts
    {
        QString product; // no trailing "/"
        QString account;
    };

    // The built-in hosts (app/onlineservicehosts.h).
    static Hosts defaultHosts();
    static Hosts hosts();
    // Replaces the hosts; an entry that is not an absolute http or https address without query
    // keeps the current host. Trailing "/" are dropped. Returns false when an entry was refused.
    static bool setHosts(const Hosts &hosts);
    // Reads ProductHost and AccountHost from an INI file (the configuration folder's
    // "OnlineService.ini"); a missing file or key keeps the current host. False when the file
    // exists but holds a refused address.
    static bool loadHosts(const QString &iniPath);

    // --- Addresses ---
    static QString versionCheckUrl(); // product + "/downloads/version.php"
    static QString webUpdateUrl(); // product + "/http-updates/http-updates.php"
    // webUpdateUrl + "?app=" app + "&" [+ "type=" type + "&"] + "version=" version
    static QString webUpdateQueryUrl(
        const QString &app, const QString &version, const QString &type = QString());
    static QString algorithmsUrl(); // product + "/http-updates/coefs.php"
    static QString recordsUrl(); // product + "/ajax.restore.php"
    static QString recordsCheckUrl(); // recordsUrl + "?action=check_these"
    static QString recordsUploadUrl(); // recordsUrl + "?action=upload_record"
    static QString accountUrl(); // account + "/repo/ajax.php"
    static QString loginUrl(); // accountUrl + "?action=login"
    static QString registerUrl(); // accountUrl + "?action=register"
    static QString loginQueryUrl(const QString &login, const QString &token);
    static QString registerQueryUrl(const QString &email, const QString &password,
        const QString &nickname, const QString &name);
    static QString pingUrl(const QList<QPair<QString, QString>> &pairs);
    static QString pongUrl(); // accountUrl + "?action=pong"
    static QString gameListUrl(const QString &os); // account + "/gamerepo/?platform=" os
    // page + "?cur=" guid
    static QString servicePageUrl(const QString &page, const QString &userGuid);

    // --- Requests (blocking) ---
    // A zip archive (more than 16 bytes, starting "PK"), else empty.
    static QByteArray fetchWebUpdate(
        const QString &app, const QString &version, const QString &type = QString());
    // The definitions text when the reply starts with "{", else empty.
    static QString fetchAlgorithmDefinitions();
    // Login and registration are GET requests with their values in the query, as the service
    // reads them (percent-encoded). The login sends the token, never the password; the
    // registration has to send the password. Their addresses are never logged (HttpHelper
    // leaves the query out of its messages).
    // Login: loginUrl + "&user=" login + "&token=" token.
    static QJsonDocument login(const QString &login, const QString &token);
    // Registration: registerUrl + "&email=", "&password=", "&nickname=", "&name=".
    static QJsonDocument registerUser(const QString &email, const QString &password,
        const QString &nickname, const QString &name);
    static QJsonDocument ping(const QList<QPair<QString, QString>> &pairs);
    static QJsonDocument pong(const QMap<QString, QVariant> &pairs);
    static QJsonDocument gameList(const QString &os);
    // True when the reply is a JSON object whose "result" is true.
    static bool uploadRecord(const QMap<QString, QVariant> &fields);
    static QJsonDocument checkRecords(const QMap<QString, QVariant> &fields);

    static bool isZipArchive(const QByteArray &data);
};
