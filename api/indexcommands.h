#pragma once

#include "api/basecortexcorenodecommand.h"

class RhythmNormSample;

// The meditation (index 0) and concentration (index 1) indices of a node, their histories, and
// the shorthand that puts both, the visible user algorithms and the recognised state together.
// Engine values are read through getters that copy under the engine lock.

class Meditation : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    Meditation(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

class Concentration : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    Concentration(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// Hands out and empties the kept samples of one index as "history": [{"t": ms, "v": value}].
class BaseMentalHistory : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    BaseMentalHistory(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
    virtual QList<RhythmNormSample> metaIndexHistory(int nodeIndex) = 0;
};

class MeditationHistory : public BaseMentalHistory
{
    Q_OBJECT
public:
    using BaseMentalHistory::BaseMentalHistory;
    QString getDescription() override;
    QList<RhythmNormSample> metaIndexHistory(int nodeIndex) override;
};

class ConcentrationHistory : public BaseMentalHistory
{
    Q_OBJECT
public:
    using BaseMentalHistory::BaseMentalHistory;
    QString getDescription() override;
    QList<RhythmNormSample> metaIndexHistory(int nodeIndex) override;
};

class BCI : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    BCI(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

class BCIs : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// The shorthand values of one engine into object: "mental_state" (-1 without a recognised
// state), "meditation" and "concentration" as integers, and every visible user algorithm that
// has a value, floored to hundredths.
void writeBciValues(CortexCore *core, int mentalState, QJsonObject &object);
