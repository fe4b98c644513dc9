/*
 * Tests WindowsSystemInfo's equipment survey with fixed inputs instead of the machine. Benchmark
 * tables load from resources or files into maps from name to score. Raw processor and adapter
 * names are normalised and then scored against the tables. A survey built from given Sources picks
 * a name and score for the processor and the best-scoring adapter, and posts its statuses to the
 * global console. A last test surveys the real machine and only checks that the values are in
 * range.
 */
#include "app/equipment/windowssysteminfo.h"
#include "foundation/globalconsole.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The equipment survey over the shipped benchmark tables and given processor and adapter names.
class tst_WindowsSystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void shippedTablesHoldTheSampleRows();
    void names_data();
    void names();
    void score_data();
    void score();
    void survey_data();
    void survey();
    void consoleStatusesOfTheAdapters();
    void linesWithThreeFieldsAreIgnored();
    void thisMachineIsSurveyedWithoutFailing();
};

void tst_WindowsSystemInfo::shippedTablesHoldTheSampleRows()
{
    // Each table maps a normalised name to its score.
    const auto cpu = WindowsSystemInfo::loadBenchmarkTable(":/benchmarks/cpu.txt");
    const auto gpu = WindowsSystemInfo::loadBenchmarkTable(":/benchmarks/gpu.txt");
    QCOMPARE(cpu.value("Intel Core i5-8250U"), 5954);
    QCOMPARE(cpu.value("Intel Celeron N4000"), 1413);
    QCOMPARE(cpu.value("AMD Ryzen 5 3600"), 17858);
    QCOMPARE(gpu.value("GeForce GTX 1050 Ti"), 6327);
    QCOMPARE(gpu.value("Intel UHD 620"), 1044);
    QCOMPARE(gpu.value("Intel HD 620"), 919);
    QCOMPARE(gpu.value("Radeon RX 580"), 8865);
    // The readme has to ship with the tables.
    QVERIFY(QFile::exists(":/benchmarks/howto-readme.txt"));
}

void tst_WindowsSystemInfo::names_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("cpu");
    QTest::addColumn<QString>("normalised");
    // "(R)", "(TM)" and the " CPU @ 1.60GHz" tail are dropped.
    QTest::newRow("intel brand") << "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz" << true
                                 << "Intel Core i5-8250U";
    QTest::newRow("amd brand with padding") << QString("AMD Ryzen 5 3600 6-Core Processor")
            + QChar(0) + QChar(0) << true << "AMD Ryzen 5 3600 6-Core Processor";
    // "(R)" and " Graphics" go, which gives the key used in the gpu table.
    QTest::newRow("intel adapter") << "Intel(R) UHD Graphics 620" << false << "Intel UHD 620";
    QTest::newRow("nvidia adapter")
        << "NVIDIA GeForce GTX 1050 Ti" << false << "GeForce GTX 1050 Ti";
}

void tst_WindowsSystemInfo::names()
{
    QFETCH(QString, raw);
    QFETCH(bool, cpu);
    QFETCH(QString, normalised);
    QCOMPARE(
        cpu ? WindowsSystemInfo::normalizeCpuName(raw) : WindowsSystemInfo::normalizeGpuName(raw),
        normalised);
}

void tst_WindowsSystemInfo::score_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("score");
    QTest::newRow("equal") << "AMD Ryzen 7 5800" << 100;
    // Matched without regard to case: the key "AMD Ryzen 7 5800H" contains the lower-case name,
    // giving 200.
    QTest::newRow("key contains the name") << "ryzen 7 5800h" << 200;
    QTest::newRow("name contains the key, shorter key first")
        << "AMD Ryzen 7 5800H with Radeon" << 100;
    QTest::newRow("unknown") << "Pentium 4" << -1;
    // An empty name scores nothing, although every key contains it.
    QTest::newRow("empty scores nothing") << "" << -1;
}

void tst_WindowsSystemInfo::score()
{
    QFETCH(QString, name);
    QFETCH(int, score);
    // One key is a prefix of the other, so containment is tested in both directions.
    const QMap<QString, int> table {{"AMD Ryzen 7 5800", 100}, {"AMD Ryzen 7 5800H", 200}};
    QCOMPARE(WindowsSystemInfo::findBenchmarkScore(name, table), score);
}

void tst_WindowsSystemInfo::survey_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QStringList>("adapters");
    QTest::addColumn<int>("cpuMark");
    QTest::addColumn<QString>("cpuName");
    QTest::addColumn<int>("gpuMark");
    QTest::addColumn<QString>("gpuName");
    QTest::newRow("intel laptop with nvidia")
        << "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"
        << QStringList {"Intel(R) UHD Graphics 620", "NVIDIA GeForce GTX 1050 Ti"} << 5954
        << "Intel Core i5-8250U" << 6327 << "NVIDIA GeForce GTX 1050 Ti";
    QTest::newRow("amd without @, through the name it contains")
        << "AMD Ryzen 5 3600 6-Core Processor" << QStringList {"Radeon RX 580"} << 17858
        << "AMD Ryzen 5 3600 6-Core Processor" << 8865 << "Radeon RX 580";
    QTest::newRow("same score: the first stays")
        << "" << QStringList {"Intel UHD 620", "Intel(R) UHD Graphics 620"} << -1 << "" << 1044
        << "Intel UHD 620";
    QTest::newRow("nothing known")
        << "Unknown CPU" << QStringList {"Foo", "Bar"} << -1 << "" << -1 << "Foo\r\nBar";
    QTest::newRow("no adapters, no brand") << "" << QStringList {} << -1 << "" << -1 << "";
}

void tst_WindowsSystemInfo::survey()
{
    QFETCH(QString, brand);
    QFETCH(QStringList, adapters);
    WindowsSystemInfo::Sources sources;
    // Only the given brand and adapters are used, not the machine.
    sources.useMachine = false;
    sources.cpuBrand = brand;
    for (const QString &adapter : adapters)
        sources.adapters.append({adapter});
    const WindowsSystemInfo info(sources);
    QTEST(info.cpuMark, "cpuMark");
    QTEST(info.cpuName, "cpuName");
    QTEST(info.gpuMark, "gpuMark");
    QTEST(info.gpuName, "gpuName");
}

void tst_WindowsSystemInfo::consoleStatusesOfTheAdapters()
{
    // The adapters' memory statuses were missing: only the descriptions were posted.
    GlobalConsole::freeData();
    WindowsSystemInfo::Sources sources;
    sources.useMachine = false;
    sources.cpuBrand = "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz";
    // 128 MiB dedicated and 8191 MiB shared; the second adapter's extra 12345 bytes do not show in
    // "4096Mb".
    sources.adapters = {{"Intel(R) UHD Graphics 620", 128ll << 20, 8191ll << 20},
        {"NVIDIA GeForce GTX 1050 Ti", (4096ll << 20) + 12345, 0}};
    const WindowsSystemInfo info(sources);
    // The first adapter posts under "GPU" and the second under "GPU2", while GPUMark is the best
    // adapter's score.
    const QMap<QString, QString> expected {{"CPU", "Intel Core i5-8250U"}, {"CPUMark", "5954"},
        {"GPU", "Intel(R) UHD Graphics 620"}, {"GPU Dedicated", "128Mb"}, {"GPU Shared", "8191Mb"},
        {"GPU2", "NVIDIA GeForce GTX 1050 Ti"}, {"GPU2 Dedicated", "4096Mb"},
        {"GPU2 Shared", "0Mb"}, {"GPUMark", "6327"}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(GlobalConsole::getStatus(it.key()), it.value());
    QStringList names = GlobalConsole::getStatusNames();
    names.sort();
    // Sorted names against the map's sorted keys: no other status may be posted.
    QCOMPARE(names, QStringList(expected.keys()));
    GlobalConsole::freeData();
}

void tst_WindowsSystemInfo::linesWithThreeFieldsAreIgnored()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("t.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // "B" has three fields and is skipped, "C" has no number and scores 0, and the later "A"
    // replaces the first.
    file.write("A\t1\r\nB\t2\t3\r\nC\tx\r\nA\t4\r\n");
    file.close();
    const auto table = WindowsSystemInfo::loadBenchmarkTable(file.fileName());
    QCOMPARE(table, (QMap<QString, int> {{"A", 4}, {"C", 0}}));
}

void tst_WindowsSystemInfo::thisMachineIsSurveyedWithoutFailing()
{
    WindowsSystemInfo::Sources sources; // this machine's /proc/cpuinfo and /sys/class/drm
    // Default Sources survey the machine running the test.
    const WindowsSystemInfo info(sources);
    // Any result is accepted as long as it is -1 (unknown) or a positive score.
    QVERIFY(info.cpuMark == -1 || info.cpuMark > 0);
    QVERIFY(info.gpuMark == -1 || info.gpuMark > 0);
    QVERIFY(!WindowsSystemInfo::cpuBrandString().contains(QChar(0)));
    for (const WindowsSystemInfo::GraphicsAdapter &adapter : WindowsSystemInfo::graphicsAdapters())
        QVERIFY(adapter.dedicatedBytes >= 0 && adapter.sharedBytes >= 0);
}

QTEST_GUILESS_MAIN(tst_WindowsSystemInfo)
#include "tst_windowssysteminfo.moc"
