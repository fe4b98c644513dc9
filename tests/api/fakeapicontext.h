#pragma once

// The application as the API sees it, for tests, benchmarks and fuzz targets: one node whose
// engine the fake owns (or none), port 4336 and a fixed language.

#include "api/apicontext.h"
#include "engine/cortexcore.h"

#include <memory>

class FakeApiContext : public ApiContext
{
public:
    explicit FakeApiContext(bool withNode = true, QString language = QStringLiteral("en_US"))
        : engine(withNode ? std::make_unique<CortexCore>() : nullptr)
        , language(std::move(language))
    { }

    CortexCore *core(int node) const override { return node == 0 ? engine.get() : nullptr; }
    int nodeCount() const override { return engine ? 1 : 0; }
    int apiPort() const override { return 4336; }
    QString languageCode() const override { return language; }

    std::unique_ptr<CortexCore> engine;
    QString language;
};
