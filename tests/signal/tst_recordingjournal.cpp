// The journal of a recording's accepted annotations, as the start-up repair reads it back from
// the recording's mark: every line the program writes comes back as it was taken, and a line of
// another form (a hand-edited mark, one that a kill or a power cut broke off) is left out alone,
// never the lines around it.

#include "signal/recordingjournal.h"

#include <QTest>

using Entries = QList<RecordingJournal::Entry>;

namespace {

QByteArray describe(const Entries &entries)
{
    QByteArray text;
    for (const RecordingJournal::Entry &entry : entries)
        text += QByteArray::number(entry.onsetMs) + ' ' + QByteArray::number(entry.durationMs) + ' '
            + entry.text.toPercentEncoding() + '\n';
    return text;
}

} // namespace

class TestRecordingJournal : public QObject
{
    Q_OBJECT

private slots:
    void writtenLinesComeBack_data();
    void writtenLinesComeBack();
    void malformedLineIsLeftOutAlone_data();
    void malformedLineIsLeftOutAlone();
    void bodyWithoutJournal();
};

void TestRecordingJournal::writtenLinesComeBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("kept"); // as the EDF file keeps it
    QTest::newRow("plain") << QStringLiteral("blink") << QByteArray("blink");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("blanks and separators")
        << QStringLiteral(" a b\t%20 ") << QByteArray(" a b.%20 ");
    QTest::newRow("line breaks") << QStringLiteral("x\r\ny\n") << QByteArray("x..y.");
    QTest::newRow("Cyrillic") << QStringLiteral("Моргание") << QStringLiteral("Моргание").toUtf8();
    // Cut at 40 bytes, never inside a character.
    QTest::newRow("longer than the file keeps")
        << QString(30, QChar(0x0416)) << QString(20, QChar(0x0416)).toUtf8();
}

void TestRecordingJournal::writtenLinesComeBack()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, kept);
    const QByteArray body = RecordingJournal::head() + RecordingJournal::line(0, 0, "first")
        + RecordingJournal::line(2147483647, 5, text) + RecordingJournal::line(7, 0, "last");
    const auto entries = RecordingJournal::entries(body);
    QVERIFY(entries);
    QCOMPARE(entries->size(), 3);
    QCOMPARE(entries->at(1).onsetMs, 2147483647);
    QCOMPARE(entries->at(1).durationMs, 5);
    QCOMPARE(entries->at(1).text, kept);
    QCOMPARE(entries->at(2).text, QByteArray("last"));
}

void TestRecordingJournal::malformedLineIsLeftOutAlone_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("onset past the writer's range") << QByteArray("2147483648 0 x\n");
    QTest::newRow("huge onset") << QByteArray("99999999999999999999 0 x\n");
    QTest::newRow("negative onset") << QByteArray("-5 0 x\n");
    QTest::newRow("negative duration") << QByteArray("5 -1 x\n");
    QTest::newRow("a field missing") << QByteArray("5 x\n");
    QTest::newRow("a field too many") << QByteArray("5 0 x y\n");
    QTest::newRow("text not percent-encoded") << QByteArray("5 0 a/b\n");
    QTest::newRow("a cut-off escape") << QByteArray("5 0 ab%4\n");
    QTest::newRow("a NUL") << QByteArray("5 0 a\0b\n", 8);
    QTest::newRow("zeros of a power cut") << QByteArray(16, '\0') + '\n';
    QTest::newRow("incomplete UTF-8") << QByteArray("100 0 P12%E2%82\n");
    QTest::newRow("a lone continuation byte") << QByteArray("100 0 %80\n");
    QTest::newRow("an overlong form") << QByteArray("100 0 %C0%AF\n");
    QTest::newRow("a surrogate") << QByteArray("100 0 %ED%A0%80\n");
    QTest::newRow("a control character") << QByteArray("100 0 a%0Ab\n");
    QTest::newRow("longer than the file keeps")
        << QByteArray("100 0 ") + QByteArray(41, 'a') + '\n';
}

// A hand-edited journal line with an incomplete UTF-8 sequence was written into the EDF file,
// and MNE then refused the whole recording.
void TestRecordingJournal::malformedLineIsLeftOutAlone()
{
    QFETCH(QByteArray, line);
    const QByteArray body = RecordingJournal::head() + RecordingJournal::line(1, 2, "before") + line
        + RecordingJournal::line(3, 4, "after");
    const auto entries = RecordingJournal::entries(body);
    QVERIFY(entries);
    QCOMPARE(describe(*entries), QByteArray("1 2 before\n3 4 after\n"));
}

void TestRecordingJournal::bodyWithoutJournal()
{
    QVERIFY(!RecordingJournal::entries(QByteArray()));
    QVERIFY(!RecordingJournal::entries("1 2 no head\n"));
    // A last line that a kill broke off is left out.
    const auto entries = RecordingJournal::entries(
        RecordingJournal::head() + RecordingJournal::line(1, 2, "whole") + "3 4 brok");
    QVERIFY(entries);
    QCOMPARE(describe(*entries), QByteArray("1 2 whole\n"));
}

QTEST_APPLESS_MAIN(TestRecordingJournal)
#include "tst_recordingjournal.moc"
