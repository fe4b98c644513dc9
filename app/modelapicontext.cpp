/*
 * Adapts OrvexModel to the API's context interface. Each query reads the model, its settings or
 * its portals at the time of the call. The account calls pass straight to the model's user manager
 * through ModelUserAccounts. The context keeps only a raw pointer to the model, which every method
 * dereferences, so the model must outlive it. The accounts adapter exists only when the model had
 * a user manager at construction.
 */
#include "app/modelapicontext.h"

#include "api/orvexdataserver.h"
#include "app/accounts/usermanager.h"
#include "app/onlineservice.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "engine/devices/virtualdevicessettings.h"
#include "foundation/apphelper.h"
#include "foundation/languagecontext.h"
#include "foundation/stoprequest.h"
#include "recognition/portal.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

// Decided once: a user manager that appears later is not picked up, and userAccounts() then stays
// null.
ModelApiContext::ModelApiContext(OrvexModel *model)
    : m_model(model)
    , m_accounts(model->userManager() ? std::make_unique<ModelUserAccounts>(model->userManager())
                                      : nullptr)
{ }

CortexCore *ModelApiContext::core(int node) const
{
    return m_model->getCore(node);
}

Portal *ModelApiContext::portal(int node) const
{
    return m_model->getPortal(node);
}

int ModelApiContext::lastMentalState(int node) const
{
    const Portal *recogniser = m_model->getPortal(node);
    // -1 stands for no recogniser on that node.
    return recogniser ? recogniser->lastState() : -1;
}

int ModelApiContext::nodeCount() const
{
    return m_model->nodeCount;
}

int ModelApiContext::apiPort() const
{
    const OrvexDataServer *server = m_model->apiServer();
    // The port the server actually listens on wins over the configured one. While the server is
    // absent or not listening on HTTP, the model's apiPort is reported.
    return server && server->isListeningHttp() ? server->portHTTP() : m_model->apiPort;
}

QString ModelApiContext::languageCode() const
{
    const QString code = LanguageContext::currentLanguage();
    // An empty current language is reported as "en_US".
    return code.isEmpty() ? QStringLiteral("en_US") : code;
}

WkTSettings *ModelApiContext::appSettings() const
{
    return m_model->settings;
}

WkTSettings *ModelApiContext::virtualDeviceSettings() const
{
    // Null while the model has no settings object.
    return m_model->settings ? m_model->settings->getVirtualDevicesSettings() : nullptr;
}

QString ModelApiContext::dataFolder() const
{
    return m_model->getDataFolder();
}

void ModelApiContext::requestClose()
{
    // Obeyed also while the start-up still waits (the API answers meanwhile).
    StopRequest::request(0);
}

bool ModelApiContext::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

QList<QString> ModelApiContext::proportionalControls() const
{
    return m_model->getProportionalControls();
}

QList<QString> ModelApiContext::discreteControls() const
{
    return m_model->getDiscreteControls();
}

QMap<QString, QString> ModelApiContext::controlColors() const
{
    return m_model->getControlColors();
}

QString ModelApiContext::favoriteDevice() const
{
    return m_model->getFavoriteDevice();
}

void ModelApiContext::setFavoriteDevice(const QString &name)
{
    m_model->setFavoriteDevice(name);
}

bool ModelApiContext::startDeviceSearch(int node)
{
    // A node with no core reports false without starting anything.
    if (!m_model->getCore(node))
        return false;
    m_model->startDeviceSearch(node);
    return true;
}

QJsonDocument ModelApiContext::gameRepositoryList() const
{
    return OnlineService::gameList(AppHelper::OS());
}

UserAccounts *ModelApiContext::userAccounts() const
{
    return m_accounts.get();
}

ModelUserAccounts::ModelUserAccounts(UserManager *manager)
    : m_manager(manager)
{ }

QJsonArray ModelUserAccounts::users() const
{
    QJsonArray list;
    // Each user becomes one JSON object, in the manager's order.
    for (const OrvexUser &user : m_manager->getUsers())
        list.append(user.toJson());
    return list;
}

QJsonObject ModelUserAccounts::currentUser() const
{
    return m_manager->getCurrentUser().toJson();
}

bool ModelUserAccounts::login(const QString &login, const QString &password)
{
    return m_manager->login(login, password);
}

bool ModelUserAccounts::registerUser(const QString &name, const QString &nickname,
    const QString &email, const QString &password, QString *error)
{
    return m_manager->registerUser(name, nickname, email, password, error);
}

bool ModelUserAccounts::logout()
{
    return m_manager->logout();
}

bool ModelUserAccounts::removeUser(const QString &login)
{
    return m_manager->removeUser(login);
}

void ModelUserAccounts::clearUsers()
{
    m_manager->clearUsers();
}

QJsonDocument ModelUserAccounts::ping(const QJsonArray &pairs)
{
    return m_manager->ping(pairs);
}

QJsonDocument ModelUserAccounts::pong(const QJsonArray &pairs)
{
    return m_manager->pong(pairs);
}
