/*
 * Builds the common settings on the shared settings path, registers the language type once per
 * process through a static initializer, and creates and loads the virtual devices' settings in the
 * same folder.
 */
#include "app/baseorvexsettings.h"

#include "app/appglobals.h"
#include "engine/devices/virtualdevicessettings.h"

#include <QFileInfo>
#include <QMetaType>

BaseOrvexSettings::BaseOrvexSettings(QObject *parent)
    : WkTSettings(settingsFilePath, true, parent, XML)
{
    // The settings file stores and lists the language by the enumeration's plain name.
    static const int registered = qRegisterMetaType<OrvexLanguage>("OrvexLanguage");
    Q_UNUSED(registered)

    const QString folder = QFileInfo(settingsFilePath).absolutePath();
    // Example: ".../cfg/Settings.xml" gives ".../cfg/VirtualDevices.xml".
    m_virtualDevices = new VirtualDevicesSettings(folder + QStringLiteral("/VirtualDevices.xml"));
    m_virtualDevices->reload();
}

BaseOrvexSettings::~BaseOrvexSettings()
{
    delete m_virtualDevices;
}

void BaseOrvexSettings::setLanguage(OrvexLanguage value)
{
    // An unchanged value returns early, so neither notification fires.
    if (!storeChanged(m_Language, value))
        return;
    emit changedLanguage(m_Language);
    changedProperty(QStringLiteral("Language"));
}
