/*
 * Tests StriveloKeySettings, which holds the belt key, the Tendrix key and the init vector as
 * 32-digit hexadecimal strings and builds a StriveloSigner from them. Signatures of one message
 * are compared with a default StriveloSigner, which stands for the built-in keys. The tests check
 * that malformed keys are refused with a warning, that change signals fire only on a real change,
 * that keys never leave through getters or exports, and that the key file is written only by an
 * explicit save and read by reload. They also check that the process-wide shared signer follows
 * the settings only while sharing is switched on.
 */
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
    void keysAreNeverReturned_data();
    void keysAreNeverReturned();
    void genericSettersRefuseKeys();
    void neverWritesTheFileItself();
    void siteKeysComeFromTheFile();
    void sharedSignerFollowsTheSettings();
};

namespace {
// 32 hexadecimal digits, one key's worth, and different from the built-in belt key, since the
// signature checks below rely on that.
const QString otherKey = QStringLiteral("000102030405060708090a0b0c0d0e0f");
// The one-byte message signed in every comparison.
const QByteArray message = QByteArray::fromHex("02");

// A site prepares its key file once (here through an explicit save) with one value changed to
// otherKey; returns its path.
QString preparedKeyFile(const QTemporaryDir &dir, void (StriveloKeySettings::*set)(const QString &))
{
    const QString path = dir.filePath(QStringLiteral("Keys.xml"));
    StriveloKeySettings prepared(path);
    (prepared.*set)(otherKey);
    // An empty path signals a failed save, and callers check isEmpty.
    return prepared.save() ? path : QString();
}
} // namespace

void TestStriveloKeySettings::defaultsAreTheBuiltInKeys()
{
    StriveloKeySettings settings;
    const StriveloSigner signer = settings.signer();
    QVERIFY(signer.isValid());
    // Fresh settings sign exactly as a default signer does, for both device types.
    QCOMPARE(signer.signData(message, TypeBelt), StriveloSigner().signData(message, TypeBelt));
    QCOMPARE(
        signer.signData(message, TypeTendrix), StriveloSigner().signData(message, TypeTendrix));
}

void TestStriveloKeySettings::refusesMalformedKeys_data()
{
    QTest::addColumn<QString>("text");
    // Empty, only four digits, and non-hexadecimal characters in a 32-character string: each gets
    // the same warning.
    QTest::newRow("empty") << QString();
    QTest::newRow("too short") << QStringLiteral("0011");
    QTest::newRow("not hexadecimal") << QStringLiteral("zz0102030405060708090a0b0c0d0e0f");
}

void TestStriveloKeySettings::refusesMalformedKeys()
{
    QFETCH(QString, text);
    StriveloKeySettings settings;
    QSignalSpy changed(&settings, &StriveloKeySettings::changedBeltKey);
    // The test fails if this exact warning is not emitted, and it is kept out of the output.
    QTest::ignoreMessage(
        QtWarningMsg, "SIGNING SETTING BeltKey IGNORED: NOT 32 HEXADECIMAL DIGITS");
    settings.setBeltKey(text);
    QCOMPARE(changed.count(), 0);
    // A refused key leaves the built-in value in place and the signer valid.
    QCOMPARE(settings.getBeltKey(), StriveloSigner::defaultBeltKeyHex());
    QVERIFY(settings.signer().isValid());
}

void TestStriveloKeySettings::acceptedKeyChangesTheSignature()
{
    StriveloKeySettings settings;
    QSignalSpy changed(&settings, &StriveloKeySettings::changedTendrixKey);
    // Upper case first, then the same key in lower case: only one changedTendrixKey, so the
    // comparison ignores case.
    settings.setTendrixKey(otherKey.toUpper());
    settings.setTendrixKey(otherKey); // the same key in other letters: no change
    QCOMPARE(changed.count(), 1);
    // Built-in belt key and init vector with the new Tendrix key. Only Tendrix signatures change,
    // and belt signatures match the built-in ones.
    const StriveloSigner expected(
        QByteArray::fromHex(StriveloSigner::defaultBeltKeyHex().toLatin1()),
        QByteArray::fromHex(otherKey.toLatin1()),
        QByteArray::fromHex(StriveloSigner::defaultInitVectorHex().toLatin1()));
    QCOMPARE(
        settings.signer().signData(message, TypeTendrix), expected.signData(message, TypeTendrix));
    QCOMPARE(settings.signer().signData(message, TypeBelt),
        StriveloSigner().signData(message, TypeBelt));

    // Resetting to the built-in key counts as a change and emits a second signal.
    settings.resetTendrixKey();
    QCOMPARE(settings.getTendrixKey(), StriveloSigner::defaultTendrixKeyHex());
    QCOMPARE(changed.count(), 2);
}

void TestStriveloKeySettings::keysAreNeverReturned_data()
{
    QTest::addColumn<bool>("siteKeys");
    QTest::newRow("built-in keys") << false;
    QTest::newRow("site keys") << true;
}

void TestStriveloKeySettings::keysAreNeverReturned()
{
    QFETCH(bool, siteKeys);
    StriveloKeySettings settings;
    if (siteKeys) {
        settings.setBeltKey(otherKey);
        settings.setTendrixKey(QStringLiteral("f0e0d0c0b0a090807060504030201000"));
        settings.setInitVector(QStringLiteral("00112233445566778899aabbccddeeff"));
    }
    // The current key texts, used below to search every export.
    const QList<QString> keys {
        settings.getBeltKey(), settings.getTendrixKey(), settings.getInitVector()};
    for (const char *name : {"BeltKey", "TendrixKey", "InitVector"}) {
        const QString setting = QString::fromLatin1(name);
        // Each key is reported secret and cannot be read through the generic getters or capability
        // queries.
        QVERIFY2(settings.isSecret(setting), name);
        QVERIFY2(!settings.getValue(setting).isValid(), name);
        QVERIFY2(settings.getTextValue(setting).isEmpty(), name);
        QVERIFY2(settings.getPropertyCapabilities(setting).isEmpty(), name);
    }
    // Neither the settings pages nor any generic export carries a key, in either letter case.
    QCOMPARE(settings.getAllCapabilitiesJson(false).size(), 0);
    QCOMPARE(settings.getAllCapabilitiesJson(true).size(), 0);
    QVERIFY(settings.getQVariantMap().isEmpty());
    QVERIFY(settings.saveToJson().isEmpty());
    const QString exports[]
        = {settings.saveToJsonString(), settings.saveToJsonByteArray(), settings.saveToString(),
            QString::fromUtf8(QJsonDocument(settings.getAllCapabilitiesJson(true)).toJson())};
    for (const QString &text : exports)
        for (const QString &key : keys)
            QVERIFY2(!text.contains(key, Qt::CaseInsensitive), qPrintable(text));
}

void TestStriveloKeySettings::genericSettersRefuseKeys()
{
    StriveloKeySettings settings;
    // The generic setters return false and leave the keys at their built-in values. Only the
    // dedicated setters change them.
    QVERIFY(!settings.setTextValue(QStringLiteral("BeltKey"), otherKey));
    QVERIFY(!settings.setValue(QStringLiteral("initvector"), otherKey));
    QCOMPARE(settings.getBeltKey(), StriveloSigner::defaultBeltKeyHex());
    QCOMPARE(settings.getInitVector(), StriveloSigner::defaultInitVectorHex());
}

void TestStriveloKeySettings::neverWritesTheFileItself()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Keys.xml"));
    StriveloKeySettings settings(path);
    settings.setBeltKey(otherKey);
    settings.setInitVector(otherKey);
    // Setting keys changes memory only. The file appears only through save, as preparedKeyFile
    // does.
    QVERIFY(!QFile::exists(path));
}

void TestStriveloKeySettings::siteKeysComeFromTheFile()
{
    QTemporaryDir dir;
    const QString path = preparedKeyFile(dir, &StriveloKeySettings::setBeltKey);
    QVERIFY(!path.isEmpty());
    StriveloKeySettings settings(path);
    // reload reads the prepared file. Only the belt key was changed there, so the Tendrix key
    // stays built-in.
    QVERIFY(settings.reload());
    QCOMPARE(settings.getBeltKey(), otherKey);
    QCOMPARE(settings.getTendrixKey(), StriveloSigner::defaultTendrixKeyHex());
    QVERIFY(settings.signer().signData(message, TypeBelt)
        != StriveloSigner().signData(message, TypeBelt));
}

void TestStriveloKeySettings::sharedSignerFollowsTheSettings()
{
    const QByteArray builtIn = StriveloSigner().signData(message, TypeBelt);
    {
        // A settings object without sharing leaves the shared signer on the built-in keys. The
        // scope destroys it before the next part.
        StriveloKeySettings notSharing;
        notSharing.setBeltKey(otherKey);
        QCOMPARE(StriveloSigner::shared().signData(message, TypeBelt), builtIn);
    }
    QTemporaryDir dir;
    const QString path = preparedKeyFile(dir, &StriveloKeySettings::setInitVector);
    QVERIFY(!path.isEmpty());
    StriveloKeySettings settings(path);
    // Switching sharing on does not change the shared signer by itself. The reload below does.
    settings.setSharesSigner(true);
    QCOMPARE(StriveloSigner::shared().signData(message, TypeBelt), builtIn);
    QVERIFY(settings.reload());
    QCOMPARE(StriveloSigner::shared().signData(message, TypeBelt),
        settings.signer().signData(message, TypeBelt));
    QVERIFY(StriveloSigner::shared().signData(message, TypeBelt) != builtIn);
    // While sharing, a later setter also reaches the shared signer.
    settings.setTendrixKey(otherKey);
    QCOMPARE(StriveloSigner::shared().signData(message, TypeTendrix),
        settings.signer().signData(message, TypeTendrix));
    settings.setSharesSigner(false);
    // Puts the shared signer back on the built-in keys so later tests start from defaults.
    StriveloSigner::setShared(StriveloSigner());
}

// Uses a full application object, unlike the device tests.
QTEST_MAIN(TestStriveloKeySettings)
#include "tst_strivelokeysettings.moc"
