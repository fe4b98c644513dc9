/*
 * Builds the spectrum and rhythm replies of a node. SpectrumGrabCommand runs the shared sequence:
 * the optional grab-mode check, the subclass's writeSpectrum for "spectrum", then five calculation
 * parameters read from the engine; its returns description joins the subclass's spectrum entry
 * with those five. LastSpectrum turns the grab-mode check off, while GrabSpectrum and GetSpectrum
 * inherit the constructor whose default requires it and differ in calling the engine's grab or
 * get. The rhythm commands turn StandartRhythmSample lists into objects through
 * rhythmSampleToJson, and SpectrumFrequencies always reads node 0.
 */
#include "api/spectrumcommands.h"

#include "api/apicontext.h"
#include "api/bulkjson.h"
#include "engine/cortexcore.h"

#include <QCoreApplication>

namespace {

QString spectrumText(const char *text)
{
    // The fixed context "SpectrumGrabCommand" lets texts set in the base constructor share one
    // translation across every subclass.
    return QCoreApplication::translate("SpectrumGrabCommand", text);
}

QJsonArray rhythmSamplesToJson(const QList<StandartRhythmSample> &samples)
{
    QJsonArray array;
    // One object per channel, in the order of the engine's list.
    for (const StandartRhythmSample &sample : samples)
        array.append(rhythmSampleToJson(sample));
    return array;
}

} // namespace

QJsonObject rhythmSampleToJson(const StandartRhythmSample &sample)
{
    // The five shares are widened from float to double; "t" is written as the sample holds it.
    return QJsonObject {{QStringLiteral("alpha"), double(sample.alpha)},
        {QStringLiteral("beta"), double(sample.beta)},
        {QStringLiteral("theta"), double(sample.theta)},
        {QStringLiteral("delta"), double(sample.delta)},
        {QStringLiteral("gamma"), double(sample.gamma)}, {QStringLiteral("t"), sample.time}};
}

QJsonArray timestampedDataToJson(const QList<TimestampedData> &entries)
{
    QJsonArray array;
    for (const TimestampedData &entry : entries)
        array.append(QJsonObject {{QStringLiteral("t"), entry.time},
            {QStringLiteral("d"), floatListsToJson(entry.data)}});
    return array;
}

SpectrumGrabCommand::SpectrumGrabCommand(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category, bool requireGrabMode)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
    , requireGrabMode(requireGrabMode)
{
    returnsDescriptions
        = {{QStringLiteral("frequencyStepHz"), spectrumText("Spectrum discrete step")},
            {QStringLiteral("windowSeconds"), spectrumText("Data window size")},
            {QStringLiteral("windowStepSeconds"),
                spectrumText("Spectrum calculation step (time diff until next calculation)")},
            {QStringLiteral("hanningPercent"),
                spectrumText("Width of the window's smoothing (Hann) taper, percent")},
            {QStringLiteral("deviceFrequencyHz"), spectrumText("Current device frequency")}};
    // Appended to the descriptions of GrabSpectrum and GetSpectrum.
    grabModeHint = spectrumText(
        "Data grab mode must be on: use command 'enableDataGrabMode' to switch it on.");
}

QMap<QString, QString> SpectrumGrabCommand::getReturnsDescriptions()
{
    QMap<QString, QString> map = getSpectrumReturnsDescriptions();
    // A key present in both maps would take the fixed description; the subclasses add only
    // "spectrum", so none overlap.
    map.insert(returnsDescriptions);
    return map;
}

bool SpectrumGrabCommand::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    if (requireGrabMode && errorIfNoDataGrabMode(core, result))
        return false;
    // A false result would skip the parameters, though each writeSpectrum shown returns true.
    if (!writeSpectrum(core, result))
        return false;
    result.insert(QStringLiteral("frequencyStepHz"), double(core->getSpectrumFrequencyStep()));
    result.insert(QStringLiteral("windowSeconds"), double(core->getSpectrumWindowSeconds()));
    result.insert(
        QStringLiteral("windowStepSeconds"), double(core->getSpectrumWindowStepSeconds()));
    result.insert(QStringLiteral("hanningPercent"), double(core->getSpectrumHanningPercent()));
    result.insert(QStringLiteral("deviceFrequencyHz"), double(core->getCurrentDeviceFrequency()));
    return true;
}

LastSpectrum::LastSpectrum(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : SpectrumGrabCommand(context, parent, category, false)
{ }

QString LastSpectrum::getDescription()
{
    return tr("Returns last calculated spectrum in uV");
}

bool LastSpectrum::writeSpectrum(CortexCore *core, QJsonObject &result)
{
    // One spectrum per channel, as opposed to the timestamped history the other two subclasses
    // write.
    result.insert(QStringLiteral("spectrum"), floatListsToJson(core->getLastSpectrum()));
    return true;
}

QMap<QString, QString> LastSpectrum::getSpectrumReturnsDescriptions()
{
    return createArgs({{QStringLiteral("spectrum"), tr("Channel-wise data of spectrum in uV")}});
}

QString GrabSpectrum::getDescription()
{
    return tr("Returns spectrum history and clears the buffer. The buffer contains data not older "
              "than 'StorageTime' seconds.")
        + QLatin1Char(' ') + grabModeHint;
}

bool GrabSpectrum::writeSpectrum(CortexCore *core, QJsonObject &result)
{
    result.insert(QStringLiteral("spectrum"), BulkJson::timestampedData(core->grabSpectrumData()));
    return true;
}

QMap<QString, QString> GrabSpectrum::getSpectrumReturnsDescriptions()
{
    return createArgs({{QStringLiteral("spectrum"),
        tr("Array of { t: timestamp, d: data } of channel-wise spectrum in uV")}});
}

QString GetSpectrum::getDescription()
{
    return tr("Returns spectrum history not older than 'StorageTime' seconds.") + QLatin1Char(' ')
        + grabModeHint;
}

bool GetSpectrum::writeSpectrum(CortexCore *core, QJsonObject &result)
{
    result.insert(QStringLiteral("spectrum"), BulkJson::timestampedData(core->getSpectrumData()));
    return true;
}

QMap<QString, QString> GetSpectrum::getSpectrumReturnsDescriptions()
{
    return createArgs({{QStringLiteral("spectrum"),
        tr("Array of { t: timestamp, d: data } of channel-wise spectrum in uV")}});
}

Rhythms::Rhythms(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QString Rhythms::getDescription()
{
    return tr("Get last 'alpha', 'beta', 'delta', 'gamma', 'theta' and 't' for timestamp for every "
              "device channel (if the device is on and metering started)");
}

QMap<QString, QString> Rhythms::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("alpha"), tr("alpha rhythm")},
        {QStringLiteral("beta"), tr("beta rhythm")}, {QStringLiteral("theta"), tr("theta rhythm")},
        {QStringLiteral("delta"), tr("delta rhythm")},
        {QStringLiteral("gamma"), tr("gamma rhythm")}, {QStringLiteral("t"), tr("timestamp")}});
}

bool Rhythms::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    // No grab-mode check: this needs only a device and reads the last rhythms without taking them.
    result.insert(QStringLiteral("rhythms"), rhythmSamplesToJson(core->getLastStandartRhythms()));
    return true;
}

RhythmsHistory::RhythmsHistory(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(NeedsDevice | NeedsDataGrabMode, context, parent, category)
{ }

QString RhythmsHistory::getDescription()
{
    return tr("Get timestamped list of 'alpha', 'beta', 'delta', 'gamma', 'theta' and 't' for "
              "timestamp for every device channel (if the device is on and metering started and "
              "'DataGrabMode' is enabled)");
}

bool RhythmsHistory::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    QJsonArray history;
    // Each step becomes an array of per-channel objects, so "history" is an array of arrays in the
    // engine's order.
    for (const QList<StandartRhythmSample> &step : core->grabLastStandartRhythms())
        history.append(rhythmSamplesToJson(step));
    result.insert(QStringLiteral("history"), history);
    return true;
}

QString SpectrumFrequencies::getDescription()
{
    return tr("returns spectrum frequencies");
}

QMap<QString, QString> SpectrumFrequencies::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("spectrum"), tr("spectrum frequencies")}});
}

bool SpectrumFrequencies::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    // There is no node argument; node 0 is always read.
    CortexCore *core = context() ? context()->core(0) : nullptr;
    if (!core) {
        result.insert(QStringLiteral("error"), QStringLiteral("This node index does not exist"));
        return false;
    }
    // Called by its class name because this is not a node command, so the device check the node
    // commands run is done here by hand.
    if (BaseCortexCoreNodeCommand::errorIfDeviceNotStarted(core, result))
        return false;
    // The single list is wrapped into a list of one, converted and unwrapped, so "spectrum" is a
    // flat array of frequencies rather than an array of arrays.
    result.insert(QStringLiteral("spectrum"),
        floatListsToJson({core->getCurrentSpectrumFrequencies()}).first());
    return true;
}
