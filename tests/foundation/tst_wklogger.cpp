/*
 * Checks WkLogger's line format and how it picks the file, with WkClock pinned to a fixed time and
 * files kept in a new temporary folder for each test. Each line is the time with milliseconds, the
 * type and a tab when the type is not empty, then the message and CRLF, in UTF-8, appended to the
 * file. LogToFile() writes to the path it is given, LogTo() builds a daily name from a base, Log()
 * uses the static logger path, and an object writes to its own path. cleanup() resets the clock
 * source and the logger path, since both are process-wide. The last test appends from eight
 * threads at once and checks that every line arrives whole and exactly once.
 */
#include "foundation/wkclock.h"
#include "foundation/wklogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The milliseconds, 250, show in every expected line as "14:03:07.250", and the date gives the
// "2024.03.31" file names.
const QDateTime kStamp(QDate(2024, 3, 31), QTime(14, 3, 7, 250));

// Gives an empty array for a file that is missing, so a comparison fails on content rather than on
// an open error.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lambda holds its own copy of the time, so the caller's value need not outlive the call.
void pinClock(const QDateTime &time)
{
    WkClock::setNowSource([time] { return time; });
}

} // namespace

class tst_WkLogger : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fileLine_data();
    void fileLine();
    void eachCallReachesItsOwnFile();
    void dailyFileChangesAtMidnight_data();
    void dailyFileChangesAtMidnight();
    void logUsesLoggerPath_data();
    void logUsesLoggerPath();
    void objectsWriteTheirOwnFile();
    void unwritableFileLosesLineQuietly();
    void concurrentAppendsGiveWholeLines();

private:
    // Held by pointer so init() makes a new folder and cleanup() deletes it with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_WkLogger::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_WkLogger::cleanup()
{
    WkClock::resetNowSource();
    // The logger path is static; an empty value here keeps one test's path from reaching the next.
    WkLogger::setLoggerPath(QString());
    m_dir.reset();
}

void tst_WkLogger::fileLine_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("expected");
    // With a type the line has two tabs; with an empty type the type and its tab are left out, and
    // an empty message still leaves the time, a tab and CRLF.
    QTest::newRow("with type") << "REC"
                               << "Started" << QByteArray("14:03:07.250\tREC\tStarted\r\n");
    QTest::newRow("empty type") << ""
                                << "Started" << QByteArray("14:03:07.250\tStarted\r\n");
    QTest::newRow("non-Latin letters in UTF-8")
        << "Запись"
        << "Начало ✓"
        << QByteArray("14:03:07.250\t\xd0\x97\xd0\xb0\xd0\xbf\xd0\xb8\xd1\x81\xd1\x8c\t"
                      "\xd0\x9d\xd0\xb0\xd1\x87\xd0\xb0\xd0\xbb\xd0\xbe \xe2\x9c\x93\r\n");
    QTest::newRow("empty message") << ""
                                   << "" << QByteArray("14:03:07.250\t\r\n");
}

void tst_WkLogger::fileLine()
{
    QFETCH(QString, type);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);
    pinClock(kStamp);
    const QString path = m_dir->filePath("line.log");
    WkLogger::LogToFile(type, message, path);
    QCOMPARE(readAll(path), expected);
    // The second call adds a second copy of the line instead of rewriting the file.
    WkLogger::LogToFile(type, message, path); // appended, not replaced
    QCOMPARE(readAll(path), expected + expected);
}

void tst_WkLogger::eachCallReachesItsOwnFile()
{
    // The first path ever given used to be kept process-wide: every later append went to that
    // file, whatever path it named, so daily files and per-object files stayed empty.
    pinClock(kStamp);
    const QString first = m_dir->filePath("first.log");
    const QString second = m_dir->filePath("second.log");
    // The two-argument form takes the message and the path, and writes no type.
    WkLogger::LogToFile("one", first);
    WkLogger::LogToFile("two", second);
    WkLogger::LogToFile("three", first);
    QCOMPARE(readAll(first), QByteArray("14:03:07.250\tone\r\n14:03:07.250\tthree\r\n"));
    QCOMPARE(readAll(second), QByteArray("14:03:07.250\ttwo\r\n"));
}

void tst_WkLogger::dailyFileChangesAtMidnight_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("fileName");
    // The file name is the base plus the clock's date as yyyy.MM.dd plus ".log": 23:59:59.999
    // still belongs to 31 March, 00:00 already to 1 April.
    QTest::newRow("last millisecond of the day")
        << QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59, 999)) << "app_2024.03.31.log";
    QTest::newRow("midnight") << QDateTime(QDate(2024, 4, 1), QTime(0, 0)) << "app_2024.04.01.log";
    QTest::newRow("new year") << QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 1))
                              << "app_2025.01.01.log";
}

void tst_WkLogger::dailyFileChangesAtMidnight()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, fileName);
    pinClock(now);
    const QString base = m_dir->filePath("app_");
    WkLogger::LogTo("REC", "tick", base);
    // Only one file appears in the folder, so the base is not also written as a file of its own.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList {fileName});
    QVERIFY(readAll(m_dir->filePath(fileName)).endsWith("\tREC\ttick\r\n"));
}

void tst_WkLogger::logUsesLoggerPath_data()
{
    QTest::addColumn<QString>("loggerPath"); // relative to the temporary folder
    QTest::addColumn<QString>("fileName");
    // An empty logger path gives a name made of the date alone, in the current folder, so the test
    // switches the current folder to the temporary one.
    QTest::newRow("empty base: date only, current folder") << ""
                                                           << "2024.03.31.log";
    QTest::newRow("base with its own separator") << "log-"
                                                 << "log-2024.03.31.log";
}

void tst_WkLogger::logUsesLoggerPath()
{
    QFETCH(QString, loggerPath);
    QFETCH(QString, fileName);
    pinClock(kStamp);
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    WkLogger::setLoggerPath(loggerPath);
    WkLogger::Log("message alone");
    WkLogger::Log("T", "typed");
    // The current folder is process-wide, so it is set back before the file is checked.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(readAll(m_dir->filePath(fileName)),
        QByteArray("14:03:07.250\tmessage alone\r\n14:03:07.250\tT\ttyped\r\n"));
}

void tst_WkLogger::objectsWriteTheirOwnFile()
{
    pinClock(kStamp);
    WkLogger first(m_dir->filePath("a.log"));
    WkLogger second(m_dir->filePath("b.log"));
    // The object's log() takes the message first and the type second: "X" here is the type.
    first.log("alpha", "X");
    second.log("beta");
    QCOMPARE(readAll(first.path()), QByteArray("14:03:07.250\tX\talpha\r\n"));
    QCOMPARE(readAll(second.path()), QByteArray("14:03:07.250\tbeta\r\n"));

    QCoreApplication::setApplicationName("orvexlogtest");
    WkLogger standard;
    // A default-built logger names its file in the documents folder from the application name and
    // the clock's date and time with milliseconds, as in "_2024.03.31-14.03.07.250.log" from
    // kStamp.
    QCOMPARE(standard.path(),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
            + "/orvexlogtest_2024.03.31-14.03.07.250.log");
}

void tst_WkLogger::unwritableFileLosesLineQuietly()
{
    const QString folder = m_dir->filePath("missing");
    const QString path = folder + "/x.log";
    // The folder does not exist, so opening fails; the call returns without error and creates
    // nothing, and an empty path is just as quiet.
    WkLogger::LogToFile("lost", path);
    WkLogger::LogToFile("lost", QString());
    QVERIFY(!QFile::exists(path));
    // No failure is remembered: once the folder exists, the next call to the same path writes.
    QVERIFY(QDir().mkpath(folder)); // the next call tries again
    WkLogger::LogToFile("kept", path);
    QVERIFY(readAll(path).endsWith("\tkept\r\n"));
}

void tst_WkLogger::concurrentAppendsGiveWholeLines()
{
    // Eight threads writing 400 lines each give 3200 keys, all of which must be found.
    const int threads = 8;
    const int linesPerThread = 400;
    const QString shared = m_dir->filePath("shared.log");
    const QString own = m_dir->filePath("own.log");
    // A long message makes torn or interleaved writes show.
    const QString padding(200, QLatin1Char('x'));
    // Every thread waits at the latch, so all of them begin appending together.
    std::latch go(threads);
    // Standard threads, whose join ThreadSanitizer sees (QThread::wait it does not).
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            go.arrive_and_wait();
            for (int i = 0; i < linesPerThread; ++i) {
                // Odd threads alternate files, so appends to two paths interleave.
                const QString path = (t % 2 && i % 2) ? own : shared;
                WkLogger::LogToFile(QStringLiteral("T%1").arg(t),
                    QStringLiteral("%1 %2").arg(i).arg(padding), path);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    // A line matches only whole: time, the thread number after "T", the line number and exactly
    // 200 x characters.
    const QRegularExpression linePattern(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\tT(\\d)\\t(\\d+) x{200}$"));
    QSet<QString> seen;
    for (const QString &path : {shared, own}) {
        const QByteArray content = readAll(path);
        QVERIFY(content.endsWith("\r\n"));
        // Splitting on LF and then requiring CR at the end of each piece shows a CRLF that was
        // broken or split.
        QList<QByteArray> lines = content.split('\n');
        lines.removeLast(); // empty, after the last "\r\n"
        for (const QByteArray &raw : lines) {
            QVERIFY2(raw.endsWith('\r'), raw.constData());
            const QString line = QString::fromUtf8(raw.chopped(1));
            const auto match = linePattern.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // A thread/line key seen twice fails at once, and the final count catches lines that
            // never arrived.
            const QString key = match.captured(1) + '/' + match.captured(2);
            QVERIFY2(!seen.contains(key), qPrintable(key));
            seen.insert(key);
        }
    }
    QCOMPARE(seen.size(), threads * linesPerThread);
}

QTEST_GUILESS_MAIN(tst_WkLogger)
#include "tst_wklogger.moc"
