// The window's page says when it let go of downloaded files; the browser frees them a moment
// later on its own threads, so the memory is given back after the word, twice, and not for ever.
#include "app/window/freedfiles.h"

#include <QTest>

class tst_FreedFiles : public QObject
{
    Q_OBJECT

private slots:
    void givesBackTwiceAfterTheLatestWord();
};

void tst_FreedFiles::givesBackTwiceAfterTheLatestWord()
{
    int given = 0;
    FreedFiles freed([&] { ++given; }, 10, 50);
    freed.letGo();
    // Not at the word itself: nothing is freed yet then.
    QCOMPARE(given, 0);
    QTRY_COMPARE_WITH_TIMEOUT(given, 2, 10000);
    // Words in a row count from the latest.
    freed.letGo();
    freed.letGo();
    QTRY_COMPARE_WITH_TIMEOUT(given, 4, 10000);
    QTest::qWait(200);
    QCOMPARE(given, 4);
}

QTEST_GUILESS_MAIN(tst_FreedFiles)
#include "tst_freedfiles.moc"
