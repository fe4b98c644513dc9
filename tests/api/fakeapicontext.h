#pragma once

// The application as the API sees it, for tests, benchmarks and fuzz targets: one node whose
// engine the fake owns (or none; more with extraNodes), port 4336 and a fixed language. The
// settings objects, controls and the close and open-link requests are plain fields to set and
// inspect.

#include "api/apicontext.h"
#include "engine/cortexcore.h"
#include "foundation/wktsettings.h"

#include <QUrl>

#include <memory>
#include <vector>

class FakeApiContext : public ApiContext
{
public:
    explicit FakeApiContext(
        bool withNode = true, QString language = QStringLiteral("en_US"), int extraNodes = 0)
        : engine(withNode ? std::make_unique<CortexCore>() : nullptr)
        , language(std::move(language))
    {
        for (int i = 0; withNode && i < extraNodes; ++i)
            extra.push_back(std::make_unique<CortexCore>());
    }

    CortexCore *core(int node) const override
    {
        if (node == 0)
            return engine.get();
        return node > 0 && size_t(node) <= extra.size() ? extra[size_t(node - 1)].get() : nullptr;
    }
    int nodeCount() const override { return engine ? 1 + int(extra.size()) : 0; }
    int apiPort() const override { return 4336; }
    QString languageCode() const override { return language; }

    WkTSettings *appSettings() const override { return settings; }
    WkTSettings *virtualDeviceSettings() const override { return virtualDevices; }
    QString dataFolder() const override { return folder; }
    void requestClose() override { ++closeRequests; }
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QString> proportionalControls() const override { return proportional; }
    QList<QString> discreteControls() const override { return discrete; }
    QMap<QString, QString> controlColors() const override { return colors; }
    int lastMentalState(int node) const override { return mentalStates.value(node, -1); }
    Portal *portal(int node) const override { return portals.value(node); }
    QString favoriteDevice() const override { return favorite; }
    void setFavoriteDevice(const QString &name) override { favorite = name; }
    // As the model does: the search is posted to the engine's thread.
    bool startDeviceSearch(int node) override
    {
        CortexCore *engine = core(node);
        if (!engine)
            return false;
        QMetaObject::invokeMethod(engine, &CortexCore::startDeviceSearch, Qt::QueuedConnection);
        return true;
    }

    // The game repository's answer (empty: the service gave nothing); counts the requests.
    QJsonDocument gameRepositoryList() const override
    {
        ++gameListRequests;
        return gameList;
    }
    QJsonDocument gameList;
    mutable int gameListRequests = 0;

    std::unique_ptr<CortexCore> engine;
    std::vector<std::unique_ptr<CortexCore>> extra;
    QString language;
    WkTSettings *settings = nullptr;
    WkTSettings *virtualDevices = nullptr;
    QString folder;
    int closeRequests = 0;
    QList<QUrl> opened;
    QList<QString> proportional;
    QList<QString> discrete;
    QMap<QString, QString> colors;
    QMap<int, int> mentalStates;
    QMap<int, Portal *> portals; // not owned
    QString favorite;
};
