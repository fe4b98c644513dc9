#pragma once

#include "app/appglobals.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "foundation/versionchecker.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

// The folder of one application model under test: Settings.xml (settingsFilePath) and the data
// folder in a temporary folder, the version endpoint a closed local port (no request leaves
// this machine), and the periodic version check off again afterwards.
class ModelFolder
{
public:
    ModelFolder()
    {
        settingsFilePath = m_dir.filePath(QStringLiteral("Settings.xml"));
        versionCheckUrl = QStringLiteral("http://127.0.0.1:9/downloads/version.php");
    }
    ~ModelFolder() { VersionChecker::StartChecking(false, 600); }

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Writes settings the way the program stores them, before a model reads them.
    static void store(const std::function<void(OrvexSettings &)> &change)
    {
        OrvexSettings settings;
        settings.reload();
        change(settings);
    }

    // The API server listens on free ports of the loopback address, never on the program's.
    std::unique_ptr<OrvexModel> makeModel(OrvexModel::Hooks hooks) const
    {
        hooks.apiAddress = QHostAddress::LocalHost;
        hooks.apiWebSocketPort = 0;
        return std::make_unique<OrvexModel>(
            path() + QStringLiteral("/"), 0, path() + QStringLiteral("/http"), nullptr, hooks);
    }

private:
    QTemporaryDir m_dir;
};
