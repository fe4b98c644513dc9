/*
 * Serves the settings commands: listing both settings objects, reading one application key, and
 * writing one key of either object. isSettingOpenToApi gates every write. SetSettings then refuses
 * read-only keys and band-stop centres that notchCentreError rejects, writes through setTextValue,
 * and after an application-setting write applyFilterSetting copies the stored value into each
 * node's engine. GetSettings asks only that the key exist under its exact name and not be secret.
 */
#include "api/settingscommands.h"

#include "api/apicontext.h"
#include "api/filtercommands.h"
#include "engine/cortexcore.h"
#include "foundation/metadescription.h"
#include "foundation/settingscodec.h"
#include "foundation/wktsettings.h"

#include <QJsonArray>
#include <QMetaEnum>

// Two secret markers are checked, the settings' own isSecret and the description's flag, and
// either closes the key. A null settings object or an unknown name also gives false.
bool isSettingOpenToApi(WkTSettings *settings, const QString &name)
{
    if (!settings || settings->isSecret(name))
        return false;
    const MetaDescription *description = settings->getPropertyByName(name);
    return description && description->editable && description->visible && !description->secret;
}

namespace {

// The engine's filter settings reach every node at once, as the device search gives them: a
// second notch set by name (the only way to set it) must not wait for the next search.
void applyFilterSetting(ApiContext *context, WkTSettings *settings, const QString &name)
{
    static const QList<QString> cutOffs {QStringLiteral("LPF"), QStringLiteral("HPF"),
        QStringLiteral("BSF"), QStringLiteral("BSF2")};
    // The index in cutOffs is the slot in the four floats getFilters fills: "BSF2" gives 3, so
    // only filters[3] changes. Names that are neither a cut-off nor one of the two orders leave
    // the engines untouched.
    const qsizetype position = cutOffs.indexOf(name);
    const bool order = name == QLatin1String("LPFOrder") || name == QLatin1String("HPFOrder");
    if (position < 0 && !order)
        return;
    // Read back from the settings rather than taken from the request text, so the engines get the
    // value the settings stored.
    const QVariant value = settings->getValue(name);
    for (int i = 0; i < context->nodeCount(); ++i) {
        CortexCore *core = context->core(i);
        if (!core)
            continue;
        if (order) {
            if (name == QLatin1String("LPFOrder"))
                core->setLPFOrder(value.toInt(), true);
            else
                core->setHPFOrder(value.toInt(), true);
            continue;
        }
        // getFilters fills all four slots before one is overwritten, so the other three cut-offs
        // keep the engine's current values through setFilters.
        float filters[4] = {};
        core->getFilters(filters[0], filters[1], filters[2], filters[3]);
        filters[position] = value.toFloat();
        core->setFilters(filters[0], filters[1], filters[2], filters[3]);
    }
}

} // namespace

QString GetAllSettings::getDescription()
{
    return tr("Get all the settings");
}

QMap<QString, QString> GetAllSettings::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("settings"), tr("Application settings")},
        {QStringLiteral("virtualDeviceSettings"), tr("Virtual device settings")}});
}

bool GetAllSettings::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    WkTSettings *app = context() ? context()->appSettings() : nullptr;
    WkTSettings *virtualDevices = context() ? context()->virtualDeviceSettings() : nullptr;
    // A missing settings object gives an empty array, so both keys are present in every reply.
    result.insert(
        QStringLiteral("settings"), app ? app->getAllCapabilitiesJson(false) : QJsonArray());
    result.insert(QStringLiteral("virtualDeviceSettings"),
        virtualDevices ? virtualDevices->getAllCapabilitiesJson(false) : QJsonArray());
    return true;
}

QString GetSettings::getDescription()
{
    return tr("Returns settings for a key");
}

QMap<QString, QString> GetSettings::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("key"), tr("Key for the value")}});
}

QMap<QString, QString> GetSettings::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("value"), tr("Requested value")}});
}

bool GetSettings::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    const auto it = args.constFind(QStringLiteral("key"));
    WkTSettings *settings = context() ? context()->appSettings() : nullptr;
    // A missing "key" argument or missing settings fails without an error text.
    if (it == args.cend() || !settings)
        return false;
    // Any key by its exact name, hidden ones included (the page reads its record labels so);
    // only the keys that hold credentials stay with the program.
    MetaDescription *description = settings->getPropertyByName(it.value());
    // The exact comparison refuses a key that differs only in letter case, for example "lpf" for
    // "LPF".
    if (!description || description->name != it.value())
        return false;
    if (description->secret) {
        result.insert(QStringLiteral("error"),
            tr("This setting holds credentials and cannot be read through the API"));
        return false;
    }
    const QVariant value = settings->getValue(it.value());
    if (!value.isValid())
        return false;
    // An enumeration (the language) goes out by its name, as "ru_RU".
    const QMetaEnum enumeration
        = description->isEnumType() ? description->enumerator() : QMetaEnum();
    // valueToKey gives null for a number with no name, and the value then goes out through
    // SettingsCodec like any non-enumeration setting.
    const char *key = enumeration.isValid() ? enumeration.valueToKey(value.toInt()) : nullptr;
    result.insert(QStringLiteral("value"),
        key ? QJsonValue(QString::fromLatin1(key)) : SettingsCodec::toJson(*description, value));
    return true;
}

QString SetSettings::getDescription()
{
    return tr("Sets the setting value by key");
}

QMap<QString, QString> SetSettings::getArgumentDescriptions()
{
    return createArgs({{QStringLiteral("key"), tr("Key for the value")},
        {QStringLiteral("value"), tr("New value")}});
}

bool SetSettings::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    const auto key = args.constFind(QStringLiteral("key"));
    const auto value = args.constFind(QStringLiteral("value"));
    if (key == args.cend() || value == args.cend()) {
        result.insert(QStringLiteral("error"), tr("Provide 'key' and 'value'"));
        return false;
    }
    if (!context())
        return false;
    // The type is compared in lower case, so "VirtualDevices" and "virtualdevices" both select the
    // virtual-device settings; any other or absent type selects the application settings.
    const bool virtualDevices
        = args.value(QStringLiteral("type")).toLower() == QLatin1String("virtualdevices");
    WkTSettings *target
        = virtualDevices ? context()->virtualDeviceSettings() : context()->appSettings();
    // A true result means the description exists under this name, which keeps the dereference
    // below from meeting null.
    if (!isSettingOpenToApi(target, key.value()))
        return false;
    // A read-only setting (the service page's address, which the window's bridge trusts) is
    // shown but not written over the API.
    const MetaDescription *description = target->getPropertyByName(key.value());
    if (description->readOnly) {
        result.insert(QStringLiteral("error"), tr("The setting is read-only"));
        return false;
    }
    // A band-stop centre that is no notch would amplify the whole signal of every node.
    if (!virtualDevices
        && (description->name == QLatin1String("BSF")
            || description->name == QLatin1String("BSF2"))) {
        bool ok = false;
        // Text that does not parse as a number leaves notch empty, so this check passes and
        // setTextValue alone decides.
        const float centre = value.value().toFloat(&ok);
        const QString notch = ok ? notchCentreError(centre, value.value()) : QString();
        if (!notch.isEmpty()) {
            result.insert(QStringLiteral("error"), notch);
            return false;
        }
    }
    // A value that setTextValue refuses fails without an error text.
    if (!target->setTextValue(key.value(), value.value()))
        return false;
    if (!virtualDevices)
        applyFilterSetting(context(), target, description->name);
    return true;
}
