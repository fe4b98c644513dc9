#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class HTWSCommand;
class HTWSCommandCategory;
class HTWSServer;

// Builds the HTML reference page of the API from the server's category tree and commands into a
// template. The template's "<commands/>" receives the generated text; "$version", "$port",
// "$Arguments", "$Returns", "$Usage" and "$or" are filled in afterwards. Every text that comes
// from a category or command (names, descriptions, arguments) is escaped as HTML text except
// category descriptions, which are HTML by design. GUI thread.
class APIReferenceBuilder : public QObject
{
    Q_OBJECT
public:
    APIReferenceBuilder(const QString &templatePath, HTWSServer *server, QObject *parent = nullptr);

    // The page; a missing or unreadable template gives a minimal page with the commands.
    QString build();

private:
    void writeCategory(QString &page, HTWSCommandCategory *category,
        QList<HTWSCommand *> &remaining, int depth, int number);
    void writeCommand(QString &page, HTWSCommand *command);
    static void writeAttribute(
        QString &page, const QMap<QString, QString> &descriptions, const QString &attribute);

    HTWSServer *server;
    QString templatePath;
};
