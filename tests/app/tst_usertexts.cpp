// The texts the user reads in the model's questions and in the window, in both languages,
// checked against the program's documented tables (copied below as data): the compiled
// translations, the source texts the code asks for, and one question put together in Russian.
//
// Several Russian texts and one English text had drifted from the tables ("Недостаточное
// оборудование" for "Возможность некорректной работы", "Apply the settings recommended for
// version" for "Do you wish to apply settings recommended for version", ...).

#include "app/orvexmodel.h"
#include "foundation/languagecontext.h"

#include <QFile>
#include <QTest>

class tst_UserTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void texts_data();
    void texts();
    void equipmentWarningInRussian();

private:
    static QString fileText(const char *relativePath);
};

void tst_UserTexts::initTestCase()
{
    LanguageContext::UseFilesInRootDir = false;
}

void tst_UserTexts::cleanupTestCase()
{
    LanguageContext::setLanguage(QStringLiteral("en_US"));
}

QString tst_UserTexts::fileText(const char *relativePath)
{
    QFile file(QStringLiteral(ORVEX_SOURCE_DIR "/") + QString::fromLatin1(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void tst_UserTexts::texts_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");
    // Where a text is used: the model's dialogs ask for it with tr(), the window's page with
    // qsTr(); "Loading UI" is sent by the start-up.
    QTest::addColumn<QString>("usedIn");

    const QString dialogs = QStringLiteral("app/orvexmodeldialogs.cpp");
    const auto dialog = [&](const char *tag, const QString &source, const QString &english,
                            const QString &russian) {
        QTest::newRow(tag) << "OrvexModel" << source << english << russian << dialogs;
    };
    // The model's dialog texts: source, en_US, ru_RU ("(the source)" written out).
    dialog("recommended title", "Рекомендованные настройки", "Recommended settings",
        "Рекомендованные настройки");
    dialog("recommended question", "Применить настройки, рекомендованные для версии",
        "Do you wish to apply settings recommended for version",
        "Применить настройки, рекомендованные для версии");
    dialog("equipment title", "Equipment insufficient", "Equipment insufficient",
        "Возможность некорректной работы");
    dialog("processor", "The processor", "The processor", "Процессор");
    dialog("graphics card", "The graphics card", "The graphics card", "Графическая карта");
    dialog("benchmark index", "has benchmark index", "has benchmark index",
        "имеет индекс производительности");
    dialog("least for CPUs", "The least recommended benchmark index for CPUs is",
        "The least recommended benchmark index for CPUs is",
        "Наименьший рекомендуемый индекс производительности процессора -");
    dialog("least for GPUs", "The least recommended benchmark index for GPUs is",
        "The least recommended benchmark index for GPUs is",
        "Наименьший рекомендуемый индекс производительности графической карты -");
    dialog("compromised", "User experience on this equipment can be compromised.",
        "User experience on this equipment can be compromised.",
        "Корректное поведение программы на текущем оборудовании может быть затруднено.");
    dialog("upgrade equipment", "We suggest to upgrade your equipment or use another computer.",
        "We suggest to upgrade your equipment or use another computer.",
        "Рекомендуем обновить оборудование или использовать другой компьютер.");
    dialog("do not show", "Do not show this message again", "Do not show this message again",
        "Не показывать это сообщение снова");
    dialog("new version title", "New version", "New version", "Новая версия");
    dialog("recommend upgrade", "We recommend to upgrade to version",
        "We recommend to upgrade to version", "Рекомендуем обновить программу до версии");
    dialog("current version", "Current version", "Current version", "Текущая версия");
    dialog("outdated", "is outdated.", "is outdated.", "является устаревшей.");
    dialog("upgrade now", "Would you like to upgrade now?", "Would you like to upgrade now?",
        "Обновить сейчас?");

    const QString page = QStringLiteral("resources/qml/secondpage6.qml");
    const auto window = [&](const char *tag, const QString &source, const QString &russian) {
        QTest::newRow(tag) << "secondpage6" << source << source << russian << page;
    };
    // The window's texts: English shows them as written.
    window("loading", "Loading", "Загрузка");
    window("failed to connect", "Failed to connect to the server", "Ошибка подключения к серверу");
    window(
        "check connection", "Check your internet connection", "Проверьте соединение с интернетом");
    window("reconnecting", "Reconnecting", "Переподключение");
    window("return", "Return", "Назад");
    QTest::newRow("loading UI") << "Generic"
                                << "Loading UI"
                                << "Loading UI"
                                << "Загрузка интерфейса"
                                << "app/window/orvexwindow.cpp";
}

void tst_UserTexts::texts()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    QFETCH(QString, usedIn);
    QCOMPARE(LanguageContext::translate(context, source, QStringLiteral("en_US")), english);
    QCOMPARE(LanguageContext::translate(context, source, QStringLiteral("ru_RU")), russian);

    // The code asks for exactly this source text.
    const QString code = fileText(usedIn.toLatin1().constData());
    QVERIFY2(!code.isEmpty(), qPrintable(usedIn));
    const QString quoted = QLatin1Char('"') + source + QLatin1Char('"');
    const QString call = context == QLatin1String("secondpage6") ? QStringLiteral("qsTr(") + quoted
        : context == QLatin1String("Generic") ? QStringLiteral("translate(\"Generic\", ") + quoted
                                              : QStringLiteral("tr(") + quoted;
    QVERIFY2(code.contains(call), qPrintable(call));
}

void tst_UserTexts::equipmentWarningInRussian()
{
    QCOMPARE(LanguageContext::setLanguage(QStringLiteral("ru_RU")), QStringLiteral("ru_RU"));
    const QString text = OrvexModel::equipmentWarningText(1500, "Celeron", 500, "HD 2000");
    LanguageContext::setLanguage(QStringLiteral("en_US"));
    QCOMPARE(text,
        QString("Процессор 'Celeron' имеет индекс производительности - 1500\n"
                "Наименьший рекомендуемый индекс производительности процессора - 2000\n"
                "\n"
                "Графическая карта 'HD 2000' имеет индекс производительности - 500\n"
                "Наименьший рекомендуемый индекс производительности графической карты - 920\n"
                "\n"
                "Корректное поведение программы на текущем оборудовании может быть затруднено.\n"
                "Рекомендуем обновить оборудование или использовать другой компьютер.\n\n"));
}

QTEST_MAIN(tst_UserTexts)
#include "tst_usertexts.moc"
