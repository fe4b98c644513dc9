#include "engine/devices/strivelokeysettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestStriveloKeySettings : public QObject
{
    Q_OBJECT

private slots:
    void defaultsAreTheBuiltInKeys();
    void refusesMalformedKeys_data();
    void refusesMalformedKeys();
    void acceptedKeyChangesTheSignature();
    void keysAreNeverReturned();
    void neverWritesTheFileItself();
    void siteKeysComeFromTheFile();
};

namespace {
const QString otherKey = QStringLiteral("000102030405060708090a0b0c0d0e0f");
const QByteArray message = QByteArray::fromHex("02");
} // namespace

void TestStriveloKeySettings::defaultsAreTheBuiltInKeys()
{
    StriveloKeySettings settings;
    const StriveloSigner signer = settings.signer();
    QVERIFY(signer.isValid());
    QCOMPARE(signer.signData(message, TypeBelt), StriveloSigner().signData(message, TypeBelt));
    QCOMPARE(
        signer.signData(message, TypeTendrix), StriveloSigner().signData(message, TypeTendrix));
}

void TestStriveloKeySettings::refusesMalformedKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("too short") << QStringLiteral("0011");
    QTest::newRow("not hexadecimal") << QStringLiteral("zz0102030405060708090a0b0c0d0e0f");
}

void TestStriveloKeySettings::refusesMalformedKeys()
{
    QFETCH(QString, text);
    StriveloKeySettings settings;
    QSignalSpy changed(&settings, &StriveloKeySettings::changedBeltKey);
    QTest::ignoreMessage(
        QtWarningMsg, "SIGNING SETTING BeltKey IGNORED: NOT 32 HEXADECIMAL DIGITS");
    QVERIFY(settings.setTextValue(QStringLiteral("BeltKey"), text));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(settings.getBeltKey(), StriveloSigner::defaultBeltKeyHex());
    QVERIFY(settings.signer().isValid());
}

void TestStriveloKeySettings::acceptedKeyChangesTheSignature()
{
    StriveloKeySettings settings;
    QSignalSpy changed(&settings, &StriveloKeySettings::changedTendrixKey);
    settings.setTendrixKey(otherKey.toUpper());
    settings.setTendrixKey(otherKey); // the same key in other letters: no change
    QCOMPARE(changed.count(), 1);
    const StriveloSigner expected(
        QByteArray::fromHex(StriveloSigner::defaultBeltKeyHex().toLatin1()),
        QByteArray::fromHex(otherKey.toLatin1()),
        QByteArray::fromHex(StriveloSigner::defaultInitVectorHex().toLatin1()));
    QCOMPARE(
        settings.signer().signData(message, TypeTendrix), expected.signData(message, TypeTendrix));
    QCOMPARE(settings.signer().signData(message, TypeBelt),
        StriveloSigner().signData(message, TypeBelt));

    settings.resetTendrixKey();
    QCOMPARE(settings.getTendrixKey(), StriveloSigner::defaultTendrixKeyHex());
    QCOMPARE(changed.count(), 2);
}

void TestStriveloKeySettings::keysAreNeverReturned()
{
    StriveloKeySettings settings;
    for (const char *name : {"BeltKey", "TendrixKey", "InitVector"})
        QVERIFY2(!settings.getValue(QString::fromLatin1(name)).isValid(), name);
    // The settings pages list nothing, and no description carries the built-in keys as a
    // default.
    QCOMPARE(settings.getAllCapabilitiesJson(false).size(), 0);
    const QJsonArray all = settings.getAllCapabilitiesJson(true);
    QCOMPARE(all.size(), 3);
    for (const QJsonValue &entry : all) {
        QVERIFY(!entry.toObject().contains(QStringLiteral("default")));
        QVERIFY(entry.toObject().value(QStringLiteral("hidden")).toBool());
    }
}

void TestStriveloKeySettings::neverWritesTheFileItself()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Keys.xml"));
    StriveloKeySettings settings(path);
    settings.setBeltKey(otherKey);
    settings.setInitVector(otherKey);
    QVERIFY(!QFile::exists(path));
}

void TestStriveloKeySettings::siteKeysComeFromTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Keys.xml"));
    {
        // A site prepares its file once (here through an explicit save).
        StriveloKeySettings prepared(path);
        prepared.setBeltKey(otherKey);
        QVERIFY(prepared.save());
    }
    StriveloKeySettings settings(path);
    QVERIFY(settings.reload());
    QCOMPARE(settings.getBeltKey(), otherKey);
    QCOMPARE(settings.getTendrixKey(), StriveloSigner::defaultTendrixKeyHex());
    QVERIFY(settings.signer().signData(message, TypeBelt)
        != StriveloSigner().signData(message, TypeBelt));
}

QTEST_MAIN(TestStriveloKeySettings)
#include "tst_strivelokeysettings.moc"
