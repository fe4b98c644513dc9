/*
 * Checks the shared helpers in CortexCommon: the table of standard rhythm bands, including calls
 * from several threads at once, timestamp strings for file names, recursive directory creation,
 * and the text form of durations in seconds.
 */
#include "signal/cortexcommon.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <memory>
#include <vector>

class TestCortexCommon : public QObject
{
    Q_OBJECT

private slots:
    void standardRhythms();
    void standardRhythmsFromSeveralThreads();
    void dateTimeFileString_data();
    void dateTimeFileString();
    void invalidTimeMeansNow();
    void createDirIfNotExists();
    void timeToText_data();
    void timeToText();
};

void TestCortexCommon::standardRhythms()
{
    // The five bands must come in this fixed order, each with its limits in Hz, colour text,
    // parsed colour and a one-character symbol.
    const QList<RhythmRef> bands = CortexCommon::StandardRhythms();
    QCOMPARE(bands.size(), 5);
    const QStringList names {QStringLiteral("alpha"), QStringLiteral("beta"),
        QStringLiteral("gamma"), QStringLiteral("delta"), QStringLiteral("theta")};
    const QList<float> lows {8, 14, 35, 0.5f, 4};
    const QList<float> highs {14, 35, 50, 4, 8};
    const QStringList colours {QStringLiteral("#7C2"), QStringLiteral("#C21"),
        QStringLiteral("#EB0"), QStringLiteral("#657"), QStringLiteral("#28D")};
    const QList<char16_t> symbols {0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B8};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(bands.at(i).name, names.at(i));
        QCOMPARE(bands.at(i).low, lows.at(i));
        QCOMPARE(bands.at(i).high, highs.at(i));
        QCOMPARE(bands.at(i).colorText, colours.at(i));
        QVERIFY(bands.at(i).color.isValid());
        QCOMPARE(bands.at(i).symbol, QString(QChar(symbols.at(i))));
    }
    // The three-digit colour text expands by doubling each digit, checked on the first band.
    QCOMPARE(bands.at(0).color.name(), QStringLiteral("#77cc22"));
}

// Eight threads call StandardRhythms at the same time. Each one that sees all five bands
// increments an atomic counter, so every thread must succeed.
void TestCortexCommon::standardRhythmsFromSeveralThreads()
{
    std::atomic<int> good {0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(QThread::create([&good] {
            if (CortexCommon::StandardRhythms().size() == 5)
                ++good;
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(10000));
    QCOMPARE(good.load(), 8);
}

// The format is yyyy.MM.dd-hh.mm.ss, optionally followed by milliseconds padded to three digits,
// so 45 ms becomes 045.
void TestCortexCommon::dateTimeFileString_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("milliseconds");
    QTest::addColumn<QString>("expected");
    const QDateTime local(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    QTest::newRow("without milliseconds")
        << local << false << QStringLiteral("2024.03.05-07.08.09");
    QTest::newRow("with milliseconds")
        << local << true << QStringLiteral("2024.03.05-07.08.09.045");
    // A UTC time is printed in UTC rather than converted to local time.
    QTest::newRow("UTC time keeps its own zone")
        << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()) << true
        << QStringLiteral("2024.12.31-23.59.59.999");
}

void TestCortexCommon::dateTimeFileString()
{
    QFETCH(QDateTime, time);
    QFETCH(bool, milliseconds);
    QFETCH(QString, expected);
    QCOMPARE(CortexCommon::dateTimeFileString(time, milliseconds), expected);
}

// An invalid QDateTime stands for the current time. The text is parsed back with the same pattern
// and must fall within a second of the call.
void TestCortexCommon::invalidTimeMeansNow()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString text = CortexCommon::dateTimeFileString(QDateTime(), true);
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz"));
    QVERIFY(parsed.isValid());
    QVERIFY(parsed >= before);
    QVERIFY(parsed <= QDateTime::currentDateTime().addSecs(1));
}

// The call succeeds for an existing folder, creates every missing level of a nested path, and
// succeeds again once the path exists.
void TestCortexCommon::createDirIfNotExists()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(CortexCommon::CreateDirIfNotExists(root.path()));
    const QString nested = root.filePath(QStringLiteral("a/b/c"));
    QVERIFY(CortexCommon::CreateDirIfNotExists(nested));
    QVERIFY(QFileInfo(nested).isDir());
    QVERIFY(CortexCommon::CreateDirIfNotExists(nested));

    // A file in the way cannot become a folder.
    QFile file(root.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!CortexCommon::CreateDirIfNotExists(file.fileName()));
    // An empty path is refused.
    QVERIFY(!CortexCommon::CreateDirIfNotExists(QString()));
}

// Minutes and seconds are shown below an hour and hours from an hour on, without wrapping at 24.
// For example, 3725 s is 1 h 2 min 5 s, and 360000 s is 100 h.
void TestCortexCommon::timeToText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("milliseconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("75.5 s") << 75.5 << false << QStringLiteral("01:15");
    // Milliseconds add a three-digit fraction: 75.5 s gives 01:15.500.
    QTest::newRow("75.5 s with milliseconds") << 75.5 << true << QStringLiteral("01:15.500");
    QTest::newRow("3725 s") << 3725.0 << false << QStringLiteral("01:02:05");
    QTest::newRow("100 hours") << 360000.0 << false << QStringLiteral("100:00:00");
}

void TestCortexCommon::timeToText()
{
    QFETCH(double, seconds);
    QFETCH(bool, milliseconds);
    QFETCH(QString, expected);
    QCOMPARE(CortexCommon::timeToText(seconds, milliseconds), expected);
}

QTEST_GUILESS_MAIN(TestCortexCommon)
#include "tst_cortexcommon.moc"
