/*
 * Maps language codes to translation files, collected once when the instance is built. setLanguage
 * picks a code through its fallbacks, and install swaps the application's installed translators
 * for that code's files. translate and multilingualTranslate answer from a separate set of
 * translators that is loaded for every language on first use and never installed.
 */
#include "foundation/languagecontext.h"

#include "foundation/fileutilities.h"
#include "foundation/foundationlog.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QTranslator>

bool LanguageContext::UseFilesInRootDir = true;
LanguageContext *LanguageContext::instance = nullptr;

LanguageContext::LanguageContext()
    : QObject(nullptr)
{
    // Resources are scanned first, so in each language's list their files precede the folder's.
    addFilesOf(QStringLiteral(":"));
    if (UseFilesInRootDir)
        addFilesOf(QCoreApplication::applicationDirPath());
}

void LanguageContext::addFilesOf(const QString &folder)
{
    const QList<QString> files = FileUtilities::getFilesOfType(folder, u"qm"_qs, true, true);
    for (const QString &file : files)
        languages[file.right(8).left(5)].append(file);
}

LanguageContext *LanguageContext::Instance()
{
    // Lives to the end of the process, like the application it serves.
    if (!instance)
        instance = new LanguageContext();
    return instance;
}

QList<QString> LanguageContext::availableLanguages()
{
    return Instance()->languages.keys();
}

bool LanguageContext::hasLanguage(const QString &code)
{
    return Instance()->languages.contains(code);
}

QString LanguageContext::currentLanguage()
{
    return Instance()->current;
}

QString LanguageContext::systemLanguage()
{
    return QLocale::system().name();
}

void LanguageContext::install(const QString &code)
{
    // Without this an earlier language would keep answering every text the new one lacks, and
    // installing the same language twice would stack its translators.
    for (const QPointer<QTranslator> &translator : std::as_const(installed)) {
        // The QPointer is null when the application has already deleted the translator as its
        // child, so only live translators are removed and deleted.
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator.data();
        }
    }
    installed.clear();

    for (const QString &file : languages.value(code)) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        // A file that fails to load or install is logged and dropped, yet the code still becomes
        // current even if no translator was installed.
        if (translator->load(file) && QCoreApplication::installTranslator(translator)) {
            installed.append(translator);
        } else {
            qCDebug(lcFoundation) << "Translation file not loaded:" << file;
            delete translator;
        }
    }
    current = code;
}

QString LanguageContext::setLanguage(QString language)
{
    LanguageContext *self = Instance();
    if (!hasLanguage(language)) {
        // For example, an unknown "fr_FR" on a ru_RU system with ru_RU files installs ru_RU. If
        // neither fallback is known, the smallest code is taken.
        const QList<QString> fallbacks {systemLanguage(), u"en-EN"_qs};
        language.clear();
        for (const QString &candidate : fallbacks) {
            if (hasLanguage(candidate)) {
                language = candidate;
                break;
            }
        }
        // With no translation files at all, language stays empty and nothing is installed.
        if (language.isEmpty() && !self->languages.isEmpty())
            language = self->languages.firstKey();
    }
    if (hasLanguage(language))
        self->install(language);
    return self->current;
}

void LanguageContext::loadAllTranslators()
{
    if (allTranslatorsLoaded)
        return;
    // Set before loading, so files that fail are not retried on later questions.
    allTranslatorsLoaded = true;
    for (auto it = languages.cbegin(); it != languages.cend(); ++it) {
        for (const QString &file : it.value()) {
            auto *translator = new QTranslator(QCoreApplication::instance());
            if (translator->load(file))
                allTranslators[it.key()].append(translator);
            else
                delete translator;
        }
    }
}

QString LanguageContext::translate(
    const QString &context, const QString &sourceText, QString language)
{
    LanguageContext *self = Instance();
    // Codes from file names use underscores, so "ru-RU" is looked up as ru_RU.
    language.replace(u'-', u'_');
    self->loadAllTranslators();
    const auto it = self->allTranslators.constFind(language);
    if (it == self->allTranslators.cend()) {
        qCDebug(lcFoundation) << "lang not found";
        return sourceText;
    }
    const QByteArray contextBytes = context.toUtf8();
    const QByteArray sourceBytes = sourceText.toUtf8();
    // Files are asked in the order found, and the first non-empty answer wins; an empty answer
    // means the file lacks the text.
    for (const QPointer<QTranslator> &translator : it.value()) {
        if (!translator)
            continue;
        const QString answer
            = translator->translate(contextBytes.constData(), sourceBytes.constData());
        if (!answer.isEmpty())
            return answer;
    }
    qCDebug(lcFoundation) << "No translation found for" << context << sourceText;
    return sourceText;
}

QMap<QString, QString> LanguageContext::multilingualTranslate(
    const QString &sourceText, const QString &context)
{
    LanguageContext *self = Instance();
    self->loadAllTranslators();
    const QByteArray contextBytes = context.toUtf8();
    const QByteArray sourceBytes = sourceText.toUtf8();
    QMap<QString, QString> result;
    for (auto it = self->allTranslators.cbegin(); it != self->allTranslators.cend(); ++it) {
        for (const QPointer<QTranslator> &translator : it.value()) {
            if (!translator)
                continue;
            const QString answer
                = translator->translate(contextBytes.constData(), sourceBytes.constData());
            if (!answer.isEmpty())
                result[it.key()] = answer;
        }
    }
    result[QString()] = sourceText;
    return result;
}

QString LanguageContext::AutoDetectLanguage(const QString &settingsPath)
{
    QString language = u"en_US"_qs;
    // Any locale beginning with "ru", such as ru_UA, defaults to ru_RU.
    if (systemLanguage().startsWith(u"ru"))
        language = u"ru_RU"_qs;
    QFile file(settingsPath);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(file.readAll());
        // This is a plain text search rather than XML parsing. en_US is checked first, so a file
        // holding both yields en_US. A missing or unreadable file keeps the locale-based default.
        if (text.contains(u"<Language>en_US</Language>"))
            return u"en_US"_qs;
        if (text.contains(u"<Language>ru_RU</Language>"))
            return u"ru_RU"_qs;
    }
    return language;
}
