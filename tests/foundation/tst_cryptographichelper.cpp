/*
 * Tests a helper that collects values as text with a ';' after each and hashes either that text or
 * a given one, as lowercase hex. A settings object is added as its JSON text, and a null pointer
 * adds nothing.
 */
#include "foundation/cryptographichelper.h"
#include "foundation/wktsettings.h"

#include <QTest>

class TestCryptographicHelper : public QObject
{
    Q_OBJECT

private slots:
    void collectsValues();
    void digests_data();
    void digests();
    void nullSettingsAddNothing();
};

void TestCryptographicHelper::collectsValues()
{
    CryptographicHelper helper;
    helper << 1 << 2.5 << QStringLiteral("abc");
    QCOMPARE(helper.getInternalString(), QStringLiteral("1;2.5;abc;"));
    // A list adds each element separately, a float is written with six significant digits, and a
    // QByteArray is added as its UTF-8 text.
    helper << QList<int> {3, -4} << 1.0f / 3.0f << QByteArray("ü");
    QCOMPARE(helper.getInternalString(), QStringLiteral("1;2.5;abc;3;-4;0.333333;ü;"));
    // After reset() nothing is collected, and the text compares equal to an empty QString.
    helper.reset();
    QCOMPARE(helper.getInternalString(), QString());
}

void TestCryptographicHelper::digests_data()
{
    QTest::addColumn<QString>("collected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("md5");
    // md5("abc;") and md5("x")
    QTest::newRow("empty text digests the collected text")
        << "abc"
        << "" << QString(QCryptographicHash::hash("abc;", QCryptographicHash::Md5).toHex());
    // A non-empty text is hashed instead of the collected one; here it is compared with a fixed
    // digest.
    QTest::newRow("given text wins") << "abc"
                                     << "x"
                                     << "9dd4e461268c8034f5c8564e155c67a6";
}

void TestCryptographicHelper::digests()
{
    QFETCH(QString, collected);
    QFETCH(QString, text);
    QFETCH(QString, md5);
    CryptographicHelper helper;
    helper << collected;
    // With an empty text, the collected "abc;" is hashed, including its trailing separator.
    QCOMPARE(helper.encrypt(QCryptographicHash::Md5, text), md5);
}

void TestCryptographicHelper::nullSettingsAddNothing()
{
    CryptographicHelper helper;
    helper << static_cast<WkTSettings *>(nullptr);
    QCOMPARE(helper.getInternalString(), QString());
    WkTSettings settings;
    helper << &settings;
    QCOMPARE(helper.getInternalString(), settings.saveToJsonString() + ";");
    // encryptLatin() hashes the Latin-1 bytes of the collected text.
    QCOMPARE(helper.encryptLatin(QCryptographicHash::Sha256),
        QString(QCryptographicHash::hash(
            helper.getInternalString().toLatin1(), QCryptographicHash::Sha256)
                    .toHex()));
}

QTEST_GUILESS_MAIN(TestCryptographicHelper)
#include "tst_cryptographichelper.moc"
