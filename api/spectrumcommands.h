#pragma once

#include "api/basecortexcorenodecommand.h"

class StandartRhythmSample;
class TimestampedData;

// Spectra and rhythm shares of a node. Every engine getter used here copies under the engine
// lock, so a reply never sees a half-updated spectrum.

// The last spectrum or the spectrum history, plus the five parameters of the calculation.
class SpectrumGrabCommand : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    SpectrumGrabCommand(ApiContext *context, QObject *parent, HTWSCommandCategory *category,
        bool requireGrabMode = true);
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;

    virtual bool writeSpectrum(CortexCore *core, QJsonObject &result) = 0;
    virtual QMap<QString, QString> getSpectrumReturnsDescriptions() = 0;

protected:
    QMap<QString, QString> returnsDescriptions;
    bool requireGrabMode;
    QString grabModeHint;
};

class LastSpectrum : public SpectrumGrabCommand
{
    Q_OBJECT
public:
    LastSpectrum(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    bool writeSpectrum(CortexCore *core, QJsonObject &result) override;
    QMap<QString, QString> getSpectrumReturnsDescriptions() override;
};

class GrabSpectrum : public SpectrumGrabCommand
{
    Q_OBJECT
public:
    using SpectrumGrabCommand::SpectrumGrabCommand;
    QString getDescription() override;
    bool writeSpectrum(CortexCore *core, QJsonObject &result) override;
    QMap<QString, QString> getSpectrumReturnsDescriptions() override;
};

class GetSpectrum : public SpectrumGrabCommand
{
    Q_OBJECT
public:
    using SpectrumGrabCommand::SpectrumGrabCommand;
    QString getDescription() override;
    bool writeSpectrum(CortexCore *core, QJsonObject &result) override;
    QMap<QString, QString> getSpectrumReturnsDescriptions() override;
};

// The last rhythm shares of every channel.
class Rhythms : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    Rhythms(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// The rhythm history of data grab mode, taken and emptied.
class RhythmsHistory : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    RhythmsHistory(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// The frequency axis of node 0's spectra. Kept for clients of the library; not registered.
class SpectrumFrequencies : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// One rhythm sample: the five shares (single precision widened) and "t" in ms since the epoch.
QJsonObject rhythmSampleToJson(const StandartRhythmSample &sample);
// One object per entry, oldest first: "t" (ms since the epoch) and "d" (channel-wise spectra).
QJsonArray timestampedDataToJson(const QList<TimestampedData> &entries);
