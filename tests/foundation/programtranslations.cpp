// Checks the program's own translation files as the program gets them: compiled at build time
// and linked in through the resource library.
#include "foundation/languagecontext.h"

#include <QCoreApplication>
#include <QTest>

class tst_ProgramTranslations : public QObject
{
    Q_OBJECT

private slots:
    // Set once before the first test, so every test function below runs with root-directory files
    // turned off.
    void initTestCase() { LanguageContext::UseFilesInRootDir = false; }

    void languages()
    {
        // Exactly these two languages, in this order; a new translation file has to be added to
        // this list.
        QCOMPARE(
            LanguageContext::availableLanguages(), (QList<QString> {u"en_US"_qs, u"ru_RU"_qs}));
    }

    void texts_data()
    {
        // Each row pairs a translation context and source text with the expected Russian text. The
        // context must be the one under which the text is looked up, or the lookup falls back to
        // the source.
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("russian");

        QTest::newRow("B") << "Filesize"
                           << "B"
                           << "Б";
        QTest::newRow("KB") << "Filesize"
                            << "KB"
                            << "Кб";
        QTest::newRow("MB") << "Filesize"
                            << "MB"
                            << "Мб";
        QTest::newRow("GB") << "Filesize"
                            << "GB"
                            << "Гб";
        QTest::newRow("TB") << "Filesize"
                            << "TB"
                            << "Тб";
        QTest::newRow("Cannot start because") << "Generic"
                                              << "Cannot start because"
                                              << "Открытие программы невозможно, так как";
        QTest::newRow("one app running") << "Generic"
                                         << "this app is already running"
                                         << "это приложение уже запущено";
        QTest::newRow("apps running") << "Generic"
                                      << "these apps are already running"
                                      << "эти приложения уже запущены";
        QTest::newRow("Yes") << "Generic"
                             << "Yes"
                             << "Да";
        QTest::newRow("No") << "Generic"
                            << "No"
                            << "Нет";
        // Ok expects the same Russian text as Yes, so both rows depend on that one translation.
        QTest::newRow("Ok") << "Generic"
                            << "Ok"
                            << "Да";
        QTest::newRow("Cancel") << "Generic"
                                << "Cancel"
                                << "Отмена";
        QTest::newRow("splash while the interface loads") << "Generic"
                                                          << "Loading UI"
                                                          << "Загрузка интерфейса";
        QTest::newRow("splash while the interface updates") << "Generic"
                                                            << "Updating UI"
                                                            << "Обновление интерфейса";
        QTest::newRow("a resource pack") << "Generic"
                                         << "Updating music"
                                         << "Обновление музыки";
        QTest::newRow("new-version question") << "OrvexModel"
                                              << "Would you like to upgrade now?"
                                              << "Обновить сейчас?";
    }

    void texts()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, russian);
        // A direct lookup with an explicit language does not depend on the installed language; for
        // English it returns the source text unchanged.
        QCOMPARE(LanguageContext::translate(context, source, u"ru_RU"_qs), russian);
        QCOMPARE(LanguageContext::translate(context, source, u"en_US"_qs), source);

        // QCoreApplication::translate takes const char *, so context and source are passed as
        // UTF-8 bytes.
        const QByteArray contextBytes = context.toUtf8();
        const QByteArray sourceBytes = source.toUtf8();
        // setLanguage() returns the language now in use; the next lookup goes through the
        // translator installed in the application.
        QCOMPARE(LanguageContext::setLanguage(u"ru_RU"_qs), u"ru_RU"_qs);
        QCOMPARE(QCoreApplication::translate(contextBytes, sourceBytes), russian);
        // Switching back to English leaves the next row starting in English and shows that
        // QCoreApplication::translate returns the source again.
        QCOMPARE(LanguageContext::setLanguage(u"en_US"_qs), u"en_US"_qs);
        QCOMPARE(QCoreApplication::translate(contextBytes, sourceBytes), source);
    }
};

QTEST_GUILESS_MAIN(tst_ProgramTranslations)
#include "programtranslations.moc"
