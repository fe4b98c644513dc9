#pragma once

#include "api/apicontext.h"

class OrvexModel;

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

private:
    OrvexModel *m_model;
};
