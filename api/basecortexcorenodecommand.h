#pragma once

#include "api/dataservercommand.h"

#include <QJsonArray>

class CortexCore;

// Base of every command that acts on one acquisition node. It reads the optional "node"
// argument (missing or not a number: node 0), finds the node's engine through the context,
// checks the preconditions the command declares and only then calls the node handler.
class BaseCortexCoreNodeCommand : public DataServerCommand
{
    Q_OBJECT
public:
    enum Flag { NeedsDevice = 1, NeedsDataGrabMode = 2 };

    BaseCortexCoreNodeCommand(int flags, ApiContext *context, QObject *parent = nullptr,
        HTWSCommandCategory *category = nullptr);

    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
    bool processCommandWithBody(Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args, QByteArray &body) override;

    // Default: false without an error text.
    virtual bool processNodeCommand(
        CortexCore *core, Referrer referrer, QJsonObject &result, QMap<QString, QString> &args);
    // Default: false without an error text, so a node command that takes no body refuses one.
    virtual bool processNodeCommandWithBody(CortexCore *core, Referrer referrer,
        QJsonObject &result, QMap<QString, QString> &args, QByteArray &body);

    // Finds the node and checks, in this order, that it exists, that its device runs and that
    // data grab mode is on (the last two only when declared); the first failure goes to "error".
    bool checkNode(QMap<QString, QString> &args, QJsonObject &result, int &node);

    // "Device is not connected" when the core's device is not started; true when written.
    static bool errorIfDeviceNotStarted(CortexCore *core, QJsonObject &result);
    // The data grab mode error when the core's grab mode is off; true when written.
    static bool errorIfNoDataGrabMode(CortexCore *core, QJsonObject &result);

    bool needsDevice() const { return m_needsDevice; }
    bool needsDataGrabMode() const { return m_needsDataGrabMode; }

private:
    CortexCore *checkedCore(QMap<QString, QString> &args, QJsonObject &result);

    bool m_needsDevice;
    bool m_needsDataGrabMode;
};

// Channel-wise samples or spectra as JSON: one array per inner list, every value cut (toward
// zero) to two decimals, so 1.239 gives 1.23 and -1.239 gives -1.23. Values beyond the 32-bit
// range of their hundredfold, and NaN, keep their two-decimal cut in double precision (NaN: 0).
QJsonArray floatListsToJson(const QList<QList<float>> &lists);
// One value as floatListsToJson cuts it.
double cutToHundredths(float value);
