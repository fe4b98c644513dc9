/*
 * Checks StriveloSigner against signatures produced outside the code under test. It also checks
 * how it appends a signature to a record, which key each device type uses, how it refuses key
 * material of the wrong size, and how keys are parsed from hex text. knownAnswers_data reads its
 * rows from a file under ORVEX_TEST_DATA_DIR, so that file must exist at that path when the test
 * runs.
 */
#include "engine/devices/strivelorecords.h"
#include "engine/devices/strivelosigner.h"

#include <QFile>
#include <QTest>

// Known answers in data/strivelo_signatures.txt come from the openssl command line tool
// (data/make_strivelo_signatures.sh), not from the code under test.
class TestStriveloSigner : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswers_data();
    void knownAnswers();
    void signedMessageOfStartRecord();
    void typesUseTheirOwnKeys();
    void invalidKeyMaterial_data();
    void invalidKeyMaterial();
    void keyFromHex_data();
    void keyFromHex();
};

void TestStriveloSigner::knownAnswers_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("signature");

    QFile file(QStringLiteral(ORVEX_TEST_DATA_DIR "/strivelo_signatures.txt"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    int rows = 0;
    // Each line must hold type, message hex and signature hex separated by single blanks; lines
    // splitting into any other number of fields, such as blank lines, are skipped.
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
        if (fields.size() != 3)
            continue;
        // Any type word other than tendrix is read as a belt.
        const int type = fields[0] == "tendrix" ? TypeTendrix : TypeBelt;
        QTest::addRow("%s %s", fields[0].constData(), fields[1].constData())
            << type << QByteArray::fromHex(fields[1]) << QByteArray::fromHex(fields[2]);
        ++rows;
    }
    // Counting rows keeps a truncated or misread file from silently running fewer cases.
    QCOMPARE(rows, 7);
}

void TestStriveloSigner::knownAnswers()
{
    QFETCH(int, type);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, signature);

    // Default construction must supply usable built-in keys, since no key material is passed.
    const StriveloSigner signer;
    QVERIFY(signer.isValid());
    QCOMPARE(signer.signData(message, StriveloType(type)).toHex(), signature.toHex());
}

void TestStriveloSigner::signedMessageOfStartRecord()
{
    const QByteArray record = StriveloSettings::forAcquisition(300, false).toBytes();
    const QByteArray wire = StriveloSigner().signedMessageBytes(record, TypeBelt);
    // 50 bytes: the 18-byte record unchanged, followed by a 32-byte signature.
    QCOMPARE(wire.size(), 50);
    QCOMPARE(wire.left(18), record);
    QCOMPARE(wire.mid(18).toHex(),
        QByteArray("1c33cd4690bdec3be05429abc5eb44137f716c86b280be39ec6e938175811023"));
}

void TestStriveloSigner::typesUseTheirOwnKeys()
{
    const QByteArray key(16, 'k');
    const QByteArray otherKey(16, 'o');
    const QByteArray iv(16, 'i');
    const StriveloSigner signer(key, otherKey, iv);
    const StriveloSigner swapped(otherKey, key, iv);
    const QByteArray message = StriveloMessages::stopMessage();
    // Swapping both keys and the type gives equal signatures, which shows the belt type signs with
    // the first key and the sensor type with the second.
    QCOMPARE(signer.signData(message, TypeBelt), swapped.signData(message, TypeTendrix));
    QVERIFY(signer.signData(message, TypeBelt) != signer.signData(message, TypeTendrix));
    // The initialisation vector takes part too.
    QVERIFY(StriveloSigner(key, otherKey, QByteArray(16, 'j')).signData(message, TypeBelt)
        != signer.signData(message, TypeBelt));
}

void TestStriveloSigner::invalidKeyMaterial_data()
{
    QTest::addColumn<QByteArray>("beltKey");
    QTest::addColumn<QByteArray>("tendrixKey");
    QTest::addColumn<QByteArray>("iv");

    // Both keys and the initialisation vector must be 16 bytes; each row spoils exactly one of
    // them.
    const QByteArray good(16, 'x');
    QTest::newRow("belt key 15 bytes") << QByteArray(15, 'x') << good << good;
    QTest::newRow("sensor key empty") << good << QByteArray() << good;
    QTest::newRow("initialisation vector 17 bytes") << good << good << QByteArray(17, 'x');
}

void TestStriveloSigner::invalidKeyMaterial()
{
    QFETCH(QByteArray, beltKey);
    QFETCH(QByteArray, tendrixKey);
    QFETCH(QByteArray, iv);

    const StriveloSigner signer(beltKey, tendrixKey, iv);
    QVERIFY(!signer.isValid());
    // An invalid signer returns empty results instead of signing.
    QVERIFY(signer.signData("\x02", TypeBelt).isEmpty());
    QVERIFY(signer.signedMessageBytes("\x02", TypeTendrix).isEmpty());
}

void TestStriveloSigner::keyFromHex_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QByteArray>("expected");

    // keyFromHex accepts exactly 32 hexadecimal digits in either case and returns 16 bytes;
    // anything else gives an empty array.
    QTest::newRow("lower case") << QStringLiteral("00112233445566778899aabbccddeeff")
                                << QByteArray::fromHex("00112233445566778899aabbccddeeff");
    QTest::newRow("upper case") << QStringLiteral("00112233445566778899AABBCCDDEEFF")
                                << QByteArray::fromHex("00112233445566778899aabbccddeeff");
    QTest::newRow("31 digits") << QStringLiteral("00112233445566778899aabbccddeef") << QByteArray();
    QTest::newRow("33 digits") << QStringLiteral("00112233445566778899aabbccddeeff0")
                               << QByteArray();
    QTest::newRow("not hexadecimal")
        << QStringLiteral("00112233445566778899aabbccddeegg") << QByteArray();
    QTest::newRow("blank inside") << QStringLiteral("0011223344556677 899aabbccddeeff")
                                  << QByteArray();
    // Digits outside ASCII are refused even though Unicode counts them as numeric.
    QTest::newRow("arabic-indic digits")
        << QStringLiteral("00112233445566778899aabbccddee\u0661\u0662") << QByteArray();
}

void TestStriveloSigner::keyFromHex()
{
    QFETCH(QString, hex);
    QFETCH(QByteArray, expected);
    QCOMPARE(StriveloSigner::keyFromHex(hex), expected);
}

QTEST_APPLESS_MAIN(TestStriveloSigner)
#include "tst_strivelosigner.moc"
