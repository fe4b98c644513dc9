#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QTranslator;

// Process-wide translation manager: finds the compiled translation files (*.qm) in the
// resources (and, while UseFilesInRootDir is set, in the program's folder), installs the files of
// one language into the application and answers translation questions for any language.
// The language code of a file is the five characters before ".qm" ("orvex_ru_RU.qm" -> ru_RU).
//
// Needs the application object (translators are its children). GUI thread only. Files are
// discovered once, when the instance is created; a missing file or language is never an error:
// the fallbacks below apply and untranslated texts come back unchanged.
class LanguageContext : public QObject
{
    Q_OBJECT
public:
    // Cleared by the program before the first use, so that only the resources count.
    static bool UseFilesInRootDir;

    static LanguageContext *Instance();

    static QList<QString> availableLanguages(); // codes, ascending
    static bool hasLanguage(const QString &code); // exact code
    static QString currentLanguage(); // installed last; "" before any
    static QString systemLanguage(); // QLocale::system().name(), e.g. "ru_RU"
    // Installs language, else the system language, else "en-EN", else the first code found;
    // the translators of the language installed before are removed first, so texts the new
    // language lacks fall back to their source. Returns the current language afterwards ("" when
    // no translation file exists at all).
    static QString setLanguage(QString language);
    // The translation in context and language ("ru-RU" is read as ru_RU), else sourceText.
    static QString translate(const QString &context, const QString &sourceText, QString language);
    // Language code -> translation for every language that translates the text, plus
    // "" -> sourceText.
    static QMap<QString, QString> multilingualTranslate(
        const QString &sourceText, const QString &context);
    // "ru_RU" or "en_US": the <Language> element of the settings file when it holds one of
    // them, else Russian on a Russian system and English elsewhere.
    static QString AutoDetectLanguage(const QString &settingsPath);

private:
    LanguageContext();
    void addFilesOf(const QString &folder);
    void loadAllTranslators();
    void install(const QString &code);

    static LanguageContext *instance;

    QMap<QString, QStringList> languages; // code -> files, in the order found
    QString current;
    QMap<QString, QList<QPointer<QTranslator>>> allTranslators; // for questions; not installed
    bool allTranslatorsLoaded = false;
    QList<QPointer<QTranslator>> installed; // the current language's installed translators
};
