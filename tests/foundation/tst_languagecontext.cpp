/*
 * Checks LanguageContext against the compiled-in translation resources: the language list taken
 * from the file names, switching the installed translators, translating into a named language or
 * into all of them, falling back when a language is missing, and reading the language from a
 * settings file. main runs either the test object or, when the scenario variable is set,
 * runScenario. scenario() starts this same executable with LC_ALL and a spec in its environment
 * and reads back the key=value lines the child prints. Test functions that run in this process
 * share its installed language, so their order matters.
 */
#include "foundation/languagecontext.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTranslator>

// The resources hold lc_en_US.qm (Probe/greeting "Hello"), lc_ru_RU.qm (Probe/greeting "Привет",
// Probe/onlyRussian, Filesize/KB "Кб") and lc2_ru_RU.qm (Probe/second "Второй").
//
// The language manager discovers its files once per process and reads the system locale from the
// environment, so the fallback cases run in a child process of this program: the environment
// variable ORVEX_LC_SCENARIO selects one and the child prints its findings.

// At global scope: the macro declares the resource's clean-up function.
static void dropTranslationResources()
{
    // Unregisters the compiled-in translation resource, so later lookups in this process find no
    // translation files there.
    Q_CLEANUP_RESOURCE(languagecontext_translations);
}

namespace {

// Set by scenario() for the child and checked by main to choose between the child run and the
// tests.
const char *const ScenarioVariable = "ORVEX_LC_SCENARIO";

// Returns the source text "greeting" when no installed translator has it.
QString translateGreeting()
{
    return QCoreApplication::translate("Probe", "greeting");
}

// "set;<language>;<drop resources 0/1>;<search program folder 0/1>" or "detect;<path>"
int runScenario(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QList<QString> parts = qEnvironmentVariable(ScenarioVariable).split(u';');
    QTextStream out(stdout);
    // QList::value gives an empty string for a missing part, so a short spec matches no branch
    // instead of reading past the end.
    if (parts.value(0) == u"detect") {
        out << "detected=" << LanguageContext::AutoDetectLanguage(parts.value(1)) << "\n";
        return 0;
    }
    // Both this and the flag below are set before setLanguage, since files are found only once in
    // the process.
    if (parts.value(2) == u"1")
        dropTranslationResources();
    LanguageContext::UseFilesInRootDir = parts.value(3) == u"1";
    out << "current=" << LanguageContext::setLanguage(parts.value(1)) << "\n";
    out << "greeting=" << translateGreeting() << "\n";
    return 0;
}

} // namespace

class tst_LanguageContext : public QObject
{
    Q_OBJECT

    // Runs a scenario in a child process; returns its printed key=value lines.
    static QMap<QString, QString> scenario(const QString &locale, const QString &spec)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // On POSIX systems LC_ALL overrides the other locale variables, so the child's system
        // locale follows the row.
        environment.insert(u"LC_ALL"_qs, locale);
        environment.insert(QString::fromLatin1(ScenarioVariable), spec);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QMap<QString, QString> values;
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            qWarning() << "scenario failed:" << child.readAllStandardError();
            return values;
        }
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts))
            values.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        return values;
    }

private slots:
    void initTestCase();
    void languagesFromFileNames();
    void switchingLanguages();
    void translateInAnyLanguage_data();
    void translateInAnyLanguage();
    void multilingualTranslate();
    void fallbacks_data();
    void fallbacks();
    void autoDetectLanguage_data();
    void autoDetectLanguage();
};

void tst_LanguageContext::initTestCase()
{
    // Runs before every other test function in this process.
    LanguageContext::UseFilesInRootDir = false; // the resources only, as in the program
}

void tst_LanguageContext::languagesFromFileNames()
{
    // ru_RU is listed once although two files carry it, and only the underscore form counts as
    // known. currentLanguage is empty here because no earlier test function has set a language.
    QCOMPARE(LanguageContext::availableLanguages(), (QList<QString> {u"en_US"_qs, u"ru_RU"_qs}));
    QVERIFY(LanguageContext::hasLanguage(u"ru_RU"_qs));
    QVERIFY(!LanguageContext::hasLanguage(u"ru-RU"_qs));
    QVERIFY(!LanguageContext::hasLanguage(u"de_DE"_qs));
    QCOMPARE(LanguageContext::currentLanguage(), QString());
    QCOMPARE(LanguageContext::systemLanguage(), QLocale::system().name());
}

void tst_LanguageContext::switchingLanguages()
{
    // Switching used to leave the earlier language's translators installed: a text the new
    // language does not translate still showed in the old language, and each switch added more.
    const QString onlyRussian = u"onlyRussian"_qs;
    // Records how many translators are installed after the first round; later rounds must not add
    // to it.
    qsizetype translatorsAfterFirstRound = -1;
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(LanguageContext::setLanguage(u"ru_RU"_qs), u"ru_RU"_qs);
        QCOMPARE(LanguageContext::currentLanguage(), u"ru_RU"_qs);
        QCOMPARE(translateGreeting(), u"Привет"_qs);
        // This text is only in the second Russian file, so both ru_RU files must be loaded.
        QCOMPARE(QCoreApplication::translate("Probe", "second"), u"Второй"_qs); // both ru files
        QCOMPARE(QCoreApplication::translate("Probe", "onlyRussian"), u"Только по-русски"_qs);
        QCOMPARE(QCoreApplication::translate("Filesize", "KB"), u"Кб"_qs);

        QCOMPARE(LanguageContext::setLanguage(u"en_US"_qs), u"en_US"_qs);
        QCOMPARE(translateGreeting(), u"Hello"_qs);
        // After the switch to en_US the Russian-only text comes back as its source, so the Russian
        // translators are no longer installed.
        QCOMPARE(QCoreApplication::translate("Probe", "onlyRussian"), onlyRussian);
        QCOMPARE(QCoreApplication::translate("Filesize", "KB"), u"KB"_qs);

        // Counts the QTranslator children of the application object.
        const qsizetype translators
            = QCoreApplication::instance()->findChildren<QTranslator *>().size();
        if (round == 0)
            translatorsAfterFirstRound = translators;
        QCOMPARE(translators, translatorsAfterFirstRound);
    }
    // Setting the current language again must not add translators either.
    QCOMPARE(LanguageContext::setLanguage(u"en_US"_qs), u"en_US"_qs); // again: still one set
    QCOMPARE(QCoreApplication::instance()->findChildren<QTranslator *>().size(),
        translatorsAfterFirstRound);
}

void tst_LanguageContext::translateInAnyLanguage_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ru_RU") << "Probe"
                           << "greeting"
                           << "ru_RU"
                           << "Привет";
    // translate accepts the hyphen form that hasLanguage rejects.
    QTest::newRow("ru-RU with hyphen") << "Probe"
                                       << "greeting"
                                       << "ru-RU"
                                       << "Привет";
    QTest::newRow("second file of ru_RU") << "Probe"
                                          << "second"
                                          << "ru_RU"
                                          << "Второй";
    QTest::newRow("en_US") << "Probe"
                           << "greeting"
                           << "en_US"
                           << "Hello";
    // An untranslated text comes back as its source.
    QTest::newRow("not translated in en_US") << "Probe"
                                             << "onlyRussian"
                                             << "en_US"
                                             << "onlyRussian";
    QTest::newRow("wrong context") << "Other"
                                   << "greeting"
                                   << "ru_RU"
                                   << "greeting";
    QTest::newRow("unknown language") << "Probe"
                                      << "greeting"
                                      << "de_DE"
                                      << "greeting";
}

void tst_LanguageContext::translateInAnyLanguage()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, language);
    QFETCH(QString, expected);
    QCOMPARE(LanguageContext::translate(context, source, language), expected);
}

void tst_LanguageContext::multilingualTranslate()
{
    // The empty key holds the source text, and a language that does not translate it has no entry:
    // second has no en_US.
    const QMap<QString, QString> greeting {
        {QString(), u"greeting"_qs}, {u"en_US"_qs, u"Hello"_qs}, {u"ru_RU"_qs, u"Привет"_qs}};
    QCOMPARE(LanguageContext::multilingualTranslate(u"greeting"_qs, u"Probe"_qs), greeting);
    const QMap<QString, QString> second {{QString(), u"second"_qs}, {u"ru_RU"_qs, u"Второй"_qs}};
    QCOMPARE(LanguageContext::multilingualTranslate(u"second"_qs, u"Probe"_qs), second);
    const QMap<QString, QString> none {{QString(), u"nowhere"_qs}};
    QCOMPARE(LanguageContext::multilingualTranslate(u"nowhere"_qs, u"Probe"_qs), none);
}

void tst_LanguageContext::fallbacks_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("greeting");

    // Each row gives the child's locale and spec and the expected current language and greeting.
    // An unknown language falls back to the system language if it is available, otherwise to
    // en_US. With no files, current is empty and the greeting is the source. The last row finds
    // files in the program folder after the resources are dropped.
    QTest::newRow("known language stays") << "fr_FR.UTF-8"
                                          << "set;ru_RU;0;0"
                                          << "ru_RU"
                                          << "Привет";
    QTest::newRow("unknown language on a Russian system") << "ru_RU.UTF-8"
                                                          << "set;xx_XX;0;0"
                                                          << "ru_RU"
                                                          << "Привет";
    QTest::newRow("unknown language on a French system: first code") << "fr_FR.UTF-8"
                                                                     << "set;fr_FR;0;0"
                                                                     << "en_US"
                                                                     << "Hello";
    QTest::newRow("no translation files at all") << "ru_RU.UTF-8"
                                                 << "set;ru_RU;1;0"
                                                 << ""
                                                 << "greeting";
    QTest::newRow("files in the program folder") << "fr_FR.UTF-8"
                                                 << "set;ru_RU;1;1"
                                                 << "ru_RU"
                                                 << "Привет";
}

void tst_LanguageContext::fallbacks()
{
    QFETCH(QString, locale);
    QFETCH(QString, spec);
    QFETCH(QString, current);
    QFETCH(QString, greeting);
    const QMap<QString, QString> found = scenario(locale, spec);
    QVERIFY(found.contains(u"current"_qs));
    QCOMPARE(found.value(u"current"_qs), current);
    QCOMPARE(found.value(u"greeting"_qs), greeting);
}

void tst_LanguageContext::autoDetectLanguage_data()
{
    QTest::addColumn<QString>("locale");
    // An empty value means no file is written, so AutoDetectLanguage gets a path that does not
    // exist.
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("expected");

    // Whitespace and line breaks around the Language element are allowed.
    const QByteArray ru = "<Settings>\n    <Language>ru_RU</Language>\n</Settings>\n";
    const QByteArray en = "<Settings><Language>en_US</Language></Settings>";
    const QByteArray other = "<Settings><Language>de_DE</Language></Settings>";
    QTest::newRow("ru_RU file on an English system") << "en_US.UTF-8" << ru << "ru_RU";
    QTest::newRow("en_US file on a Russian system") << "ru_RU.UTF-8" << en << "en_US";
    // de_DE is not available, so the system language is used, or en_US when that is not available
    // either.
    QTest::newRow("other language, Russian system") << "ru_RU.UTF-8" << other << "ru_RU";
    QTest::newRow("other language, German system") << "de_DE.UTF-8" << other << "en_US";
    QTest::newRow("no file, Russian system") << "ru_RU.UTF-8" << QByteArray() << "ru_RU";
    QTest::newRow("no file, English system") << "en_GB.UTF-8" << QByteArray() << "en_US";
}

void tst_LanguageContext::autoDetectLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    // The directory and the file are removed when dir goes out of scope, after the child has
    // finished.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"Settings.xml"_qs);
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QMap<QString, QString> found = scenario(locale, u"detect;"_qs + path);
    QCOMPARE(found.value(u"detected"_qs), expected);
}

int main(int argc, char **argv)
{
    // The child branch returns before any test object is made, so the child only prints its
    // findings.
    if (qEnvironmentVariableIsSet(ScenarioVariable))
        return runScenario(argc, argv);
    // The application object is built here, before qExec, and lives through every test function
    // that installs or counts translators.
    QCoreApplication app(argc, argv);
    tst_LanguageContext test;
    // Records the source path for QTest's test data lookups, which a custom main must do itself.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_languagecontext.moc"
