/*
 * Builds an OrvexModel whose dialog hook records each question and keeps its answer callback
 * unanswered, so a test can inspect the question and the model's state, then answer it itself.
 * Settings written with ModelFolder::store before makeModel() decide which questions come up at
 * start. Those questions are already recorded when makeModel() returns. The new-version question
 * arrives later, after FindNewVersionAsync() reaches the service at versionCheckUrl, which init()
 * points at the local service. Some tests emit foundNewVersion directly to drive the question
 * without the service.
 */
#include "app/equipment/windowssysteminfo.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "app/orvexversionchecker.h"
#include "app/recordlabels/recordlabelsmodel.h"
#include "foundation/apphelper.h"
#include "foundation/httphelper.h"
#include "foundation/versionchecker.h"
#include "modelfolder.h"
#include "noadapterdiscovery.h"
#include "tests/support/fakeonlineservice.h"

#include <QJsonObject>
#include <QTest>

#include <memory>

// The model's questions (recommended settings after an update, the equipment warning, the new
// version) answered through the dialog seam, and the version check against a local stand-in of
// the online service.
class tst_ModelDialogs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recommendedSettingsAfterAnUpdate();
    void noQuestionWithoutDifferencesOrUpdate();
    void equipmentWarningText_data();
    void equipmentWarningText();
    void equipmentWarningTickedStaysAway();
    void newVersionFromTheService_data();
    void newVersionFromTheService();
    void newVersionIgnoredWhileOpenOrInvalid();
    void silentVersionServiceHoldsNothingUp();
    void headlessDialogsTakeTheirDefault();
    void recordLabelsFromTheSetting();

private:
    std::unique_ptr<OrvexModel> makeModel();

    std::unique_ptr<ModelFolder> m_dir;
    std::unique_ptr<FakeOnlineService> m_service;
    // Parallel lists: m_pending[i] answers the question m_shown[i], called as (accepted, checkbox
    // ticked).
    QList<ModelDialog> m_shown;
    QList<ModelDialogAnswer> m_pending;
    // Addresses given to the openUrl hook. The hook reports success for each of them.
    QList<QUrl> m_opened;
    // Counts calls of the quit hook. The process itself keeps running.
    int m_quits = 0;
    // Built with useMachine off. Tests set cpuMark and cpuName on it directly before making a
    // model.
    std::unique_ptr<WindowsSystemInfo> m_info;
};

void tst_ModelDialogs::init()
{
    m_dir = std::make_unique<ModelFolder>();
    m_service = std::make_unique<FakeOnlineService>();
    // By default the version reply is invalid, so a version check raises no question unless a test
    // supplies a valid reply.
    m_service->setVersion(QJsonObject {{"valid", false}});
    m_shown.clear();
    m_pending.clear();
    m_opened.clear();
    m_quits = 0;
    WindowsSystemInfo::Sources sources;
    sources.useMachine = false;
    m_info = std::make_unique<WindowsSystemInfo>(sources);
    versionCheckUrl = m_service->url(FakeOnlineService::VersionPath);
}

void tst_ModelDialogs::cleanup()
{
    // After each test StartChecking is called with false and the 30000 ms limit is restored.
    // silentVersionServiceHoldsNothingUp lowers that limit to 300.
    VersionChecker::StartChecking(false, 600);
    HttpHelper::TimeoutMs = 30000;
}

std::unique_ptr<OrvexModel> tst_ModelDialogs::makeModel()
{
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    // The answer is stored, not called. This is why recommendedSettingsAfterAnUpdate can see HPF
    // still at 1 between the question and the Yes.
    hooks.showDialog = [this](const ModelDialog &dialog, ModelDialogAnswer answer) {
        m_shown.append(dialog);
        m_pending.append(std::move(answer));
    };
    hooks.openUrl = [this](const QUrl &url) {
        m_opened.append(url);
        return true;
    };
    hooks.quit = [this] { ++m_quits; };
    hooks.systemInfo = m_info.get();
    return m_dir->makeModel(hooks);
}

void tst_ModelDialogs::recommendedSettingsAfterAnUpdate()
{
    // Last version 1.0.0 differs from the running version, so this start counts as an update. The
    // channels gain Fp1,Fp2 without asking, the last version is updated, and the equipment warning
    // is switched back on. The HPF change from 1 to 2 waits for the question's Yes.
    ModelFolder::store([](OrvexSettings &s) {
        s.setLastVersion("1.0.0");
        s.setConcentrationChannels("F3,F4");
        s.setHPF(1);
        s.setShowEquipmentWarning(false);
    });
    auto model = makeModel();
    QCOMPARE(model->settings->getConcentrationChannels(), "F3,F4,Fp1,Fp2");
    QCOMPARE(model->settings->getLastVersion(), AppHelper::appVersion(true));
    QVERIFY(model->settings->getShowEquipmentWarning());
    QCOMPARE(m_shown.size(), 1);
    QVERIFY(m_shown.first().text.endsWith("?\n\nHPF = 1 -> 2\n"));
    QCOMPARE(model->settings->getHPF(), 1.0f);
    m_pending.first()(true, false); // Yes
    QCOMPARE(model->settings->getHPF(), 2.0f);
}

void tst_ModelDialogs::noQuestionWithoutDifferencesOrUpdate()
{
    ModelFolder::store([](OrvexSettings &s) {
        s.setLastVersion("1.0.0");
        s.setShowEquipmentWarning(false);
    });
    {
        auto model = makeModel();
        QVERIFY(m_shown.isEmpty()); // an update, but every key at its default
    }
    ModelFolder::store([](OrvexSettings &s) {
        s.setHPF(1);
        s.setShowEquipmentWarning(false);
    });
    auto model = makeModel();
    QVERIFY(m_shown.isEmpty()); // no update since the last start
}

// These rows pin the thresholds. CPU 1999 warns and 2000 does not; GPU 919 warns and 920 does not.
// Both -1 and 0 give no text at all.
void tst_ModelDialogs::equipmentWarningText_data()
{
    QTest::addColumn<int>("cpu");
    QTest::addColumn<int>("gpu");
    QTest::addColumn<bool>("cpuLines");
    QTest::addColumn<bool>("gpuLines");
    QTest::newRow("cpu 1999, gpu 920") << 1999 << 920 << true << false;
    QTest::newRow("cpu 2000, gpu 919") << 2000 << 919 << false << true;
    QTest::newRow("both low") << 1 << 1 << true << true;
    QTest::newRow("unknown") << -1 << -1 << false << false;
    QTest::newRow("zero") << 0 << 0 << false << false;
}

void tst_ModelDialogs::equipmentWarningText()
{
    QFETCH(int, cpu);
    QFETCH(int, gpu);
    QFETCH(bool, cpuLines);
    QFETCH(bool, gpuLines);
    // Static, so it is checked without a model. The text has a pair of lines only for each
    // component below its threshold, and it is empty when neither is below.
    const QString text = OrvexModel::equipmentWarningText(cpu, "Slow CPU", gpu, "Slow GPU");
    QCOMPARE(text.contains("The processor 'Slow CPU' has benchmark index - " + QString::number(cpu)
                 + "\nThe least recommended benchmark index for CPUs is 2000\n"),
        cpuLines);
    QCOMPARE(
        text.contains("The graphics card 'Slow GPU' has benchmark index - " + QString::number(gpu)
            + "\nThe least recommended benchmark index for GPUs is 920\n"),
        gpuLines);
    QCOMPARE(text.isEmpty(), !cpuLines && !gpuLines);
    if (!text.isEmpty())
        QVERIFY(text.endsWith("\nUser experience on this equipment can be compromised.\n"
                              "We suggest to upgrade your equipment or use another computer.\n\n"));
}

void tst_ModelDialogs::equipmentWarningTickedStaysAway()
{
    // The last version equals the current one, so there is no update question. A CPU mark of 1413,
    // below 2000, makes the equipment warning the only question.
    ModelFolder::store([](OrvexSettings &s) { s.setLastVersion(AppHelper::appVersion(true)); });
    m_info->cpuMark = 1413;
    m_info->cpuName = "Intel Celeron N4000";
    {
        auto model = makeModel();
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown.first().title, "Equipment insufficient");
        QCOMPARE(m_shown.first().checkBoxText, "Do not show this message again");
        // Accepted with the box ticked turns the setting off. The second model below then asks
        // nothing.
        m_pending.first()(true, true);
        QVERIFY(!model->settings->getShowEquipmentWarning());
    }
    m_shown.clear();
    auto model = makeModel();
    QVERIFY(m_shown.isEmpty());
}

void tst_ModelDialogs::newVersionFromTheService_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("opened");
    QTest::newRow("accepted: opened, then quit")
        << "https://example.org/get" << true << false << true;
    // Accepted, but the link is not a web address: nothing is opened and the quit hook is not
    // called.
    QTest::newRow("accepted, not a web address") << "file:///etc/passwd" << true << false << false;
    QTest::newRow("declined and ticked") << "https://example.org/get" << false << true << false;
}

void tst_ModelDialogs::newVersionFromTheService()
{
    QFETCH(QString, link);
    QFETCH(bool, accept);
    QFETCH(bool, tick);
    QFETCH(bool, opened);
    ModelFolder::store([](OrvexSettings &s) {
        s.setLastVersion(AppHelper::appVersion(true));
        s.setShowEquipmentWarning(false);
        s.setCheckForNewVersion(true);
    });
    m_service->setVersion(
        QJsonObject {{"valid", true}, {"version", "9.9.9"}, {"link", link}, {"critical", false}});
    auto model = makeModel();
    // The checker sends at most one request every 4 s (an earlier case may have just sent one).
    QTRY_VERIFY_WITH_TIMEOUT((VersionChecker::FindNewVersionAsync(), m_shown.size() == 1), 10000);
    const QList<FakeRequest> asked = m_service->requestsFor(FakeOnlineService::VersionPath);
    QVERIFY(!asked.isEmpty());
    QCOMPARE(asked.first().query.queryItemValue("app"), QCoreApplication::applicationName());
    QCOMPARE(m_shown.first().title, "New version");
    QVERIFY(m_shown.first().text.startsWith(
        "We recommend to upgrade to version 9.9.9\nCurrent version "));
    // The question counts as open from the moment it is shown until it is answered.
    QVERIFY(model->newVersionDialogOpen());
    m_pending.first()(accept, tick);
    QCOMPARE(m_opened.size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(m_opened.first(), QUrl(link));
    QCOMPARE(m_quits, opened ? 1 : 0);
    // In every row the forced version check stays on unless the box was ticked.
    QCOMPARE(model->settings->getForcedVersionCheck(), !tick);
    // After accepting a link that was opened, the question still counts as open. After a decline
    // or a refused link, it does not.
    QCOMPARE(model->newVersionDialogOpen(), opened);
}

void tst_ModelDialogs::newVersionIgnoredWhileOpenOrInvalid()
{
    ModelFolder::store([](OrvexSettings &s) {
        s.setLastVersion(AppHelper::appVersion(true));
        s.setShowEquipmentWarning(false);
        s.setCheckForNewVersion(true);
    });
    m_service->setVersion(
        QJsonObject {{"valid", true}, {"version", "9.9.9"}, {"link", "https://example.org/"}});
    auto model = makeModel();
    QTRY_VERIFY_WITH_TIMEOUT((VersionChecker::FindNewVersionAsync(), m_shown.size() == 1), 10000);
    // A second report while the question is open asks nothing.
    VersionInfo info;
    info.valid = true;
    // The signal is emitted directly, without the service. With a question still unanswered, the
    // report is dropped.
    emit model->versionChecker()->foundNewVersion(info);
    QTest::qWait(50);
    QCOMPARE(m_shown.size(), 1);
    m_pending.first()(false, false);
    QVERIFY(!model->newVersionDialogOpen());
    // With no question open, a report marked invalid is still ignored.
    info.valid = false;
    emit model->versionChecker()->foundNewVersion(info);
    QTest::qWait(50);
    QCOMPARE(m_shown.size(), 1);
    info.valid = true;
    emit model->versionChecker()->foundNewVersion(info);
    QTRY_COMPARE(m_shown.size(), 2); // declined: the next report asks again
}

// A version service that never answers: the check gives up after its time limit and holds up
// neither the model nor the API meanwhile.
void tst_ModelDialogs::silentVersionServiceHoldsNothingUp()
{
    // With a 300 ms limit the stalled check gives up long before the 600 ms wait below ends.
    HttpHelper::TimeoutMs = 300;
    ModelFolder::store([](OrvexSettings &s) {
        s.setLastVersion(AppHelper::appVersion(true));
        s.setShowEquipmentWarning(false);
        s.setCheckForNewVersion(true);
    });
    m_service->setOverride(FakeReply {200, {}, {}, FakeReply::Mode::Stall, 0});
    auto model = makeModel();
    // The test polls until the stalled request has actually reached the service, so the check is
    // in flight when the API is asked.
    QTRY_VERIFY_WITH_TIMEOUT((VersionChecker::FindNewVersionAsync(),
                                 !m_service->requestsFor(FakeOnlineService::VersionPath).isEmpty()),
        10000);
    // The API still answers "version" while the check hangs.
    QVERIFY(model->processManualMessage("version").contains("\"result\":true"));
    QTest::qWait(600); // past the time limit: still no question
    QVERIFY(m_shown.isEmpty());
}

void tst_ModelDialogs::headlessDialogsTakeTheirDefault()
{
    // No presenter and no display: answered at once, by the answer that changes nothing.
    bool answered = false;
    // Starts as true, so a false afterwards proves the callback ran and declined.
    bool accepted = true;
    ModelDialog question;
    ModelDialogs::show(question, [&](bool yes, bool) {
        answered = true;
        accepted = yes;
    });
    QVERIFY(answered);
    QVERIFY(!accepted);
}

void tst_ModelDialogs::recordLabelsFromTheSetting()
{
    ModelFolder::store([](OrvexSettings &s) {
        // One label per line, as text and key separated by a semicolon.
        s.setRecordLabels("Eyes closed;Key_1\nEyes open;Key_2");
        s.setShowEquipmentWarning(false);
    });
    auto model = makeModel();
    QVERIFY(model->recordLabels());
    // Labels are indexed from 0, so index 1 is the second line.
    QCOMPARE(model->recordLabels()->label(1)->text, "Eyes open");
    // Index 9 exists even though only two lines were given. Its key is Qt::Key_0.
    QCOMPARE(model->recordLabels()->label(9)->key, int(Qt::Key_0));
}

QTEST_MAIN(tst_ModelDialogs)
#include "tst_modeldialogs.moc"
