/*
 * Checks how the writer returned by wktDebug turns each streamed operand into one timestamped
 * console line. A data-driven test feeds single operands of many types and compares the console
 * text. Another test counts newEntry signals for a chain of three operands. The clock is fixed for
 * the whole run and the console is emptied after every test, so the expected text is known
 * exactly.
 */
#include "foundation/globalconsole.h"
#include "foundation/wkclock.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using Stream = std::function<void(GlobalConsoleWriter &)>;
// Registers the lambda type so a data row can carry it in a column.
Q_DECLARE_METATYPE(Stream)

class tst_GlobalConsoleWriter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void operands_data();
    void operands();
    void eachOperandIsOneLine();
};

void tst_GlobalConsoleWriter::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.foundation.debug=false"));
    WkClock::setNowSource([] { return QDateTime(QDate(2024, 3, 31), QTime(14, 3, 7, 250)); });
}

void tst_GlobalConsoleWriter::cleanup()
{
    GlobalConsole::freeData();
}

void tst_GlobalConsoleWriter::operands_data()
{
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<QString>("message");
    // A char is written as its number, and as a signed one: -5 stays -5.
    QTest::newRow("char as its code") << Stream([](auto &w) { w << 'A'; }) << "65";
    QTest::newRow("negative char") << Stream([](auto &w) { w << static_cast<char>(-5); }) << "-5";
    QTest::newRow("short") << Stream([](auto &w) { w << static_cast<short>(-32768); }) << "-32768";
    QTest::newRow("int") << Stream([](auto &w) { w << 2147483647; }) << "2147483647";
    // Floating values use six significant digits: 0.1f prints as 0.1, 2000000.0 switches to 2e+06
    // and 3.14159265 is cut to 3.14159.
    QTest::newRow("float 0.1") << Stream([](auto &w) { w << 0.1f; }) << "0.1";
    QTest::newRow("double two million") << Stream([](auto &w) { w << 2000000.0; }) << "2e+06";
    QTest::newRow("double six digits") << Stream([](auto &w) { w << 3.14159265; }) << "3.14159";
    QTest::newRow("UTF-8 text") << Stream([](auto &w) { w << "Привет"; }) << "Привет";
    // A null char pointer still makes a line, with an empty message.
    QTest::newRow("null text") << Stream([](auto &w) { w << static_cast<const char *>(nullptr); })
                               << "";
    QTest::newRow("QString unchanged")
        << Stream([](auto &w) { w << QStringLiteral(" a\tb "); }) << " a\tb ";
}

void tst_GlobalConsoleWriter::operands()
{
    QFETCH(Stream, stream);
    QFETCH(QString, message);
    stream(wktDebug());
    // Each line in the console text ends with CR LF.
    QCOMPARE(GlobalConsole::currentText(), "14:03:07.250 " + message + "\r\n");
}

void tst_GlobalConsoleWriter::eachOperandIsOneLine()
{
    QSignalSpy spy(GlobalConsole::Instance(), &GlobalConsole::newEntry);
    GlobalConsole::disableType("", true); // an untyped line is never dropped
    wktDebug() << "a" << 5 << 'A';
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0).at(0).toString(), "14:03:07.250 a");
    QCOMPARE(spy.at(1).at(0).toString(), "14:03:07.250 5");
    QCOMPARE(spy.at(2).at(0).toString(), "14:03:07.250 65");
    // Every call returns the same writer object.
    QCOMPARE(&wktDebug(), &wktDebug());
}

QTEST_GUILESS_MAIN(tst_GlobalConsoleWriter)
#include "tst_globalconsolewriter.moc"
