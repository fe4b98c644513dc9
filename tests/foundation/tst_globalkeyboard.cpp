/*
 * Checks GlobalKeyboard without a real hook. It covers the key table from virtual key codes to Qt
 * keys, the signals keyboardProcedure emits for key-down and key-up messages, and the messages it
 * ignores. It also checks that installing fails on this platform and covers the static emit
 * helpers. Instance is one shared object, so each test either disconnects what it connects or uses
 * spies that end with the test.
 */
#include "foundation/globalkeyboard.h"

#include <QSignalSpy>
#include <QTest>

class TestGlobalKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void keyTable_data();
    void keyTable();
    void pressAndReleaseOrder();
    void otherMessagesAreIgnored_data();
    void otherMessagesAreIgnored();
    void notInstalledOnLinux();
    void injectedKeys();
};

void TestGlobalKeyboard::keyTable_data()
{
    QTest::addColumn<uint>("virtualKey");
    QTest::addColumn<int>("index");
    QTest::newRow("Return is Enter") << 13u << int(Qt::Key_Enter);
    QTest::newRow("left Control") << 162u << int(Qt::Key_Control);
    QTest::newRow("Escape") << 27u << int(Qt::Key_Escape);
    QTest::newRow("Space") << 32u << int(Qt::Key_Space);
    QTest::newRow("Page Down") << 34u << int(Qt::Key_PageDown);
    QTest::newRow("Down") << 40u << int(Qt::Key_Down);
    QTest::newRow("digit 0") << 48u << int(Qt::Key_0);
    QTest::newRow("letter Z") << 90u << int(Qt::Key_Z);
    QTest::newRow("F1") << 112u << int(Qt::Key_F1);
    QTest::newRow("F12") << 123u << int(Qt::Key_F12);
    QTest::newRow("right Shift") << 161u << int(Qt::Key_Shift);
    QTest::newRow("right Alt") << 165u << int(Qt::Key_Alt);
    QTest::newRow("plus") << 187u << int(Qt::Key_Plus);
    QTest::newRow("minus") << 189u << int(Qt::Key_Minus);
    // Unmapped codes give index 0: the generic Shift code, although right Shift is mapped, and Tab
    // and F13.
    QTest::newRow("generic Shift is not in the table") << 16u << 0;
    QTest::newRow("Tab is not in the table") << 9u << 0;
    QTest::newRow("F13 is not in the table") << 124u << 0;
}

void TestGlobalKeyboard::keyTable()
{
    QFETCH(uint, virtualKey);
    QFETCH(int, index);
    QCOMPARE(GlobalKeyboard::getQKeyIndex(virtualKey), index);
    // For an unmapped code getQKey returns 0x1FFFFFF, Qt::Key_unknown, instead of 0.
    QCOMPARE(int(GlobalKeyboard::getQKey(virtualKey)), index ? index : 0x1FFFFFF);
}

void TestGlobalKeyboard::pressAndReleaseOrder()
{
    GlobalKeyboard *keyboard = GlobalKeyboard::Instance();
    QStringList events;
    // record returns a slot that logs the signal's name and its key in hex, so Qt keys and raw
    // codes can be compared in one list.
    auto record = [&](const QString &what) {
        return [&events, what](
                   auto key) { events << what + "=" + QString::number(qlonglong(key), 16); };
    };
    const auto c1 = connect(keyboard, &GlobalKeyboard::keyPressed, this, record("pressed"));
    const auto c2 = connect(keyboard, &GlobalKeyboard::keyPressedRaw, this, record("pressedRaw"));
    const auto c3 = connect(keyboard, &GlobalKeyboard::keyReleased, this, record("released"));
    const auto c4 = connect(keyboard, &GlobalKeyboard::keyReleasedRaw, this, record("releasedRaw"));
    // Each message is handled and answered with 0; a key-down of 117 emits keyPressed with
    // Qt::Key_F6, 0x1000035, and then keyPressedRaw with the code itself, 0x75.
    QCOMPARE(GlobalKeyboard::keyboardProcedure(0, GlobalKeyboard::KeyDownMessage, 117), 0);
    QCOMPARE(GlobalKeyboard::keyboardProcedure(0, GlobalKeyboard::KeyUpMessage, 117), 0);
    // Tab is not in the table, yet both signals still fire: keyPressed with Key_unknown and
    // keyPressedRaw with 9.
    GlobalKeyboard::keyboardProcedure(0, GlobalKeyboard::KeyDownMessage, 9);
    // The lambdas hold a reference to the local list, so they are disconnected before it goes
    // away.
    for (const auto &connection : {c1, c2, c3, c4})
        disconnect(connection);
    QCOMPARE(events,
        (QStringList {"pressed=1000035", "pressedRaw=75", "released=1000035", "releasedRaw=75",
            "pressed=1ffffff", "pressedRaw=9"}));
}

void TestGlobalKeyboard::otherMessagesAreIgnored_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("message");
    // Nothing is emitted for a nonzero code or for the system key messages, and 0 is still
    // returned.
    QTest::newRow("code not 0") << 3 << 0x0100u;
    QTest::newRow("system key down") << 0 << 0x0104u;
    QTest::newRow("system key up") << 0 << 0x0105u;
}

void TestGlobalKeyboard::otherMessagesAreIgnored()
{
    QFETCH(int, code);
    QFETCH(uint, message);
    QSignalSpy pressed(GlobalKeyboard::Instance(), &GlobalKeyboard::keyPressed);
    QSignalSpy released(GlobalKeyboard::Instance(), &GlobalKeyboard::keyReleased);
    QCOMPARE(GlobalKeyboard::keyboardProcedure(code, message, 65), 0);
    QVERIFY(pressed.isEmpty());
    QVERIFY(released.isEmpty());
}

void TestGlobalKeyboard::notInstalledOnLinux()
{
    QVERIFY(!GlobalKeyboard::isAvailable());
    // Install fails again on a second call; setInstalled fails in both directions, and Uninstall
    // without an install leaves it uninstalled.
    QVERIFY(!GlobalKeyboard::Install());
    QVERIFY(!GlobalKeyboard::Install());
    QVERIFY(!GlobalKeyboard::IsInstalled());
    QVERIFY(!GlobalKeyboard::Instance()->setInstalled(true));
    QVERIFY(!GlobalKeyboard::Instance()->setInstalled(false));
    GlobalKeyboard::Uninstall();
    QVERIFY(!GlobalKeyboard::Instance()->isInstalled());
}

void TestGlobalKeyboard::injectedKeys()
{
    QSignalSpy pressed(GlobalKeyboard::Instance(), &GlobalKeyboard::keyPressed);
    QSignalSpy released(GlobalKeyboard::Instance(), &GlobalKeyboard::keyReleased);
    GlobalKeyboard::emitKeyPressed(Qt::Key_F6);
    GlobalKeyboard::emitKeyReleased(Qt::Key_A);
    // The release emitted no press: only one keyPressed arrived.
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(pressed[0][0].value<Qt::Key>(), Qt::Key_F6);
    QCOMPARE(released[0][0].value<Qt::Key>(), Qt::Key_A);
}

QTEST_GUILESS_MAIN(TestGlobalKeyboard)
#include "tst_globalkeyboard.moc"
