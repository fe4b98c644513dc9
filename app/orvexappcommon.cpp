/*
 * Sets the program's identity and the early service addresses, lays out its folders, picks the
 * language and drives the web-interface update. The constructor runs before the application object
 * exists and becomes the instance. initPaths must follow once the application object exists: it
 * sets the folders, moves older settings files, loads replacement hosts and rebuilds the
 * addresses. updateWebUi depends on the web folder and update address that initPaths leaves. The
 * static helpers parse the stored language and size the main window.
 */
#include "app/orvexappcommon.h"

#include "app/appglobals.h"
#include "app/applog.h"
#include "app/equipment/windowssysteminfo.h"
#include "app/onlineservice.h"
#include "app/webupdate/webinterfaceupdate.h"
#include "foundation/apphelper.h"
#include "foundation/fileutilities.h"
#include "foundation/languagecontext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cmath>

namespace {

// Set by each constructor and never cleared, so it can point to a destroyed object.
OrvexAppCommon *instance = nullptr;

// Moves an old settings file from the data folder unless the configuration folder has one.
void moveOldFile(const QString &from, const QString &to)
{
    // An existing configuration file wins, and the old file is then left where it is; a failed
    // rename is ignored.
    if (QFile::exists(from) && !QFile::exists(to))
        QFile::rename(from, to);
}

int roundHalfAway(double value)
{
    // std::lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int>(std::lround(value));
}

} // namespace

OrvexAppCommon::OrvexAppCommon()
{
    // The text converts to 4336, the same value as DefaultApiPort.
    m_apiPort = QStringLiteral("4336").toInt();
    // The equipment survey, before the application object exists (it reads files only).
    WindowsSystemInfo::Instance();
    QCoreApplication::setApplicationVersion(QString::fromLatin1(ApplicationVersion));
    QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationName));
    // Built from the built-in hosts at this point; initPaths rebuilds both after reading
    // OnlineService.ini.
    versionCheckUrl = OnlineService::versionCheckUrl();
    webUpdateUrl = OnlineService::webUpdateUrl();
    instance = this;
}

OrvexAppCommon *OrvexAppCommon::Instance()
{
    return instance;
}

QStringList OrvexAppCommon::siblingPrograms()
{
    // The own name is read from the application name at call time and placed first; the fixed
    // names follow.
    return {QCoreApplication::applicationName(), QStringLiteral("Sovimo"), QStringLiteral("Orvex"),
        QStringLiteral("OrvexPro"), QStringLiteral("Calvarin"), QStringLiteral("Halvex"),
        QStringLiteral("Corvel"), QStringLiteral("Brachlo")};
}

void OrvexAppCommon::initPaths()
{
    m_appName = QCoreApplication::applicationName();
    qCDebug(lcApp).noquote() << m_appName << "VER" << AppHelper::appVersion(true);

    m_dataFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QLatin1Char('/') + m_appName + QLatin1Char('/');
    m_configFolder
        = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/');
    FileUtilities::createIfNotExists(m_configFolder);
    FileUtilities::createIfNotExists(m_dataFolder);
    // Relative paths used later resolve inside the data folder.
    QDir::setCurrent(m_dataFolder);

    settingsFilePath = m_configFolder + QStringLiteral("Settings.xml");
    m_webFolder = m_configFolder + QStringLiteral("http");

    // When both folders are the same, moving a file onto itself would be pointless, and clearing
    // "http" there would wipe the live web-interface folder.
    if (m_dataFolder != m_configFolder) {
        moveOldFile(m_dataFolder + QStringLiteral("Settings.xml"), settingsFilePath);
        moveOldFile(m_dataFolder + QStringLiteral("VirtualDevices.xml"),
            m_configFolder + QStringLiteral("VirtualDevices.xml"));
        if (QDir(m_dataFolder + QStringLiteral("http")).exists())
            FileUtilities::clearFolder(m_dataFolder + QStringLiteral("http"), true);
    }

    // A replacement service may be named in the configuration folder.
    if (!OnlineService::loadHosts(m_configFolder + QStringLiteral("OnlineService.ini")))
        qCWarning(lcApp) << "OnlineService.ini names an address that is not http(s); ignored";
    versionCheckUrl = OnlineService::versionCheckUrl();
    webUpdateUrl = OnlineService::webUpdateUrl();

    // The system language is used unless Settings.xml holds a recognised code.
    LanguageContext::UseFilesInRootDir = false;
    QString language = LanguageContext::systemLanguage();
    const QString stored = languageFromSettingsFile(settingsFilePath);
    if (!stored.isEmpty())
        language = stored;
    LanguageContext::setLanguage(language);
}

QString OrvexAppCommon::builtInWebArchive() const
{
    return QStringLiteral(":/") + QCoreApplication::applicationName()
        + QStringLiteral("/http/http.zip");
}

void OrvexAppCommon::updateWebUi()
{
    // The folder must exist before WebInterfaceUpdate installs into it.
    FileUtilities::createIfNotExists(m_webFolder);
    WebInterfaceUpdate::Options options;
    options.webFolder = m_webFolder;
    options.updateUrl = webUpdateUrl;
    options.appName = QCoreApplication::applicationName();
    options.fallbackArchive = builtInWebArchive();
    // Re-emits each progress text as newLoadingMessage for the splash screen.
    options.message = [this](const QString &text) { emit newLoadingMessage(text); };
    WebInterfaceUpdate::run(options);
}

QString OrvexAppCommon::languageFromSettingsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const QString tag = QStringLiteral("<Language>");
    const qsizetype start = text.indexOf(tag);
    // Refuses a missing tag (-1) and also a tag at the very start of the text.
    if (start <= 0)
        return {};
    const qsizetype valueStart = start + tag.size();
    const qsizetype end = text.indexOf(QStringLiteral("</"), valueStart);
    // When there is no closing "</", the rest of the text is taken, and the length check below
    // then refuses it.
    const QString candidate = text.mid(valueStart, end < 0 ? -1 : end - valueStart);
    // "<Language>en_US</Language>" gives "en_US": five characters, including "_", accepted only
    // when LanguageContext has it.
    if (candidate.size() != 5 || !candidate.contains(QLatin1Char('_'))
        || !LanguageContext::hasLanguage(candidate))
        return {};
    return candidate;
}

QRect OrvexAppCommon::windowGeometry(const QRect &available, bool platformFullScreen)
{
    if (platformFullScreen)
        return available;
    // For an area of 1366 by 768: 1366*4/5 = 1092.8 rounds to 1093, and 768*4/5 = 614.4 rounds to
    // 614. Then dx = (1366-1093)/2 = 136.5 rounds to 137, and dy = 77.
    const int width = roundHalfAway(roundHalfAway(available.width() * 4.0) / 5.0);
    const int height = roundHalfAway(roundHalfAway(available.height() * 4.0) / 5.0);
    const int dx = roundHalfAway((available.width() - width) / 2.0);
    const int dy = roundHalfAway((available.height() - height) / 2.0);
    return {available.left() + dx, available.top() + dy, width, height};
}

QString OrvexAppCommon::progressMessage(const QString &message, qint64 received, qint64 total)
{
    // Forwards to WebInterfaceUpdate so that the splash text and the updater format progress the
    // same way.
    return WebInterfaceUpdate::progressMessage(message, received, total);
}
