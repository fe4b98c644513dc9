#pragma once

#include "api/argumentinfo.h"
#include "api/referrer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class HTWSCommandCategory;

// One API command. The server knows commands only through this interface: it calls
// processCommand (or processCommandWithBody when an HTTP request carries a body) on the GUI
// thread; the handler writes its own reply keys into result and returns true on success, and the
// server adds "command", "result" and "time" around them. A failing handler writes "error".
class HTWSCommand : public QObject
{
    Q_OBJECT
public:
    explicit HTWSCommand(QObject *parent = nullptr, HTWSCommandCategory *category = nullptr);

    // The command's name: the class name from the meta-object, lower-cased.
    virtual QString name();
    // A secret command answers requests but is absent from the help list and the reference page.
    virtual bool isSecret();
    virtual bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args)
        = 0;
    // Default: the body is ignored and processCommand runs.
    virtual bool processCommandWithBody(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args, QByteArray &body);
    virtual QString getDescription();
    virtual QMap<QString, QString> getArgumentDescriptions();
    virtual QMap<QString, QString> getReturnsDescriptions();
    // The class name as declared (e.g. GetDeviceInfo), as the reference page shows it.
    virtual QString declaredName();

    // A command for the program's window and clients on this machine only: the server answers
    // it for others with "result" false and an error, without running it. Set by whoever
    // registers the command.
    bool localClientsOnly() const { return m_localClientsOnly; }
    void setLocalClientsOnly(bool only) { m_localClientsOnly = only; }

    HTWSCommandCategory *category() const { return m_category; }
    void setCategory(HTWSCommandCategory *category) { m_category = category; }

    // Value of the first argument, in key order, whose key equals name ignoring letter case;
    // defaultValue when there is none.
    static QString argumentCaseInsensitive(
        QMap<QString, QString> &args, const QString &name, const QString &defaultValue);
    // Each info's name mapped to its description; a later duplicate replaces an earlier one.
    static QMap<QString, QString> createArgs(QList<ArgumentInfo> &&infos);
    // The text of the first of names present (exact key), with foundName set to it. When none is
    // present: "error" names them all, foundName stays untouched and the integer 0 is returned.
    static QVariant getAnyArgumentOrErrorIfNeeded(const QList<QString> &names, QString &foundName,
        QJsonObject &result, QMap<QString, QString> &args);

private:
    HTWSCommandCategory *m_category = nullptr;
    bool m_localClientsOnly = false;
};
