#pragma once

#include "api/apicontext.h"
#include "api/useraccounts.h"

#include <memory>

class OrvexModel;
class UserManager;

// A user manager as the account command sees it: users in their public form (no credential),
// the online operations passed on. GUI thread; the manager is not owned and outlives this.
class ModelUserAccounts : public UserAccounts
{
public:
    explicit ModelUserAccounts(UserManager *manager);

    QJsonArray users() const override;
    QJsonObject currentUser() const override;
    bool login(const QString &login, const QString &password) override;
    bool registerUser(const QString &name, const QString &nickname, const QString &email,
        const QString &password, QString *error) override;
    bool logout() override;
    bool removeUser(const QString &login) override;
    void clearUsers() override;
    QJsonDocument ping(const QJsonArray &pairs) override;
    QJsonDocument pong(const QJsonArray &pairs) override;

private:
    UserManager *m_manager;
};

// What the API commands reach of the running application, answered by the application model:
// the nodes' engines, the settings objects, the data folder, the controls, the favourite device,
// the device search, the close request and opening links.
//
// GUI thread only, like the model. The model owns this object and outlives it.
class ModelApiContext : public ApiContext
{
public:
    explicit ModelApiContext(OrvexModel *model);

    CortexCore *core(int node) const override;
    int nodeCount() const override;
    Portal *portal(int node) const override;
    int lastMentalState(int node) const override;
    // The port the HTTP server listens on (the configured one while it does not listen).
    int apiPort() const override;
    // The installed language, "en_US" before any.
    QString languageCode() const override;

    WkTSettings *appSettings() const override;
    WkTSettings *virtualDeviceSettings() const override;
    QString dataFolder() const override;

    // Ends the event loop with exit code 0; the program then shuts down in order.
    void requestClose() override;
    // QDesktopServices; false when no handler took the address.
    bool openUrl(const QUrl &url) override;

    QList<QString> proportionalControls() const override;
    QList<QString> discreteControls() const override;
    QMap<QString, QString> controlColors() const override;

    QString favoriteDevice() const override;
    void setFavoriteDevice(const QString &name) override;
    bool startDeviceSearch(int node) override;

    // OnlineService::gameList for AppHelper::OS(), within HttpHelper::TimeoutMs.
    QJsonDocument gameRepositoryList() const override;
    // The model's user manager; null when the model has none.
    UserAccounts *userAccounts() const override;

private:
    OrvexModel *m_model;
    std::unique_ptr<ModelUserAccounts> m_accounts;
};
