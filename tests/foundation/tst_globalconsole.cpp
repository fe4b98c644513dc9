/*
 * Drives the single process-wide console through its static calls and checks what reaches the
 * signals, currentText, the log file and the debug output. Lines are given a fixed time (kT1 or
 * kT2), or take the time WkClock returns after setNowSource, so the expected text can be written
 * out in full. Because every test shares the one instance, cleanup turns FullOptimization off,
 * empties the console with freeData and resets the clock after every test. Tests that change
 * MaxLinesPerType or the logging filter put it back themselves. The last tests create the instance
 * from other threads and write from several threads at once.
 */
#include "foundation/globalconsole.h"
#include "foundation/wkclock.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Lines show times as hh:mm:ss.zzz. kT2's five milliseconds appear as "005", which checks the zero
// padding.
const QDateTime kT1(QDate(2024, 3, 31), QTime(14, 3, 7, 250));
const QDateTime kT2(QDate(2024, 3, 31), QTime(14, 3, 8, 5));

// Records every console signal, in order, as "signal(args)".
class SignalLog : public QObject
{
public:
    // Public, so that tests can compare the list and clear it between steps.
    QStringList events;
    explicit SignalLog(GlobalConsole *console)
    {
        auto add = [this](const QString &event) { events << event; };
        // Each lambda turns a signal and its arguments into one text, so a whole run of signals
        // can be compared as one ordered list.
        connect(console, &GlobalConsole::newEntry, this,
            [=](const QString &e) { add("newEntry(" + e + ")"); });
        connect(console, &GlobalConsole::newStatusName, this,
            [=](const QString &n) { add("newStatusName(" + n + ")"); });
        connect(console, &GlobalConsole::updatedStatus, this,
            [=](const QString &n, const QString &v) { add("updatedStatus(" + n + "," + v + ")"); });
        connect(console, &GlobalConsole::statusCleared, this,
            [=](const QString &n) { add("statusCleared(" + n + ")"); });
        connect(console, &GlobalConsole::newAverageName, this,
            [=](const QString &n) { add("newAverageName(" + n + ")"); });
        connect(console, &GlobalConsole::updatedAverage, this, [=](const QString &n, double v) {
            add("updatedAverage(" + n + "," + QString::number(v) + ")");
        });
    }
};

} // namespace

class tst_GlobalConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void consoleLine_data();
    void consoleLine();
    void currentTextNewestFirst();
    void keepsBoundedRecentLines();
    void disabledTypes_data();
    void disabledTypes();
    void statuses();
    void averages_data();
    void averages();
    void fullOptimizationRecordsNothing();
    void freeDataGivesEmptyConsole();
    void loggingCopiesLinesToFile();
    void echoesToDebugOutput();
    void firstUseFromWorkerThreadStaysReachable();
    void concurrentWriters_data();
    void concurrentWriters();
};

void tst_GlobalConsole::initTestCase()
{
    // Thousands of lines are written below; their debug echo is checked in one test only.
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.foundation.debug=false"));
}

void tst_GlobalConsole::cleanup()
{
    // The console's state outlives each test, so it is reset here for the next one.
    GlobalConsole::FullOptimization = false;
    GlobalConsole::freeData();
    WkClock::resetNowSource();
}

void tst_GlobalConsole::consoleLine_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("line");
    // A line is the time, the type and the message, each separated by one space. An untyped line
    // has no second space, and an empty message still keeps the space after its type.
    QTest::newRow("typed") << "Device found"
                           << "BLE"
                           << "14:03:07.250 BLE Device found";
    QTest::newRow("untyped") << "Device found"
                             << ""
                             << "14:03:07.250 Device found";
    QTest::newRow("empty message") << ""
                                   << "REC"
                                   << "14:03:07.250 REC ";
    QTest::newRow("non-Latin") << "Устройство"
                               << "БЛЕ"
                               << "14:03:07.250 БЛЕ Устройство";
}

void tst_GlobalConsole::consoleLine()
{
    QFETCH(QString, message);
    QFETCH(QString, type);
    QFETCH(QString, line);
    // The spy is made before the write, so it catches the one newEntry the write sends.
    QSignalSpy spy(GlobalConsole::Instance(), &GlobalConsole::newEntry);
    GlobalConsole::writeItem(message, type, kT1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), line);
    // In currentText every line ends with "\r\n".
    QCOMPARE(GlobalConsole::currentText(), line + "\r\n");

    // The default time is the clock's.
    GlobalConsole::freeData();
    WkClock::setNowSource([] { return kT1; });
    if (type.isEmpty())
        GlobalConsole::writeLine(message);
    else
        GlobalConsole::writeItem(message, type);
    QCOMPARE(GlobalConsole::currentText(), line + "\r\n");
}

void tst_GlobalConsole::keepsBoundedRecentLines()
{
    // Every line used to stay in memory: a program left running for days with a chatty device
    // grew without end. Only the newest lines of each type are kept now.
    QCOMPARE(GlobalConsole::MaxLinesPerType.load(), GlobalConsole::DefaultMaxLinesPerType);
    GlobalConsole::MaxLinesPerType = 3;
    // Ten lines of type T with a bound of three leave only 9, 8 and 7, newest first.
    for (int i = 0; i < 10; ++i)
        GlobalConsole::writeItem(QString::number(i), "T", kT1);
    GlobalConsole::writeLine("u", kT1);
    const QString text = GlobalConsole::currentText();
    // The bound is put back before the checks, so a failed QVERIFY does not leave 3 for the tests
    // after it.
    GlobalConsole::MaxLinesPerType = GlobalConsole::DefaultMaxLinesPerType;
    // Each entry ends in "\r\n", and entries are joined by "\n", which gives "\r\n\n" between
    // lines of the same type.
    QVERIFY2(
        text.contains("T 9\r\n\n14:03:07.250 T 8\r\n\n14:03:07.250 T 7\r\n"), qPrintable(text));
    QVERIFY2(!text.contains("T 6"), qPrintable(text));
    QVERIFY2(text.contains("14:03:07.250 u\r\n"), qPrintable(text)); // each type has its own bound
}

void tst_GlobalConsole::currentTextNewestFirst()
{
    GlobalConsole::writeItem("a", "T", kT1);
    GlobalConsole::writeItem("b", "T", kT2);
    // Within one type the newest line comes first: kT2's b comes before kT1's a.
    QCOMPARE(GlobalConsole::currentText(), "14:03:08.005 T b\r\n\n14:03:07.250 T a\r\n");

    // Blocks of two types follow each other with nothing between them, in either order.
    GlobalConsole::writeLine("c", kT1);
    const QString typed = "14:03:08.005 T b\r\n\n14:03:07.250 T a\r\n";
    const QString untyped = "14:03:07.250 c\r\n";
    const QString text = GlobalConsole::currentText();
    // The order of the blocks of different types is not fixed, so both orders are accepted.
    QVERIFY2(text == typed + untyped || text == untyped + typed, qPrintable(text));
}

void tst_GlobalConsole::disabledTypes_data()
{
    QTest::addColumn<QStringList>("disable"); // "-X" enables X again
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("kept");
    // Disabling ignores case when a line is written. Enabling, though, has to name the entry in
    // its exact case ("-BLE" leaves "ble" in force). Adding an entry twice keeps one, and the
    // empty type is never dropped.
    QTest::newRow("disabled in other case") << QStringList {"ble"} << "BLE" << false;
    QTest::newRow("exact case") << QStringList {"BLE"} << "BLE" << false;
    QTest::newRow("other type") << QStringList {"ble"} << "REC" << true;
    QTest::newRow("enabling other case leaves the entry")
        << QStringList {"ble", "-BLE"} << "BLE" << false;
    QTest::newRow("enabled again") << QStringList {"ble", "-ble"} << "BLE" << true;
    QTest::newRow("added twice, removed once")
        << QStringList {"ble", "ble", "-ble"} << "BLE" << true;
    QTest::newRow("empty type is never dropped") << QStringList {""} << "" << true;
}

void tst_GlobalConsole::disabledTypes()
{
    QFETCH(QStringList, disable);
    QFETCH(QString, type);
    QFETCH(bool, kept);
    for (const QString &entry : disable) {
        if (entry.startsWith('-'))
            GlobalConsole::disableType(entry.mid(1), false);
        else
            GlobalConsole::disableType(entry, true);
    }
    QSignalSpy spy(GlobalConsole::Instance(), &GlobalConsole::newEntry);
    GlobalConsole::writeItem("x", type, kT1);
    // A dropped line sends no signal and leaves currentText empty.
    QCOMPARE(spy.count(), kept ? 1 : 0);
    QCOMPARE(GlobalConsole::currentText().isEmpty(), !kept);
}

void tst_GlobalConsole::statuses()
{
    SignalLog log(GlobalConsole::Instance());
    GlobalConsole::setStatus("b", "1");
    GlobalConsole::setStatus("a", "2");
    GlobalConsole::setStatus("b", "3");
    // A new name sends updatedStatus before newStatusName; a name already there sends only
    // updatedStatus.
    QCOMPARE(log.events,
        QStringList({"updatedStatus(b,1)", "newStatusName(b)", "updatedStatus(a,2)",
            "newStatusName(a)", "updatedStatus(b,3)"}));
    // Names come back sorted, whatever order they were set in.
    QCOMPARE(GlobalConsole::getStatusNames(), QStringList({"a", "b"}));
    QCOMPARE(GlobalConsole::getStatus("b"), "3");
    QCOMPARE(GlobalConsole::getStatus("missing"), "");

    log.events.clear();
    // statusCleared is sent even for a name that was never set, and the empty name clears every
    // status.
    GlobalConsole::clearStatus("missing");
    GlobalConsole::clearStatus("a");
    QCOMPARE(GlobalConsole::getStatusNames(), QStringList {"b"});
    GlobalConsole::clearStatus("");
    QVERIFY(GlobalConsole::getStatusNames().isEmpty());
    QCOMPARE(
        log.events, QStringList({"statusCleared(missing)", "statusCleared(a)", "statusCleared()"}));
}

void tst_GlobalConsole::averages_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<double>>("expected");
    // The second value replaces the first. After that each value is weighted by one over the
    // number of values so far, up to the window. For the window-10 row, (1 + 2 + 3) / 3 = 2; for
    // the window-2 row, (25 + 40) / 2 = 32.5.
    QTest::newRow("window 3: second value replaces the first")
        << 3 << QList<double> {10, 20, 30} << QList<double> {10, 20, 25};
    QTest::newRow("window 0: last value")
        << 0 << QList<double> {5, 7, -9} << QList<double> {5, 7, -9};
    QTest::newRow("window 1: last value")
        << 1 << QList<double> {5, 7, -9} << QList<double> {5, 7, -9};
    QTest::newRow("window 2: exponential from the third value")
        << 2 << QList<double> {10, 20, 30, 40} << QList<double> {10, 20, 25, 32.5};
    QTest::newRow("window 10: running mean after the first")
        << 10 << QList<double> {100, 1, 2, 3, 4} << QList<double> {100, 1, 1.5, 2, 2.5};
}

void tst_GlobalConsole::averages()
{
    QFETCH(int, window);
    QFETCH(QList<double>, values);
    QFETCH(QList<double>, expected);
    SignalLog log(GlobalConsole::Instance());
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(GlobalConsole::countAverage("hr", values[i], window), expected[i]);
    QCOMPARE(GlobalConsole::getAverage("hr"), expected.last());
    QCOMPARE(GlobalConsole::getAverage("missing"), 0.0);
    // The first call sends updatedAverage before newAverageName, and later calls send only
    // updatedAverage, which makes one more event than there are values.
    QCOMPARE(log.events.mid(0, 2),
        QStringList(
            {"updatedAverage(hr," + QString::number(expected[0]) + ")", "newAverageName(hr)"}));
    QCOMPARE(log.events.size(), values.size() + 1);

    GlobalConsole::countAverage("a", 1, window);
    // Average names come back sorted.
    QCOMPARE(GlobalConsole::getAverageNames(), QStringList({"a", "hr"}));
}

void tst_GlobalConsole::fullOptimizationRecordsNothing()
{
    // The status is set before optimization is turned on, to show that clearing all statuses under
    // it does nothing.
    GlobalConsole::setStatus("kept", "1");
    SignalLog log(GlobalConsole::Instance());
    GlobalConsole::FullOptimization = true;
    GlobalConsole::writeItem("x", "T", kT1);
    // wktDebug output goes through the console too, and is dropped the same way.
    wktDebug() << "y";
    GlobalConsole::setStatus("s", "1");
    GlobalConsole::clearStatus("");
    // Under full optimization no average is kept and the call returns 0.
    QCOMPARE(GlobalConsole::countAverage("avg", 5, 3), 0.0);
    GlobalConsole::FullOptimization = false;

    QVERIFY(log.events.isEmpty());
    QVERIFY(GlobalConsole::currentText().isEmpty());
    QCOMPARE(GlobalConsole::getStatusNames(), QStringList {"kept"});
    QVERIFY(GlobalConsole::getAverageNames().isEmpty());
}

void tst_GlobalConsole::freeDataGivesEmptyConsole()
{
    GlobalConsole::setStatus("s", "1");
    GlobalConsole::countAverage("a", 1, 3);
    GlobalConsole::writeLine("x", kT1);
    GlobalConsole::disableType("BLE", true);
    GlobalConsole::freeData();
    QVERIFY(GlobalConsole::getStatusNames().isEmpty());
    QVERIFY(GlobalConsole::getAverageNames().isEmpty());
    QVERIFY(GlobalConsole::currentText().isEmpty());
    // freeData also forgets disabled types, so a BLE line is kept again.
    GlobalConsole::writeItem("y", "BLE", kT1);
    QVERIFY(!GlobalConsole::currentText().isEmpty());
}

void tst_GlobalConsole::loggingCopiesLinesToFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("console.log");
    // Each file line starts with the clock's time (kT2), then a tab, the type and a tab when there
    // is a type, and then the console line with its own time (kT1).
    WkClock::setNowSource([] { return kT2; }); // the file's own time stamp
    // Lines written before logging is enabled or after it is disabled must not reach the file.
    GlobalConsole::writeLine("before", kT1);
    GlobalConsole::enableLogging(true, path);
    GlobalConsole::writeItem("found", "BLE", kT1);
    GlobalConsole::writeLine("plain", kT1);
    GlobalConsole::enableLogging(false, path);
    GlobalConsole::writeLine("after", kT1);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
        QByteArray("14:03:08.005\tBLE\t14:03:07.250 BLE found\r\n"
                   "14:03:08.005\t14:03:07.250 plain\r\n"));
}

void tst_GlobalConsole::echoesToDebugOutput()
{
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.foundation.debug=true"));
    // The message is declared before the write, so Qt Test expects the echo and does not print it.
    QTest::ignoreMessage(QtDebugMsg, "14:03:07.250 BLE Device found");
    GlobalConsole::writeItem("Device found", "BLE", kT1);
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.foundation.debug=false"));
}

void tst_GlobalConsole::firstUseFromWorkerThreadStaysReachable()
{
    // Created by a worker thread that ends at once; queued calls must still reach the console.
    std::atomic<GlobalConsole *> created {nullptr};
    // The first call to Instance happens in a thread that ends at once; the checks below need the
    // instance to belong to the main thread.
    std::unique_ptr<QThread> worker(QThread::create([&] { created = GlobalConsole::Instance(); }));
    worker->start();
    QVERIFY(worker->wait(10000));
    // The worker is destroyed before the checks, so its thread has ended by then.
    worker.reset();
    QCOMPARE(created.load(), GlobalConsole::Instance());
    QCOMPARE(created.load()->thread(), QThread::currentThread());

    // The queued call runs only in the event loop of the instance's thread. QTRY_COMPARE keeps the
    // main loop running until the line appears.
    QMetaObject::invokeMethod(created.load(), "_writeItem", Qt::QueuedConnection,
        Q_ARG(QString, "queued"), Q_ARG(QString, "Q"), Q_ARG(QDateTime, kT1));
    QTRY_COMPARE(GlobalConsole::currentText(), QString("14:03:07.250 Q queued\r\n"));
}

void tst_GlobalConsole::concurrentWriters_data()
{
    QTest::addColumn<bool>("firstUse");
    QTest::addColumn<bool>("logging");
    QTest::newRow("first use from every thread at once") << true << false;
    QTest::newRow("existing console") << false << false;
    QTest::newRow("existing console, copied to a file") << false << true;
}

void tst_GlobalConsole::concurrentWriters()
{
    QFETCH(bool, firstUse);
    QFETCH(bool, logging);
    const int threads = 8;
    const int linesPerThread = 500;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath("console.log");

    std::atomic<int> entries {0};
    std::unique_ptr<SignalLog> keepAlive;
    if (!firstUse) {
        // A direct connection counts the signals in the writing threads themselves, without
        // waiting for the main event loop.
        connect(
            GlobalConsole::Instance(), &GlobalConsole::newEntry, this, [&] { ++entries; },
            Qt::DirectConnection);
        if (logging)
            GlobalConsole::enableLogging(true, logPath);
    }

    // The latch lets every thread go at the same moment. In the first-use row, Instance is
    // therefore first called from eight threads at once.
    std::latch go(threads);
    std::vector<GlobalConsole *> seenInstance(threads, nullptr);
    // Standard threads: their join is visible to ThreadSanitizer, QThread::wait is not, and
    // seenInstance is read here after the workers wrote it.
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            go.arrive_and_wait();
            seenInstance[t] = GlobalConsole::Instance();
            // Odd threads write with a type of their own (T1, T3, T5, T7); even threads write
            // without one.
            const QString type = t % 2 ? QStringLiteral("T%1").arg(t) : QString();
            for (int i = 0; i < linesPerThread; ++i) {
                // Every third line goes through wktDebug, which gives no type, so odd threads have
                // untyped lines too. That is the reason for the typed test in the check below.
                if (i % 3 == 0)
                    wktDebug() << QStringLiteral("w%1-%2").arg(t).arg(i);
                else
                    GlobalConsole::writeItem(QStringLiteral("w%1-%2").arg(t).arg(i), type);
                // Each thread uses an average name of its own, which gives eight names in all.
                if (i % 50 == 0)
                    GlobalConsole::countAverage(QStringLiteral("avg%1").arg(t), i, 4);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    for (GlobalConsole *seen : seenInstance)
        QCOMPARE(seen, GlobalConsole::Instance());
    if (!firstUse)
        QCOMPARE(entries.load(), threads * linesPerThread);
    QCOMPARE(GlobalConsole::getAverageNames().size(), threads);

    const QRegularExpression linePattern(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (?:(T\\d) )?w(\\d)-(\\d+)\\r$"));
    QSet<QString> seen;
    const QStringList lines = GlobalConsole::currentText().split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const auto match = linePattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int t = match.captured(2).toInt();
        const bool typed = t % 2 && match.captured(3).toInt() % 3 != 0;
        QCOMPARE(match.captured(1), typed ? QStringLiteral("T%1").arg(t) : QString());
        const QString key = match.captured(2) + '/' + match.captured(3);
        // The key of thread and line number may appear only once. Together with the count below,
        // this means every line is there exactly once.
        QVERIFY2(!seen.contains(key), qPrintable(key));
        seen.insert(key);
    }
    QCOMPARE(seen.size(), threads * linesPerThread);

    if (logging) {
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> fileLines = file.readAll().split('\n');
        // Splitting after the last "\r\n" leaves one empty piece, so the file has 4000 lines and
        // one more piece.
        QCOMPARE(fileLines.size(), threads * linesPerThread + 1); // after the last "\r\n"
        const QRegularExpression filePattern(QStringLiteral(
            "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\t(?:T\\d\\t)?\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
            "(?:T\\d )?w\\d-\\d+\\r$"));
        for (int i = 0; i + 1 < fileLines.size(); ++i)
            QVERIFY2(filePattern.match(QString::fromUtf8(fileLines[i])).hasMatch(),
                fileLines[i].constData());
    }
}

QTEST_GUILESS_MAIN(tst_GlobalConsole)
#include "tst_globalconsole.moc"
