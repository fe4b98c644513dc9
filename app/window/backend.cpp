/*
 * Shares state among all BackEnd objects the QML engine creates: a creation-ordered registry and
 * one service address that they all read. The static emit operations broadcast a signal to each
 * registered instance. The instance properties read the model, the settings and the API server at
 * call time, so they follow whatever the model holds when the page asks.
 */
#include "app/window/backend.h"

#include "api/orvexdataserver.h"
#include "app/onlineservice.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "app/window/freedfiles.h"
#include "app/window/windowlog.h"
#include "foundation/apphelper.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QUrl>
#include <QtQml/qqml.h>

namespace {

QList<BackEnd *> &registry()
{
    // Function-local statics, so the list and the address exist before the first BackEnd needs
    // them.
    static QList<BackEnd *> list;
    return list;
}

QString &sharedAddress()
{
    static QString address;
    return address;
}

QString imagePath(const char *name)
{
    // With application name "X" this gives "qrc:/X/Images/loader.png".
    return QStringLiteral("qrc:/") + QCoreApplication::applicationName()
        + QStringLiteral("/Images/") + QLatin1String(name);
}

} // namespace

BackEnd::BackEnd(QObject *parent)
    : QObject(parent)
    , m_title(QCoreApplication::applicationName())
{
    registry().append(this);
    // Each new instance sets the shared address back to the product host without announcing it.
    // Any address set earlier through setSharedWebAdress is replaced until the next change.
    sharedAddress() = fixedWebAdress();
}

BackEnd::~BackEnd()
{
    registry().removeAll(this);
}

void BackEnd::registerType()
{
    qmlRegisterType<BackEnd>("io.qt.examples.backend", 1, 0, "BackEnd");
}

QString BackEnd::fixedWebAdress()
{
    return OnlineService::hosts().product + QLatin1Char('/');
}

QList<BackEnd *> BackEnd::instances()
{
    return registry();
}

QString BackEnd::sharedWebAdress()
{
    return sharedAddress();
}

void BackEnd::setSharedWebAdress(const QString &address)
{
    if (address == sharedAddress())
        return;
    sharedAddress() = address;
    // Iterates a copy, so a slot that creates or destroys a BackEnd does not disturb the loop.
    const QList<BackEnd *> copy = registry();
    for (BackEnd *backend : copy)
        emit backend->webAdressChanged();
}

void BackEnd::emitUserGuidChanged()
{
    const QList<BackEnd *> copy = registry();
    for (BackEnd *backend : copy)
        emit backend->userGuidChanged();
}

void BackEnd::emitNewLoadingMessage(const QString &text)
{
    const QList<BackEnd *> copy = registry();
    for (BackEnd *backend : copy)
        emit backend->newLoadingMessage(text);
}

void BackEnd::emitCanOpenWebView()
{
    const QList<BackEnd *> copy = registry();
    for (BackEnd *backend : copy)
        emit backend->canOpenWebView();
}

void BackEnd::setWebMessage(const QString &message)
{
    OrvexModel *model = OrvexModel::Instance();
    // Without a model the reply is empty, and the change is still announced.
    m_webMessage = model ? model->processManualMessage(message) : QString();
    emit webMessageChanged();
}

int BackEnd::serverPort() const
{
    OrvexModel *model = OrvexModel::Instance();
    if (!model)
        return 0;
    // The port the server really listens on (the same as apiPort unless a free one was picked).
    if (OrvexDataServer *server = model->apiServer(); server && server->portHTTP() > 0)
        return server->portHTTP();
    return model->apiPort;
}

void BackEnd::setWebAdress(const QString &address)
{
    // When the address differs, this instance gets webAdressChanged twice; when it is equal, only
    // the emit below fires.
    if (address != sharedAddress())
        setSharedWebAdress(address);
    emit webAdressChanged();
}

QString BackEnd::userGuid() const
{
    OrvexModel *model = OrvexModel::Instance();
    return model && model->settings ? model->settings->getUserGuid() : QString();
}

QString BackEnd::splashImage() const
{
    return imagePath("splash-x2.png");
}

QString BackEnd::loaderImage() const
{
    return imagePath("loader.png");
}

QString BackEnd::noConnectionImage() const
{
    return imagePath("no-connection.png");
}

bool BackEnd::checkImage(const QVariant &image) const
{
    const QImage picture = image.value<QImage>();
    if (picture.isNull())
        return false;
    // For a 200×100 image, w=20 and h=10, so the samples run from (0,0) to (180,90). Below 10
    // pixels wide or high, that coordinate stays 0 for every sample.
    const int w = picture.width() / 10;
    const int h = picture.height() / 10;
    for (int i = 0; i < 10; ++i)
        if (qAlpha(picture.pixel(i * w, i * h)) > 0)
            return true;
    return false;
}

void BackEnd::callLoaded()
{
    qCDebug(lcWindow) << "LOADED BACKEND";
    emit BackEndHelper::Instance()->pageLoaded();
}

bool BackEnd::sameOrigin(const QUrl &page, const QString &expected)
{
    const QUrl want(expected);
    // A page address without scheme or host never matches.
    if (!page.isValid() || !want.isValid() || page.scheme().isEmpty() || page.host().isEmpty())
        return false;
    return page.scheme().compare(want.scheme(), Qt::CaseInsensitive) == 0
        && page.host().compare(want.host(), Qt::CaseInsensitive) == 0
        && page.port(page.scheme() == QLatin1String("https") ? 443 : 80)
        == want.port(want.scheme() == QLatin1String("https") ? 443 : 80)
        && page.userInfo().isEmpty();
}

void BackEnd::filesLetGo()
{
    FreedFiles::instance()->letGo();
}

QString BackEnd::saveFile(const QString &filename)
{
    qCDebug(lcWindow) << "Downloading file";
    // No parent window is given, so the dialog is not tied to the page's window.
    return QFileDialog::getSaveFileName(nullptr, tr("Download"), filename);
}

void BackEnd::openFile(const QString &downpath)
{
    qCDebug(lcWindow) << "open" << downpath;
    if (!QFile::exists(downpath))
        return;
    AppHelper::openExplorer(downpath);
    qCDebug(lcWindow) << "Finished";
}

BackEndHelper *BackEndHelper::Instance()
{
    // Never deleted, so connections made to it stay valid through shutdown.
    static BackEndHelper *instance = new BackEndHelper; // lives to the end of the process
    return instance;
}
