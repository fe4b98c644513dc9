#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

// The application's first object: identity and version, the API port, the data folder, the
// configuration folder with the settings file and the web-interface folder, and the loading
// texts of the splash screen. Built on main's stack before the application object; the folders
// are set up by initPaths() once the application object exists.
//
// GUI thread only. Instance() is the object whose constructor ran last (null before); the
// destructor does not clear it.
class OrvexAppCommon : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *ApplicationName = "Calvarin";
    static constexpr const char *ApplicationVersion = "1.3.2";
    static constexpr int DefaultApiPort = 4336;

    // Sets the application's name and version (valid before the application object exists),
    // the online-service addresses of appglobals.h, and becomes Instance().
    OrvexAppCommon();

    static OrvexAppCommon *Instance();
    // The programs of the family that must not run beside this one, the own name first.
    static QStringList siblingPrograms();

    // Data folder (documents folder + "/" + name + "/", made the current directory), the
    // configuration folder (application local data folder + "/"), settingsFilePath and the
    // web-interface folder; moves the settings files of older versions over from the data
    // folder, reads the online-service hosts of "OnlineService.ini" there and installs the
    // language stored in Settings.xml before any settings object exists. Needs the
    // application object. Failures of folder creation or moves are not reported.
    void initPaths();

    QString dataFolder() const { return m_dataFolder; }
    QString configFolder() const { return m_configFolder; }
    int apiPort() const { return m_apiPort; }
    QString httpFolder() const { return m_webFolder; }
    QString appName() const { return m_appName; }

    // Prepares the web-interface folder and the resource packs (WebInterfaceUpdate): installs
    // the built-in interface when none is installed, then asks the service for newer archives;
    // emits the loading texts. Blocks in local event loops while downloading.
    void updateWebUi();
    // The built-in web interface: ":/" + application name + "/http/http.zip".
    QString builtInWebArchive() const;

    // The five-character language code after "<Language>" in a settings file's text when
    // LanguageContext knows it; empty otherwise (missing or unreadable file, no element, a code
    // of another length, without "_" or without translations).
    static QString languageFromSettingsFile(const QString &path);
    // Four fifths of the available area, centred; all of it where windows open full screen.
    static QRect windowGeometry(const QRect &available, bool platformFullScreen);
    // The download-progress text: message + " (" + percent + "%)"; empty below 10 bytes total.
    static QString progressMessage(const QString &message, qint64 received, qint64 total);

signals:
    void newLoadingMessage(QString msg);

private:
    QString m_dataFolder;
    QString m_configFolder;
    QString m_webFolder = QStringLiteral("http");
    int m_apiPort = DefaultApiPort;
    QString m_appName;
};
