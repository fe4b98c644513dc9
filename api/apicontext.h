#pragma once

#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QString>

class CortexCore;
class Portal;
class QUrl;
class UserAccounts;
class WkTSettings;

// What the API commands need of the application around them. The application model implements
// it; tests implement it with fakes. GUI thread only. The API never owns what it returns.
// Everything past the first four has a neutral default (nothing there), so an application that
// does not offer a service yet still builds and its commands answer "result" false.
class ApiContext
{
public:
    virtual ~ApiContext() = default;

    // Engine of the node with that index, or null outside the node list.
    virtual CortexCore *core(int node) const = 0;
    // Number of nodes (one to four in the program).
    virtual int nodeCount() const = 0;
    // HTTP port the API was configured with (4336 in the program), as clients should address it.
    virtual int apiPort() const = 0;
    // Code of the loaded language, as "en_US".
    virtual QString languageCode() const = 0;

    // The application settings (Settings.xml) and the virtual-device settings; null when absent.
    // The filter commands store the node filters here, the settings commands read and write
    // them by name.
    virtual WkTSettings *appSettings() const { return nullptr; }
    virtual WkTSettings *virtualDeviceSettings() const { return nullptr; }
    // Absolute path of the data folder (recordings); empty when unknown.
    virtual QString dataFolder() const { return QString(); }

    // Stops the program with exit code 0, also while its start-up still runs. The API calls it
    // only after the reply of the close command has left.
    virtual void requestClose() { }
    // Opens a web address with the system's default handler; the API hands over only http and
    // https addresses. False when nothing was opened.
    virtual bool openUrl(const QUrl &) { return false; }

    // The controls a client can follow: names in the model's order and their colour texts.
    virtual QList<QString> proportionalControls() const { return {}; }
    virtual QList<QString> discreteControls() const { return {}; }
    virtual QMap<QString, QString> controlColors() const { return {}; }
    // The mental-state recogniser of the node, or null outside the node list (or when the
    // application has none).
    virtual Portal *portal(int node) const
    {
        Q_UNUSED(node);
        return nullptr;
    }
    // Last state recognised on that node, -1 when the node has no recogniser or none yet.
    virtual int lastMentalState(int node) const
    {
        Q_UNUSED(node);
        return -1;
    }

    // The stored favourite device name (possibly empty) and its change (which may start a found
    // device of that name).
    virtual QString favoriteDevice() const { return QString(); }
    virtual void setFavoriteDevice(const QString &) { }
    // Posts a device search to the node's thread; false when the node does not exist.
    virtual bool startDeviceSearch(int node)
    {
        Q_UNUSED(node);
        return false;
    }

    // The game repository's list for this platform, as the online service answers it (its
    // "games" key holds the games); an empty document when the service gave nothing usable.
    // Blocks for at most the online request's time limit.
    virtual QJsonDocument gameRepositoryList() const { return QJsonDocument(); }

    // The online-service accounts (the application's user manager); null when there are none.
    virtual UserAccounts *userAccounts() const { return nullptr; }
};
