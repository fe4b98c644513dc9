// The integer arguments of the commands: plain ASCII digits only. Qt's toInt reads a sign,
// blanks around the number and stops at a NUL ("%00" decoded), so "index=1%00", " 1" and "+1"
// all started state 1.
#include "api/argumentreader.h"

#include <QTest>

class TestArgumentReader : public QObject
{
    Q_OBJECT
private slots:
    void plainNumber_data();
    void plainNumber();
};

void TestArgumentReader::plainNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number"); // -1: refused
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("leading zero") << "007" << 7;
    QTest::newRow("nine digits") << "999999999" << 999999999;
    QTest::newRow("ten digits") << "1000000000" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("NUL after") << QStringLiteral("1") + QChar(0) << -1;
    QTest::newRow("NUL between") << QStringLiteral("1") + QChar(0) + QStringLiteral("2") << -1;
    QTest::newRow("blank before") << " 1" << -1;
    QTest::newRow("blank after") << "1 " << -1;
    QTest::newRow("tab") << "\t1" << -1;
    QTest::newRow("plus") << "+1" << -1;
    QTest::newRow("minus") << "-1" << -1;
    QTest::newRow("decimal") << "1.0" << -1;
    QTest::newRow("exponent") << "1e0" << -1;
    QTest::newRow("hexadecimal") << "0x1" << -1;
    QTest::newRow("Arabic-Indic digit") << QString(QChar(0x0661)) << -1;
    QTest::newRow("fullwidth digit") << QString(QChar(0xFF11)) << -1;
}

void TestArgumentReader::plainNumber()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    const std::optional<int> read = ArgumentReader::plainNumber(text);
    QCOMPARE(read.has_value(), number >= 0);
    if (read)
        QCOMPARE(*read, number);
}

QTEST_GUILESS_MAIN(TestArgumentReader)
#include "tst_argumentreader.moc"
