/*
 * Implements the miscellaneous API commands: listing the available controls with their colors,
 * closing the program after a delay, describing the screens, and opening web links. Each handler
 * reads from or acts through the ApiContext from context(). The two anonymous helpers build one
 * JSON entry per control or per screen.
 */
#include "api/misccommands.h"

#include "api/apicontext.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {

QJsonObject controlEntry(const QString &type, const QString &name, const QString &color)
{
    return QJsonObject {{QStringLiteral("type"), type}, {QStringLiteral("name"), name},
        {QStringLiteral("color"), color}};
}

QJsonObject screenEntry(const QScreen *screen)
{
    const QRect geometry = screen->geometry();
    const double dpi = screen->physicalDotsPerInch();
    // dpmm divides dots per inch by 25.4 millimetres per inch, so 96 dpi gives about 3.78.
    return QJsonObject {{QStringLiteral("width"), geometry.width()},
        {QStringLiteral("height"), geometry.height()}, {QStringLiteral("x"), geometry.x()},
        {QStringLiteral("y"), geometry.y()},
        {QStringLiteral("pixelRatio"), screen->devicePixelRatio()}, {QStringLiteral("dpi"), dpi},
        {QStringLiteral("dpmm"), dpi / 25.4}};
}

} // namespace

QString ControlOptions::getDescription()
{
    return tr("Provides information about all proportional and discrete controls available. These "
              "values can be fetched by the 'bci' command");
}

QMap<QString, QString> ControlOptions::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("controls"),
        QStringLiteral("An array of {\"name\":\"CONTROLNAME\", "
                       "\"type\":\"proportional\"/\"discrete\"}")}});
}

bool ControlOptions::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    QJsonArray controls;
    // Without a context the reply still succeeds, with an empty controls array. A name absent from
    // the color map gets an empty color.
    if (ApiContext *c = context()) {
        const QMap<QString, QString> colors = c->controlColors();
        for (const QString &name : c->proportionalControls())
            controls.append(controlEntry(QStringLiteral("proportional"), name, colors.value(name)));
        for (const QString &name : c->discreteControls())
            controls.append(controlEntry(QStringLiteral("discrete"), name, colors.value(name)));
    }
    result.insert(QStringLiteral("controls"), controls);
    return true;
}

QString Close::getDescription()
{
    return tr("Closes the applcation");
}

bool Close::processCommand(Referrer, QJsonObject &, QMap<QString, QString> &)
{
    // Ending the loop at once would drop the reply still queued in the socket; a short delay
    // lets it leave first. The command object may be gone by then (server torn down).
    QPointer<Close> self(this);
    // The timer is tied to this command, and the lambda checks again through the QPointer before
    // asking the context to close.
    QTimer::singleShot(ExitDelayMs, this, [self] {
        if (self && self->context())
            self->context()->requestClose();
    });
    return true;
}

QMap<QString, QString> ScreenInfo::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("screens"), tr("Array of screens infos")}});
}

bool ScreenInfo::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    // QGuiApplication::screens needs a GUI application object, so a plain core application answers
    // false.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *primary = QGuiApplication::primaryScreen();
    if (screens.isEmpty())
        return false;
    // Moves the primary screen to the front. If it is not in the list, the order stays as given.
    if (primary && screens.removeOne(primary))
        screens.prepend(primary);
    QJsonArray list;
    for (const QScreen *screen : std::as_const(screens))
        list.append(screenEntry(screen));
    result.insert(QStringLiteral("screens"), list);
    return true;
}

QString OpenLink::getDescription()
{
    return tr("Opens link");
}

bool OpenLink::isWebAddress(const QUrl &url)
{
    // The scheme is compared in lower case, so an upper-case HTTP scheme is accepted too.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

bool OpenLink::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    const auto it = args.constFind(QStringLiteral("path"));
    // An absent path is not an error: nothing is opened and the reply is true.
    if (it == args.cend())
        return true;
    // Tolerant mode accepts common slips in the text. isWebAddress then rejects anything but http
    // or https with a host.
    const QUrl url(it.value(), QUrl::TolerantMode);
    if (!isWebAddress(url)) {
        result.insert(QStringLiteral("error"), tr("Only http and https links can be opened"));
        return false;
    }
    // False without a context; otherwise the reply follows whether openUrl succeeded.
    return context() && context()->openUrl(url);
}
