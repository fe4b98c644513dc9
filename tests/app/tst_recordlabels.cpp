/*
 * Checks how RecordLabelsModel::parse turns a setting's text of "text;key name" lines into exactly
 * ten labels. parse_data lists each text with only the labels that differ from the defaults; parse
 * fills in the defaults for the rest and compares every slot.
 */
#include "app/recordlabels/recordlabelsmodel.h"

#include <QTest>

// The record labels as they load from their setting's text.
using Labels = QMap<int, QPair<int, QString>>; // index -> key code, text

class tst_RecordLabels : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void nullSettingsLeaveNoLabels();
};

void tst_RecordLabels::parse_data()
{
    QTest::addColumn<QString>("text");
    // Indices not listed keep the default digit key and empty text; key 0x1FFFFFF is
    // Qt::Key_unknown, meaning the key name did not resolve.
    QTest::addColumn<Labels>("changed"); // index -> key, text
    QTest::newRow("empty: digits 1..9, 0") << QString() << Labels {};
    QTest::newRow("two labels") << "Eyes closed;Key_1\nEyes open;Key_2"
                                << Labels {{0, {0x31, "Eyes closed"}}, {1, {0x32, "Eyes open"}}};
    QTest::newRow("no key") << "Rest" << Labels {{0, {0x1FFFFFF, "Rest"}}};
    QTest::newRow("lower-case enumerator") << "Rest;key_r" << Labels {{0, {0x1FFFFFF, "Rest"}}};
    QTest::newRow("key by name") << "Pause;Key_P" << Labels {{0, {0x50, "Pause"}}};
    // The whole line is trimmed but not its parts, so " Key_A " matches no name and "a " keeps its
    // blank.
    QTest::newRow("blanks around ; stay")
        << "  a ; Key_A \n b;Key_B  " << Labels {{0, {0x1FFFFFF, "a "}}, {1, {0x42, "b"}}};
    // An empty line still takes its slot and replaces the default key with the unknown one.
    QTest::newRow("empty line in the middle")
        << "a;Key_A\n\nc;Key_C"
        << Labels {{0, {0x41, "a"}}, {1, {0x1FFFFFF, ""}}, {2, {0x43, "c"}}};
    QTest::newRow("text after a second ;") << "a;Key_A;junk" << Labels {{0, {0x41, "a"}}};
    QString twelve;
    Labels ten;
    for (int i = 0; i < 12; ++i) {
        twelve += QString("L%1;Key_F%2\n").arg(i).arg(i + 1);
        if (i < 10)
            ten.insert(i, {Qt::Key_F1 + i, QString("L%1").arg(i)});
    }
    // Lines past the tenth are dropped.
    QTest::newRow("twelve lines fill ten") << twelve << ten;
}

void tst_RecordLabels::parse()
{
    QFETCH(QString, text);
    QFETCH(Labels, changed);
    const QList<RecordLabel> labels = RecordLabelsModel::parse(text);
    QCOMPARE(labels.size(), 10);
    for (int i = 0; i < 10; ++i) {
        // i=0 gives 0x31 ('1'), i=8 gives 0x39 ('9'), and i=9 gives 0x30 ('0').
        const int defaultKey = i == 9 ? 0x30 : 0x31 + i;
        const QPair<int, QString> want = changed.value(i, {defaultKey, QString()});
        QCOMPARE(labels.at(i).key, want.first);
        QCOMPARE(labels.at(i).text, want.second);
    }
}

void tst_RecordLabels::nullSettingsLeaveNoLabels()
{
    // Without settings no label object exists, yet the count stays at ten.
    RecordLabelsModel model(nullptr, "RecordLabels");
    QCOMPARE(model.label(0), nullptr);
    QCOMPARE(model.count(), 10);
}

QTEST_GUILESS_MAIN(tst_RecordLabels)
#include "tst_recordlabels.moc"
