/*
 * Checks the optional "node" argument and the preconditions a node command declares, then hands
 * the node's engine to the subclass handler. It also turns float lists into JSON numbers cut to
 * hundredths. processCommand and processCommandWithBody both go through checkedCore, which runs
 * checkNode and then looks the engine up by the index checkNode settled on. A failed check leaves
 * its text under "error" and returns false, and the handler is then never called. The two
 * precondition flags are fixed at construction.
 */
#include "api/basecortexcorenodecommand.h"

#include "api/apicontext.h"
#include "engine/cortexcore.h"

#include <cmath>
#include <limits>

namespace {

const QString kNoNode = QStringLiteral("This node index does not exist");
const QString kNoDevice = QStringLiteral("Device is not connected");
const QString kNoGrabMode = QStringLiteral(
    "For general optimisation this data is available in data grab mode only. Use command "
    "'enableDataGrabMode' to start grabbing data history");

} // namespace

// The cut is made in float and truncated by the qint32 conversion: 1.239f gives 123.9, then 123,
// then 1.23.
double cutToHundredths(float value)
{
    const float hundredfold = value * 100.0f;
    if (std::isnan(hundredfold))
        return 0.0;
    // At or past either qint32 bound the integer conversion cannot hold the value, so the cut is
    // made in double instead: 3e8f gives a hundredfold of 3e10, past the bound, and trunc(3e10) /
    // 100 returns 3e8.
    if (hundredfold >= float(std::numeric_limits<qint32>::max())
        || hundredfold <= float(std::numeric_limits<qint32>::min()))
        return std::trunc(double(value) * 100.0) / 100.0;
    return double(qint32(hundredfold)) / 100.0;
}

BaseCortexCoreNodeCommand::BaseCortexCoreNodeCommand(
    int flags, ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : DataServerCommand(context, parent, category)
    , m_needsDevice(flags & NeedsDevice)
    , m_needsDataGrabMode(flags & NeedsDataGrabMode)
{ }

bool BaseCortexCoreNodeCommand::checkNode(
    QMap<QString, QString> &args, QJsonObject &result, int &node)
{
    // A missing or non-decimal argument selects node 0: "x" gives 0, and "2" gives 2.
    int index = 0;
    const auto it = args.constFind(QStringLiteral("node"));
    if (it != args.cend()) {
        bool ok = false;
        index = it.value().toInt(&ok, 10);
        if (!ok)
            index = 0;
    }
    // A missing context reports the same error as an unknown index.
    CortexCore *core = context() ? context()->core(index) : nullptr;
    if (!core) {
        result.insert(QStringLiteral("error"), kNoNode);
        return false;
    }
    if (m_needsDevice && errorIfDeviceNotStarted(core, result))
        return false;
    if (m_needsDataGrabMode && errorIfNoDataGrabMode(core, result))
        return false;
    // node is written only on success, so callers must not read it after a false return.
    node = index;
    return true;
}

CortexCore *BaseCortexCoreNodeCommand::checkedCore(
    QMap<QString, QString> &args, QJsonObject &result)
{
    int node = 0;
    if (!checkNode(args, result, node))
        return nullptr;
    // checkNode returned true only with a non-null context and core, so this second lookup by the
    // same index is not checked again.
    return context()->core(node);
}

bool BaseCortexCoreNodeCommand::processCommand(
    Referrer referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    CortexCore *core = checkedCore(args, result);
    // The && keeps the handler from running when the node check failed and wrote its error.
    return core && processNodeCommand(core, referrer, result, args);
}

bool BaseCortexCoreNodeCommand::processCommandWithBody(
    Referrer referrer, QJsonObject &result, QMap<QString, QString> &args, QByteArray &body)
{
    CortexCore *core = checkedCore(args, result);
    return core && processNodeCommandWithBody(core, referrer, result, args, body);
}

bool BaseCortexCoreNodeCommand::processNodeCommand(
    CortexCore *, Referrer, QJsonObject &, QMap<QString, QString> &)
{
    // The base handlers add no "error" text, so a subclass that handles neither form answers false
    // with no reason given.
    return false;
}

bool BaseCortexCoreNodeCommand::processNodeCommandWithBody(
    CortexCore *, Referrer, QJsonObject &, QMap<QString, QString> &, QByteArray &)
{
    return false;
}

bool BaseCortexCoreNodeCommand::errorIfDeviceNotStarted(CortexCore *core, QJsonObject &result)
{
    if (core->isDeviceStarted())
        return false;
    result.insert(QStringLiteral("error"), kNoDevice);
    return true;
}

bool BaseCortexCoreNodeCommand::errorIfNoDataGrabMode(CortexCore *core, QJsonObject &result)
{
    if (core->isDataGrabModeEnabled())
        return false;
    result.insert(QStringLiteral("error"), kNoGrabMode);
    return true;
}

QJsonArray floatListsToJson(const QList<QList<float>> &lists)
{
    QJsonArray outer;
    // Each inner list becomes its own array, in order; an empty outer list gives [], and an empty
    // inner list gives a nested [].
    for (const QList<float> &list : lists) {
        QJsonArray inner;
        for (float value : list)
            inner.append(cutToHundredths(value));
        outer.append(inner);
    }
    return outer;
}
