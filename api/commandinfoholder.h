#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class HTWSCommand;

// The descriptions of the public commands, carried from the server to the help command.
class CommandInfoHolder : public QObject
{
    Q_OBJECT
public:
    explicit CommandInfoHolder(QObject *parent = nullptr);

    // Fills the maps from every command that is not secret, in list order; a later command of the
    // same name replaces an earlier one.
    void collect(const QList<HTWSCommand *> &commands);

    QMap<QString, QString> descriptions; // name -> description
    QMap<QString, QMap<QString, QString>> argumentDescriptions; // name -> argument -> text
    QMap<QString, QMap<QString, QString>> returnsDescriptions; // name -> key -> text
    QMap<QString, QString> nameMap; // lower-case name -> name
};
