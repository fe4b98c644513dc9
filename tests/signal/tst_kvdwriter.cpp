/*
 * Checks KVDWriter, which writes a header line and then one line per row of named values, with
 * every cell terminated by ";". start fixes the columns from the channel names, the algorithm
 * names and whether quality columns are wanted. setValue fills cells of a row by column name,
 * writeLastLine writes the row and drops it from memory, and stopWriting closes the file. Each
 * test reads the file back through fileLines and compares whole lines or single cells.
 */
#include "signal/kvdwriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestKVDWriter : public QObject
{
    Q_OBJECT

private slots:
    void columns_data();
    void columns();
    void rowsAreWrittenAsTheyCome();
    void noChannelsCreatesNothing();
    void unwritablePathKeepsTableOnly();

private:
    static QList<QByteArray> fileLines(const QString &path);
    // One temporary folder serves all test functions and is removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
};

QList<QByteArray> TestKVDWriter::fileLines(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty list, which no comparison below expects, so a
    // missing file fails the test.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    // The file ends in a newline, so split leaves an empty last element. Dropping it makes a
    // header-only file count as one line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void TestKVDWriter::columns_data()
{
    QTest::addColumn<QList<QString>>("channels");
    QTest::addColumn<QList<QString>>("algorithms");
    QTest::addColumn<bool>("withQuality");
    QTest::addColumn<QByteArray>("header");

    // Header order is timestamp, six columns per channel, the seven fixed index columns, one
    // column per algorithm, then Q_ per channel when quality is on.
    QTest::newRow("O1, O2, algorithm X, quality")
        << QList<QString> {QStringLiteral("O1"), QStringLiteral("O2")}
        << QList<QString> {QStringLiteral("X")} << true
        << QByteArray("timestamp;alpha_O1;beta_O1;gamma_O1;delta_O1;theta_O1;spectrum_power_O1;"
                      "alpha_O2;beta_O2;gamma_O2;delta_O2;theta_O2;spectrum_power_O2;"
                      "meditation;meditation_thr_min;meditation_thr_max;concentration;"
                      "concentration_thr_min;concentration_thr_max;spectrum_power;X;Q_O1;Q_O2;");
    // Channel names go into the column names unchanged, blanks included.
    QTest::newRow("blank in a name, no quality")
        << QList<QString> {QStringLiteral("Fp 1")} << QList<QString> {} << false
        << QByteArray("timestamp;alpha_Fp 1;beta_Fp 1;gamma_Fp 1;delta_Fp 1;theta_Fp 1;"
                      "spectrum_power_Fp 1;meditation;meditation_thr_min;meditation_thr_max;"
                      "concentration;concentration_thr_min;concentration_thr_max;"
                      "spectrum_power;");
}

void TestKVDWriter::columns()
{
    QFETCH(QList<QString>, channels);
    QFETCH(QList<QString>, algorithms);
    QFETCH(bool, withQuality);
    QFETCH(QByteArray, header);
    const QString path = m_dir.filePath(QStringLiteral("columns.kvd"));
    KVDWriter writer;
    writer.start(path, channels, algorithms, withQuality);
    QCOMPARE(writer.path(), path);
    // With no rows written, the file holds only the header.
    QVERIFY(writer.stopWriting());
    QCOMPARE(fileLines(path), QList<QByteArray> {header});
}

void TestKVDWriter::rowsAreWrittenAsTheyCome()
{
    // The subfolder does not exist yet, so start must create it for the line count below to hold.
    const QString path = m_dir.filePath(QStringLiteral("folder/rows.kvd"));
    KVDWriter writer;
    const QList<QString> channels {
        QStringLiteral("C3"), QStringLiteral("C4"), QStringLiteral("Cz")};
    writer.start(path, channels, {QStringLiteral("A1"), QStringLiteral("A2")}, true);
    QCOMPARE(writer.count(), 0);

    // Step 1: everything set but the meditation index, which has no sample yet.
    int row = writer.count();
    writer.setValue(row, QStringLiteral("timestamp"), qint64(1709622489045));
    writer.setValue(row, QStringLiteral("alpha_C3"), 12.5f);
    writer.setValue(row, QStringLiteral("theta_Cz"), 30.0);
    writer.setValue(row, QStringLiteral("concentration"), 64.0);
    writer.setValue(row, QStringLiteral("A2"), -1.005);
    writer.setValue(row, QStringLiteral("Q_C4"), 87);
    // An unknown column name is ignored without a message.
    writer.setValue(row, QStringLiteral("no such column"), 1);
    QVERIFY(writer.writeLastLine());
    // A written row is not kept: an hour-long recording must not grow in memory.
    QCOMPARE(writer.count(), 0);
    writer.setValue(writer.count(), QStringLiteral("timestamp"), qint64(1709622489145));
    QVERIFY(writer.writeLastLine());
    // Each row reaches the file as soon as it is written, so count stays 0 through a thousand
    // rows.
    for (int step = 0; step < 1000; ++step) {
        writer.setValue(writer.count(), QStringLiteral("timestamp"), qint64(step));
        QVERIFY(writer.writeLastLine());
        QCOMPARE(writer.count(), 0);
    }
    QVERIFY(writer.stopWriting());

    const QList<QByteArray> lines = fileLines(path);
    // The count is the header, the two rows above and the 1000 rows of the loop.
    QCOMPARE(lines.size(), 3 + 1000);
    // The last loop step wrote timestamp 999, and unset value cells show as 0.00.
    QVERIFY(lines.last().startsWith("999;0.00;"));
    const QList<QByteArray> header = lines.at(0).split(';');
    // 1 timestamp + 3 channels * 6 + 7 fixed + 2 algorithms + 3 quality gives 31 names. The
    // trailing ";" makes split return 32 parts.
    QCOMPARE(header.size(), 1 + 18 + 7 + 2 + 3 + 1); // 31 columns, each followed by ";"
    const QList<QByteArray> cells = lines.at(1).split(';');
    QCOMPARE(cells.size(), 32);
    auto cell = [&](const char *name) { return cells.at(header.indexOf(name)); };
    QCOMPARE(cell("timestamp"), QByteArray("1709622489045"));
    // Floating values are written with two decimals, so -1.005 shows as -1.00 below. Timestamps
    // and quality values are written as integers.
    QCOMPARE(cell("alpha_C3"), QByteArray("12.50"));
    QCOMPARE(cell("theta_Cz"), QByteArray("30.00"));
    QCOMPARE(cell("meditation"), QByteArray("0.00"));
    QCOMPARE(cell("meditation_thr_max"), QByteArray("0.00"));
    QCOMPARE(cell("concentration"), QByteArray("64.00"));
    QCOMPARE(cell("A2"), QByteArray("-1.00"));
    // An unset quality cell is 0, without decimals.
    QCOMPARE(cell("Q_C3"), QByteArray("0"));
    QCOMPARE(cell("Q_C4"), QByteArray("87"));
    QCOMPARE(cells.last(), QByteArray());
    QVERIFY(lines.at(2).startsWith("1709622489145;0.00;"));
    // The row ends with the two algorithm cells and the three quality cells, all unset.
    QVERIFY(lines.at(2).endsWith(";0.00;0.00;0;0;0;"));
}

void TestKVDWriter::noChannelsCreatesNothing()
{
    const QString path = m_dir.filePath(QStringLiteral("none.kvd"));
    KVDWriter writer;
    // The test fails unless exactly this debug message is emitted.
    QTest::ignoreMessage(QtDebugMsg, "No channels provided");
    writer.start(path, {}, {QStringLiteral("X")}, true);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(writer.count(), 0);
    // Without channels, setValue does not create a row, and both writing and closing report
    // failure.
    writer.setValue(0, QStringLiteral("timestamp"), 1);
    QCOMPARE(writer.count(), 0);
    QVERIFY(!writer.writeLastLine());
    QVERIFY(!writer.stopWriting());
}

void TestKVDWriter::unwritablePathKeepsTableOnly()
{
    KVDWriter writer;
    // Opening a folder as a file fails, but rows are still held in memory: the row 0 cell makes
    // count 1, while writing and closing report failure.
    writer.start(m_dir.path(), {QStringLiteral("O1")}, {}, false); // a folder, not a file
    writer.setValue(0, QStringLiteral("timestamp"), 5);
    QCOMPARE(writer.count(), 1);
    QVERIFY(!writer.writeLastLine());
    QVERIFY(!writer.stopWriting());
}

QTEST_GUILESS_MAIN(TestKVDWriter)
#include "tst_kvdwriter.moc"
