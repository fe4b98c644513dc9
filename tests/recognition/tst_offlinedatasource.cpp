/*
 * Checks that OfflineDataSource loads recorded training files and replays them as labelled stacks
 * of samples. setTrainingFiles has to succeed before anything can be sent, and each stack carries
 * the integer number taken from its file's name. Stacks come from direct Send calls or from a
 * timer started by startSending, and endOfData is emitted once the samples run out. State files
 * are written into a temporary folder by the writeState helper through StateFiles.
 */
#include "recognition/offlinedatasource.h"

#include "statefiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class tst_OfflineDataSource : public QObject
{
    Q_OBJECT

private slots:
    void twoFilesReplayAsLabelledStacks();
    void realTimeSendsEveryStackInterval();
    void textFilesGiveOneChannelPerLine();
    void trainingFilesNeedIntegerNamesAndUse_data();
    void trainingFilesNeedIntegerNamesAndUse();
    void timerReplaysUntilEndOfData();

private:
    // Writes a two-channel state file of the given number of records; it returns an empty path
    // when the write fails.
    QString writeState(const QString &name, int records = 10)
    {
        StateFiles::Spec spec;
        spec.channels = 2;
        spec.records = records;
        const QString path = m_dir.filePath(name);
        return StateFiles::write(path, spec) ? path : QString();
    }

    QTemporaryDir m_dir;
};

void tst_OfflineDataSource::twoFilesReplayAsLabelledStacks()
{
    // 1.edf and 2.edf of 10 s at 125 Hz: 2500 samples, stacks of 12 starting at trunc(12.5 i).
    OfflineDataSource source(125, 0.1, OfflineDataSource::EdfFiles);
    // Both files load, and their samples are laid one after the other: 1250 from file 1, then 1250
    // from file 2.
    QVERIFY(source.setTrainingFiles({writeState("1.edf"), writeState("2.edf")}, 2, 4));
    QCOMPARE(source.channelCount(), 2);
    QCOMPARE(source.samplesPerFile(), QList<int>({1250, 1250}));

    QList<int> labels;
    QList<qsizetype> sizes;
    int ends = 0;
    connect(&source, &DataSource::receivedNewStack, this,
        [&](const QList<QList<double>> &stack, int label) {
            labels.append(label);
            sizes.append(stack.first().size());
            QCOMPARE(stack.size(), 2);
        });
    connect(&source, &DataSource::endOfData, this, [&ends] { ++ends; });
    // At most 300 sends, stopping at the first endOfData, so a source that never ends cannot hang
    // the test.
    for (int i = 0; i < 300 && ends == 0; ++i)
        source.Send();

    // The last stack sent starts at 2487 and ends at 2499, below 2500.
    QCOMPARE(labels.size(), 200);
    // Stack 200 would start at trunc(12.5 × 200) = 2500, past the data, so the send after stack
    // 199 ends the data exactly once.
    QCOMPARE(ends, 1);
    QVERIFY(std::all_of(sizes.cbegin(), sizes.cend(), [](qsizetype n) { return n == 12; }));
    // Stack i holds samples up to trunc(12.5 i) + 11; the first reaching sample 1250 is 2's.
    const int firstOfTwo = int(labels.indexOf(2));
    // Stack 99 spans 1237 to 1248, all file 1; stack 100 starts at 1250, the first sample of file
    // 2.
    QCOMPARE(firstOfTwo, 100);
    QCOMPARE(labels.count(1), 100);
    QCOMPARE(labels.last(), 2);
}

void tst_OfflineDataSource::realTimeSendsEveryStackInterval()
{
    OfflineDataSource source(125, 0.1, OfflineDataSource::EdfFiles);
    source.startSending(true);
    // startSending does nothing until training files are loaded.
    QVERIFY(!source.isSending()); // nothing loaded: nothing starts
    QVERIFY(source.setTrainingFiles({writeState("1.edf")}, 1, 4));
    source.startSending(true);
    // In real time the timer fires once per 0.1 s stack interval, i.e. 100 ms; otherwise it fires
    // every 1 ms.
    QCOMPARE(source.timerInterval(), 100);
    source.startSending(false);
    QCOMPARE(source.timerInterval(), 1);
}

void tst_OfflineDataSource::textFilesGiveOneChannelPerLine()
{
    const QString path = m_dir.filePath("3.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Single spaces, double spaces, tabs and double tabs all separate values, so each line gives
    // one channel of three samples.
    file.write("1 2  3\n4\t5\t\t6\n");
    file.close();
    OfflineDataSource source(125, 0.1, OfflineDataSource::TextFiles);
    QVERIFY(source.setTrainingFiles({path}, 1, 4));
    QCOMPARE(source.channelCount(), 2);
    QCOMPARE(source.data().at(0), QList<double>({1, 2, 3}));
    QCOMPARE(source.data().at(1), QList<double>({4, 5, 6}));
    QCOMPARE(source.samplesPerFile(), QList<int>({3}));
}

void tst_OfflineDataSource::trainingFilesNeedIntegerNamesAndUse_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("use");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("files");
    // A name that is not an integer is left out, while the other file loads.
    QTest::newRow("x.edf skipped") << QStringList {"1.edf", "x.edf"} << 2 << true << 1;
    QTest::newRow("03.edf is 3") << QStringList {"03.edf"} << 2 << true << 1;
    // A use of 0 keeps the file in files() but setTrainingFiles still returns false.
    QTest::newRow("use 0 loads, fails") << QStringList {"1.edf"} << 0 << false << 1;
    QTest::newRow("no integer name") << QStringList {"rest.edf"} << 2 << false << 0;
    QTest::newRow("unreadable") << QStringList {"4.edf"} << 2 << false << 0;
}

void tst_OfflineDataSource::trainingFilesNeedIntegerNamesAndUse()
{
    QFETCH(QStringList, names);
    QFETCH(int, use);
    QFETCH(bool, loaded);
    QFETCH(int, files);
    QStringList paths;
    for (const QString &name : names) {
        // 4.edf is written as junk rather than as a state file, so reading it fails.
        if (name == QLatin1String("4.edf")) {
            QFile junk(m_dir.filePath(name));
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write("not an EDF file");
            paths.append(junk.fileName());
        } else {
            paths.append(writeState(name));
        }
    }
    OfflineDataSource source(125, 0.1, OfflineDataSource::EdfFiles);
    QCOMPARE(source.setTrainingFiles(paths, use, 4), loaded);
    QCOMPARE(source.files().size(), files);
}

void tst_OfflineDataSource::timerReplaysUntilEndOfData()
{
    OfflineDataSource source(125, 0.1, OfflineDataSource::EdfFiles);
    // Two records give 250 samples, labelled 2 by the file name.
    QVERIFY(source.setTrainingFiles({writeState("2.edf", 2)}, 1, 4));
    QSignalSpy stacks(&source, &DataSource::receivedNewStack);
    QSignalSpy ends(&source, &DataSource::endOfData);
    source.startSending(false);
    // The timer needs the event loop, which QTRY_COMPARE runs while it waits.
    QTRY_COMPARE(ends.size(), 1);
    // 250 samples: stacks end at 12, 24, ..., the last below 250 starts at 237.
    QCOMPARE(stacks.size(), 20);
    QCOMPARE(stacks.last().at(1).toInt(), 2);
    // Sending stops on its own once the data has ended.
    QVERIFY(!source.isSending());
}

QTEST_GUILESS_MAIN(tst_OfflineDataSource)
#include "tst_offlinedatasource.moc"
