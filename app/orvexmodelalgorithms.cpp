// The user-defined algorithms of the model: the built-in definitions, the service's definitions
// and the controls a client can follow.

#include "app/applog.h"
#include "app/onlineservice.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "engine/cortexcore.h"
#include "foundation/httphelper.h"
#include "signal/customalgorithmdefinitions.h"
#include "signal/custommathalgorithm.h"
#include "signal/customrhythmalgorithm.h"

#include "foundation/boundedfetch.h"

QString OrvexModel::builtInAlgorithms()
{
    // The stored form, 820 bytes of UTF-8: the band lines with a space after each colon, the
    // formula lines with one after each comma. A stored text that differs only in its spacing
    // still counts as a change and is replaced.
    return QStringList {
        QStringLiteral(R"({"name": "alpha2","type": "Rhythm","frequencyLow": 7,)"
                       R"("frequencyHigh": 10,"color": "#b7d107","channels": "O1,O2",)"
                       R"("mode": "Average","hidden": true})"),
        QStringLiteral(R"({"name": "Расслабление","type": "Rhythm","frequencyLow": 10,)"
                       R"("frequencyHigh": 14,"color": "#5b2","channels": "O1,O2",)"
                       R"("mode": "Average","hidden": true})"),
        QStringLiteral(R"({"name": "betaHigh","type": "Rhythm","frequencyLow": 13,)"
                       R"("frequencyHigh": 18,"color": "#b52","channels": "F3,F4,Fp1,Fp2",)"
                       R"("mode": "Average","hidden": true})"),
        QStringLiteral(R"({"name": "Theta","type": "Rhythm","frequencyLow": 4,)"
                       R"("frequencyHigh": 8,"color": "#b52","channels": "T3,T4",)"
                       R"("mode": "Average","hidden": true})"),
        QStringLiteral(R"({"name":"Восприимчивость", "type":"Math", )"
                       R"("func":"100*alpha2/Расслабление", "color":"#fa8b1f"})"),
        QStringLiteral(R"({"name":"Внимание", "type":"Math", "func":"100*betaHigh/Theta", )"
                       R"("color":"#a11cdf"})"),
    }
        .join(QStringLiteral("\r\n"));
}

void OrvexModel::updateControlTypes()
{
    if (!settings)
        return;
    // Bounded: a long stored text would otherwise hold the GUI thread at every start.
    qsizetype cut = 0;
    const QStringList lines
        = CustomAlgorithmDefinitions::definitionLines(settings->getCustomAlgorithms(), &cut);
    if (cut > 0)
        qCWarning(lcApp).noquote()
            << QStringLiteral("Algorithm definitions cut: only the first %1 of %2 lines are used")
                   .arg(lines.size())
                   .arg(lines.size() + cut);
    m_controlColors.clear();
    m_proportionalControls = {QStringLiteral("meditation"), QStringLiteral("concentration")};
    m_controlColors.insert(QStringLiteral("meditation"), QStringLiteral("#3C0"));
    m_controlColors.insert(QStringLiteral("concentration"), QStringLiteral("#C30"));
    // Looked up once per definition and engine: a set, not the list.
    QSet<QString> shown(m_proportionalControls.cbegin(), m_proportionalControls.cend());
    for (int i = 0; i < m_cores.size(); ++i) {
        // Out of the engine first (which waits for a running block), then deleted.
        m_cores.at(i)->clearCustomBCIAlgorithms();
        m_algorithms[i].clear();
        for (const QString &line : lines) {
            if (CustomRhythmAlgorithm *rhythm = CustomRhythmAlgorithm::fromJsonString(line)) {
                m_algorithms[i].emplace_back(rhythm);
                registerCustomAlgorithm(rhythm, i, &shown);
            } else if (CustomMathAlgorithm *math = CustomMathAlgorithm::fromJsonString(line)) {
                m_algorithms[i].emplace_back(math);
                math->setCortexCore(m_cores.at(i));
                registerCustomAlgorithm(math, i, &shown);
            }
        }
    }
    emit changedControlTypes();
    emit changedCustomAlgorithms(m_proportionalControls, m_discreteControls);
}

void OrvexModel::registerCustomAlgorithm(
    CustomBCIAlgorithm *algorithm, int index, QSet<QString> *shown)
{
    m_cores.at(index)->addCustomBCIAlgorithm(algorithm);
    if (algorithm->visibleToControl() && !shown->contains(algorithm->name())) {
        shown->insert(algorithm->name());
        m_proportionalControls.append(algorithm->name());
        m_controlColors.insert(algorithm->name(), algorithm->color());
    }
}

void OrvexModel::downloadCustomAlgorithms()
{
    // One fetch at a time; a slow service never stacks requests.
    if (m_algorithmFetchRunning)
        return;
    m_algorithmFetchRunning = true;
    auto done = [this](const QString &text) {
        m_algorithmFetchRunning = false;
        applyDownloadedAlgorithms(text);
    };
    if (m_hooks.fetchAlgorithms) {
        m_hooks.fetchAlgorithms(done);
        return;
    }
    // Asynchronous, so that a slow or unreachable service never holds up the GUI thread.
    // Bounded in size and time like every online request.
    auto *fetch = new BoundedFetch(
        HttpHelper::makeRequest(OnlineService::algorithmsUrl()), HttpHelper::defaultLimits(), this);
    connect(fetch, &BoundedFetch::finished, this, [fetch, done] {
        fetch->deleteLater();
        done(QString::fromUtf8(fetch->body()));
    });
}

void OrvexModel::applyDownloadedAlgorithms(const QString &text)
{
    if (!settings || text.isEmpty() || !text.startsWith(QLatin1Char('{'))
        || text == settings->getCustomAlgorithms())
        return;
    // The settings file keeps what is applied: a set past the bound is not kept at all.
    const QString refused = CustomAlgorithmDefinitions::sizeError(text);
    if (!refused.isEmpty()) {
        qCWarning(lcApp).noquote() << "Downloaded algorithm definitions refused:" << refused;
        return;
    }
    settings->setCustomAlgorithms(text);
}
