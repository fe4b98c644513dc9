/*
 * Serves the node filter commands: reading the four cut-offs, resetting them to fixed values, and
 * setting one of them. Every path reads the core's four values through getFilters, so replies and
 * settings carry what the core holds. BaseSetFilterCommand::processNodeCommand refuses in order:
 * unreadable text, out of range, bad notch centre, empty pass band. Only after all four checks
 * pass does it change anything: first the subclass stores its own value through setFilterValue,
 * then the core receives all four. Subclasses supply only filterPosition and setFilterValue.
 */
#include "api/filtercommands.h"

#include "api/apicontext.h"
#include "api/argumentreader.h"
#include "engine/cortexcore.h"
#include "foundation/wktsettings.h"
#include "signal/notchfilter.h"

#include <QCoreApplication>

#include <array>
#include <cmath>

namespace {

// Inclusive upper bound for every filter: "100" is accepted, "100.5" is refused.
constexpr float kMaxFilterHz = 100.0f;

// JSON numbers are doubles, so each float is widened before it is inserted.
void writeFilters(QJsonObject &result, float lpf, float hpf, float bsf, float bsf2)
{
    result.insert(QStringLiteral("LPF"), double(lpf));
    result.insert(QStringLiteral("HPF"), double(hpf));
    result.insert(QStringLiteral("BSF"), double(bsf));
    result.insert(QStringLiteral("BSF2"), double(bsf2));
}

// A null settings pointer skips storing without an error, so the core's value still changes when
// there are no application settings.
void storeIn(WkTSettings *settings, const char *key, float value)
{
    if (settings)
        settings->setValue(QString::fromLatin1(key), double(value));
}

} // namespace

// The !(centre > 0) test returns empty for 0 (off), for negatives and also for NaN. The setter
// refuses NaN and negatives before it asks, so only a positive centre that isAcceptedCentre
// rejects yields a message.
QString notchCentreError(float centre, const QString &given)
{
    if (NotchFilter::isAcceptedCentre(centre) || !(centre > 0))
        return {};
    return QCoreApplication::translate("BaseSetFilterCommand",
        "Band-stop filter should be 0 (off) or at least %1 Hz: below %1 Hz it is no notch and "
        "amplifies the whole signal, '%2' given")
        .arg(double(NotchFilter::LowestCentreHz))
        .arg(given);
}

GetFilters::GetFilters(ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QString GetFilters::getDescription()
{
    return tr("Returns filters values");
}

QMap<QString, QString> GetFilters::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("LPF"), tr("filter's LPF")},
        {QStringLiteral("HPF"), tr("filter's HPF")}, {QStringLiteral("BSF"), tr("filter's BSF")},
        {QStringLiteral("BSF2"), tr("filter's BSF2")}});
}

bool GetFilters::processNodeCommand(
    CortexCore *core, Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    float lpf = 0, hpf = 0, bsf = 0, bsf2 = 0;
    // Starts from zeros, so the reply holds 0 for any value getFilters does not fill.
    core->getFilters(lpf, hpf, bsf, bsf2);
    writeFilters(result, lpf, hpf, bsf, bsf2);
    return true;
}

QString SetFilters::getDescription()
{
    return tr("Sets filter settings");
}

bool SetFilters::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    // Always reaches node 0 through the context, not through a node argument. A missing context or
    // core answers with an error.
    CortexCore *core = context() ? context()->core(0) : nullptr;
    if (!core) {
        result.insert(QStringLiteral("error"), QStringLiteral("This node index does not exist"));
        return false;
    }
    core->setFilters(40, 2, 50, 0);
    float lpf = 0, hpf = 0, bsf = 0, bsf2 = 0;
    // Read back rather than echoing the literals, so the reply and the stored settings show what
    // the core kept.
    core->getFilters(lpf, hpf, bsf, bsf2);
    writeFilters(result, lpf, hpf, bsf, bsf2);
    WkTSettings *settings = context()->appSettings();
    storeIn(settings, "LPF", lpf);
    storeIn(settings, "HPF", hpf);
    storeIn(settings, "BSF", bsf);
    storeIn(settings, "BSF2", bsf2);
    return true;
}

BaseSetFilterCommand::BaseSetFilterCommand(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(0, context, parent, category)
{ }

QMap<QString, QString> BaseSetFilterCommand::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("value"),
        QCoreApplication::translate(
            "BaseSetFilterCommand", "Floating point value of filter (0..100 Hz)")}});
}

bool BaseSetFilterCommand::processNodeCommand(
    CortexCore *core, Referrer referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    // An invalid variant ends the command with false; the reader was handed result to report into.
    const QVariant argument
        = ArgumentReader {args, this, referrer}.getArgumentOrError(QStringLiteral("value"), result);
    if (!argument.isValid())
        return false;
    const QString text = argument.toString();
    bool ok = false;
    const float value = text.toFloat(&ok);
    // "nan" and "inf" read as numbers; neither is a cut-off, so both are refused as unreadable.
    if (!ok || !std::isfinite(value)) {
        result.insert(QStringLiteral("error"), tr("Could not parse '%1' as float").arg(text));
        return false;
    }
    // Negative and over-limit values are refused, e.g. "-1" or "150"; "0" switches the filter off.
    if (value < 0 || value > kMaxFilterHz) {
        result.insert(QStringLiteral("error"),
            tr("Filter value should be between 0 (off) and 100 Hz, '%1' given").arg(text));
        return false;
    }
    // Positions 2 and above are band-stops, so only they get the notch-centre check; LPF and HPF
    // skip it.
    const QString notch = filterPosition() >= 2 ? notchCentreError(value, text) : QString();
    if (!notch.isEmpty()) {
        result.insert(QStringLiteral("error"), notch);
        return false;
    }
    std::array<float, 4> filters {};
    // The current four are read first so that only this command's position changes.
    core->getFilters(filters[0], filters[1], filters[2], filters[3]);
    filters[size_t(filterPosition())] = value;
    // A high-pass cut-off at or above the low-pass one leaves an empty pass band: the traces
    // would go flat while the command reported success. 0 switches a filter off.
    const float lpf = filters[0];
    const float hpf = filters[1];
    // A 0 on either side means off, so the check is skipped. Example: with LPF 40 and HPF 2,
    // SetHPF 45 gives hpf 45 ≥ lpf 40 and is refused, leaving core and settings untouched. SetLPF
    // 0 with HPF 2 passes.
    if (lpf > 0 && hpf > 0 && hpf >= lpf) {
        result.insert(QStringLiteral("error"),
            tr("High-pass filter %1 Hz is not below low-pass filter %2 Hz: the pass band "
               "would be empty")
                .arg(double(hpf))
                .arg(double(lpf)));
        return false;
    }
    // Only the subclass's own value reaches the settings, and it is stored before the core is
    // updated.
    setFilterValue(filters[0], filters[1], filters[2], filters[3]);
    core->setFilters(filters[0], filters[1], filters[2], filters[3]);
    return true;
}

void BaseSetFilterCommand::storeSetting(const char *key, float value)
{
    // Without a context nothing is stored.
    storeIn(context() ? context()->appSettings() : nullptr, key, value);
}

QString SetLPF::getDescription()
{
    return tr("Low-pass filter");
}

void SetLPF::setFilterValue(float lpf, float, float, float)
{
    storeSetting("LPF", lpf);
}

QString SetHPF::getDescription()
{
    return tr("High-pass filter");
}

void SetHPF::setFilterValue(float, float hpf, float, float)
{
    storeSetting("HPF", hpf);
}

QString SetBSF::getDescription()
{
    return tr("Band-stop filter");
}

// Overrides the base description to name the lowest accepted notch centre.
QMap<QString, QString> SetBSF::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("value"),
        tr("Floating point value of filter: 0 (off) or %1..100 Hz (below %1 Hz a band-stop filter "
           "is no notch and amplifies the signal)")
            .arg(double(NotchFilter::LowestCentreHz))}});
}

void SetBSF::setFilterValue(float, float, float bsf, float)
{
    storeSetting("BSF", bsf);
}
