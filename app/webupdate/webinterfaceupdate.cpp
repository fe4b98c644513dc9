/*
 * Updates the installed web interface from an update server. run first downloads the main archive
 * into the web folder, clearing a fixed set of folders and files. It then reads requirements.txt
 * from that folder and downloads one pack per listed type into its resources folder. All downloads
 * share one deadline measured from the start of run; each extractor gets what is left, and a stop
 * request or a spent deadline ends the pack loop. Progress and the time-out notice reach the
 * caller through the optional message callback. The result only says whether version.txt exists
 * afterwards.
 */
#include "app/webupdate/webinterfaceupdate.h"

#include "app/applog.h"
#include "app/webupdate/zipdownloadextractor.h"
#include "foundation/stoprequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace WebInterfaceUpdate {

// Handed to the main archive's extractor together with filesToDelete; the pack extractors get
// neither.
QStringList foldersToClear()
{
    return {QStringLiteral("css"), QStringLiteral("http"), QStringLiteral("fonts"),
        QStringLiteral("icons"), QStringLiteral("images"), QStringLiteral("pages"),
        QStringLiteral("js")};
}

QStringList filesToDelete()
{
    return {QStringLiteral("index.html"), QStringLiteral("orvex.js"),
        QStringLiteral("notifyObject.js"), QStringLiteral("favicon.ico")};
}

// A pack type ends up in a URL and as a subfolder name, so only 1 to 64 letters, digits, "_" and
// "-" pass: "en_US" is accepted, "../x" and "a b" are not.
bool isValidPackType(const QString &type)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(type).hasMatch();
}

// Takes the first non-empty comma-separated field of each non-blank line: "  ,fonts, 2" gives
// "fonts". A line of only commas is skipped, and an invalid first field skips the whole line
// rather than trying the next field.
QStringList packTypes(const QString &requirements)
{
    QStringList types;
    for (const QString &rawLine : requirements.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        QString first;
        for (const QString &part : line.split(QLatin1Char(','))) {
            if (!part.trimmed().isEmpty()) {
                first = part.trimmed();
                break;
            }
        }
        if (first.isEmpty())
            continue;
        if (!isValidPackType(first)) {
            qCWarning(lcApp) << "requirements.txt names an invalid pack; skipped";
            continue;
        }
        types.append(first);
    }
    return types;
}

QString progressMessage(const QString &message, qint64 received, qint64 total)
{
    // A total under 10, including zero or a negative unknown size, shows no percentage; 512 of
    // 2048 gives "Updating UI (25%)".
    if (total < 10)
        return {};
    return message + QStringLiteral(" (") + QString::number(received * 100 / total)
        + QStringLiteral("%)");
}

QString timedOutMessage()
{
    return QCoreApplication::translate(
        "Generic", "The update took too long; opening the installed interface");
}

namespace {

bool update(ZipDownloadExtractor &extractor, const QString &url, const QString &text,
    const std::function<void(const QString &)> &message, int remainingMs)
{
    // Kept at least 1, so the extractor never gets a zero or negative limit even when the budget
    // is spent.
    extractor.deadlineMs = std::max(remainingMs, 1);
    if (message)
        message(text);
    // The connection's context is the extractor, so it goes when the extractor is destroyed.
    QObject::connect(&extractor, &ZipDownloadExtractor::progress, &extractor,
        [text, message](qlonglong received, qlonglong total) {
            const QString progress = progressMessage(text, received, total);
            if (!progress.isEmpty() && message)
                message(progress);
        });
    const bool ok = extractor.downloadAndExtract(url);
    qCInfo(lcApp).noquote() << "Web update" << extractor.targetFolder() + extractor.subfolder()
                            << extractor.log().join(QLatin1Char(' ')) << extractor.errorText();
    return ok;
}

} // namespace

bool run(const Options &options)
{
    // base ends in "&" so that a pack URL only appends "type=NAME&"; an app name "My App" gives
    // "...?app=My%20App&".
    const QString base = options.updateUrl + QStringLiteral("?app=")
        + QString::fromLatin1(QUrl::toPercentEncoding(options.appName)) + QLatin1Char('&');
    QString folder = options.webFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QElapsedTimer elapsed;
    elapsed.start();
    // Goes negative once the deadline has passed; every check compares it with 0.
    const auto remaining = [&] { return int(options.deadlineMs - elapsed.elapsed()); };
    bool timedOut = false;

    {
        ZipDownloadExtractor extractor(
            base, folder, QString(), options.fallbackArchive, foldersToClear(), filesToDelete());
        // Without an update URL an empty URL is passed. Only this main step is given
        // options.fallbackArchive. Its result is only logged, because run judges success by
        // version.txt.
        update(extractor, options.updateUrl.isEmpty() ? QString() : base,
            QCoreApplication::translate("Generic", "Updating UI"), options.message, remaining());
        timedOut = remaining() <= 0;
    }

    QFile requirements(folder + QStringLiteral("requirements.txt"));
    if (!timedOut && !StopRequest::isRequested() && requirements.open(QIODevice::ReadOnly)) {
        // At most 64 KiB of requirements.txt is read; anything beyond that is ignored.
        const QStringList types = packTypes(QString::fromUtf8(requirements.read(64 * 1024)));
        for (const QString &type : types) {
            if (StopRequest::isRequested())
                break;
            if (remaining() <= 0) {
                timedOut = true;
                break;
            }
            const QString url = base + QStringLiteral("type=") + type + QLatin1Char('&');
            ZipDownloadExtractor extractor(
                url, folder + QStringLiteral("resources"), type, QString(), {}, {});
            // The translation source is built at run time from the type, so it only matches a
            // catalogue entry that names that exact type.
            const QByteArray source = QStringLiteral("Updating %1").arg(type).toUtf8();
            update(extractor, options.updateUrl.isEmpty() ? QString() : url,
                QCoreApplication::translate("Generic", source.constData()), options.message,
                remaining());
            timedOut = remaining() <= 0;
        }
    }
    // A stop request takes precedence over the time-out: it is only logged, and the time-out
    // notice is not sent.
    if (StopRequest::isRequested()) {
        qCInfo(lcApp) << "Web update abandoned: the program is stopping";
    } else if (timedOut) {
        qCWarning(lcApp) << "Web update stopped after" << options.deadlineMs << "ms";
        if (options.message)
            options.message(timedOutMessage());
    }
    // An interface left from an earlier install also counts, since version.txt is checked even
    // after failed or timed-out downloads.
    return QFile::exists(folder + QStringLiteral("version.txt"));
}

} // namespace WebInterfaceUpdate
