#pragma once

#include "api/basecortexcorenodecommand.h"

// The node filters: low-pass, high-pass, band-stop and second band-stop cut-offs in Hz, in this
// order everywhere, 0 meaning off. The setters also store the value in the application settings
// (LPF, HPF, BSF, BSF2), which clamp it to their limits and save the file.

// Reports the node's four filter values.
class GetFilters : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    GetFilters(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// Resets node 0's filters (and the settings) to 40, 2, 50 and 0 Hz and reports them.
class SetFilters : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// The error for a band-stop centre that is no notch (above 0 and below
// NotchFilter::LowestCentreHz), naming the lowest accepted centre and the text given; empty for
// any other value. Every command that sets BSF or BSF2 refuses with it.
QString notchCentreError(float centre, const QString &given);

// Sets one filter of a node from "value" (0 to 100 Hz, a band-stop centre 0 or from
// NotchFilter::LowestCentreHz; not a number is refused) and keeps the other three.
class BaseSetFilterCommand : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    BaseSetFilterCommand(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;

    // Stores the member's own value of the four into its application setting.
    virtual void setFilterValue(float lpf, float hpf, float bsf, float bsf2) = 0;

protected:
    // Position of the member's own filter among the four (0 LPF, 1 HPF, 2 BSF).
    virtual int filterPosition() const = 0;
    void storeSetting(const char *key, float value);
};

class SetLPF : public BaseSetFilterCommand
{
    Q_OBJECT
public:
    using BaseSetFilterCommand::BaseSetFilterCommand;
    QString getDescription() override;
    void setFilterValue(float lpf, float hpf, float bsf, float bsf2) override;

protected:
    int filterPosition() const override { return 0; }
};

class SetHPF : public BaseSetFilterCommand
{
    Q_OBJECT
public:
    using BaseSetFilterCommand::BaseSetFilterCommand;
    QString getDescription() override;
    void setFilterValue(float lpf, float hpf, float bsf, float bsf2) override;

protected:
    int filterPosition() const override { return 1; }
};

class SetBSF : public BaseSetFilterCommand
{
    Q_OBJECT
public:
    using BaseSetFilterCommand::BaseSetFilterCommand;
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    void setFilterValue(float lpf, float hpf, float bsf, float bsf2) override;

protected:
    int filterPosition() const override { return 2; }
};
