/*
 * Checks TextScrambler, which turns text into a keyed, checked byte form and back, and
 * ScramblerSettings, which holds the key. Scrambled bytes start with a version byte and a flags
 * byte. These are followed by a body chained with the key as chainWithKey rebuilds it: each byte
 * is XORed with a key byte chosen by position and with the previous output byte. Compatibility is
 * tested both ways through an external Python reference script run with QProcess. Other tests
 * craft bodies by hand, or corrupt single bytes, to reach each error the reader reports in
 * lastError.
 */
#include "foundation/scramblersettings.h"
#include "foundation/textscrambler.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTest>

// Each slot builds its own TextScrambler, so lastError from one test cannot leak into another.
class TestTextScrambler : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void sameTextScramblesDifferently();
    void flagsByte_data();
    void flagsByte();
    void everyChangedByteIsDetected();
    void independentReaderReadsOurs_data();
    void independentReaderReadsOurs();
    void weReadIndependentWriter();
    void sha1FormIsRead();
    void rejects_data();
    void rejects();
    void wrongKeyFails();
    void impossibleLengthIsNotReserved();
    void keyComesFromSettings();
};

namespace {

// Writer and reader in every test share this key, except wrongKeyFails, which flips one bit of it.
const quint64 testKey = 0x1122334455667788ULL;

// Writes the key as exactly 16 lower-case hex digits, padded with leading zeros; for example, 0xff
// becomes "00000000000000ff". This is the form the script takes on its command line.
QString keyHex(quint64 key)
{
    return QString::number(key, 16).rightJustified(16, '0');
}

// Runs the reference script; ok is false when it reports damage.
QByteArray reference(quint64 key, const QString &mode, const QByteArray &input, bool *ok)
{
    QProcess python;
    // The script gets the key and the mode ("encode" or "decode") as arguments, and the data on
    // standard input.
    python.start("/usr/bin/python3",
        {QStringLiteral(ORVEX_TEST_DATA_DIR "/scrambler_reference.py"), keyHex(key), mode});
    python.write(input);
    // Closing the write channel sends end-of-file, so the script stops reading and can finish.
    python.closeWriteChannel();
    *ok = python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
    return python.readAllStandardOutput();
}

// The chained form of raw bytes, as a writer with the key would produce it.
QByteArray chainWithKey(const QByteArray &bytes, quint64 key)
{
    QByteArray out = bytes;
    char feedback = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Byte i uses key byte i % 8, counted from the least significant end; for i = 9 the shift
        // is 8. Because the feedback is the previous output byte, a change to one scrambled byte
        // also changes how the next byte decodes.
        out[i] = char(out[i] ^ char((key >> (8 * (i % 8))) & 0xff) ^ feedback);
        feedback = out[i];
    }
    return out;
}

} // namespace

// The non-ASCII row, with an emoji, checks that UTF-8 survives the string form. The long
// repetitive row is large enough to be stored compressed.
void TestTextScrambler::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one character") << "a";
    QTest::newRow("account list") << R"([{"login":"anna","token":"x+y/z="}])";
    QTest::newRow("non-ASCII") << "Ёжик в тумане 😀";
    QTest::newRow("long repetitive") << QString("abcabc").repeated(500);
}

void TestTextScrambler::roundTrip()
{
    QFETCH(QString, text);
    TextScrambler scrambler(testKey);
    const QString scrambled = scrambler.scrambleToString(text);
    QVERIFY(scrambled != text);
    QCOMPARE(scrambler.unscrambleToString(scrambled), text);
    // A successful read leaves NoError, so a stale error from earlier cannot linger.
    QCOMPARE(scrambler.lastError(), TextScrambler::NoError);
}

// Twenty scrambles of one text must not all be identical, so some value that varies per call is
// mixed in; yet every form must still read back.
void TestTextScrambler::sameTextScramblesDifferently()
{
    TextScrambler scrambler(testKey);
    QSet<QString> forms;
    for (int i = 0; i < 20; ++i)
        forms.insert(scrambler.scrambleToString("secret"));
    QVERIFY(forms.size() > 1);
    for (const QString &form : forms)
        QCOMPARE(scrambler.unscrambleToString(form), QStringLiteral("secret"));
}

// Rows pin the flags byte: 2 for a short text that is only checksummed, 3 for a long repetitive
// one that is also compressed.
void TestTextScrambler::flagsByte_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("flags");
    QTest::newRow("short: checksum only") << QByteArray("hello") << 2;
    QTest::newRow("long repetitive: compressed") << QByteArray(3000, 'x') << 3;
}

void TestTextScrambler::flagsByte()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, flags);
    TextScrambler scrambler(testKey);
    const QByteArray scrambled = scrambler.scramble(plain);
    // Byte 0 is the format version, which must be 3.
    QCOMPARE(int(scrambled[0]), 3);
    QCOMPARE(int(scrambled[1]), flags);
    if (flags & 1)
        QVERIFY(scrambled.size() < plain.size());
}

void TestTextScrambler::everyChangedByteIsDetected()
{
    TextScrambler scrambler(testKey);
    for (const QByteArray &plain : {QByteArray("user list"), QByteArray(2000, 'q')}) {
        const QByteArray scrambled = scrambler.scramble(plain);
        // Starting at index 2 leaves out the version and flags bytes. Every body byte is flipped
        // by a low bit, a high bit and all bits, for both a short and a compressed input, and each
        // damaged copy must give an empty result with IntegrityFailed.
        for (qsizetype i = 2; i < scrambled.size(); ++i) {
            for (int change : {0x01, 0x80, 0xff}) {
                QByteArray damaged = scrambled;
                damaged[i] = char(damaged[i] ^ change);
                QVERIFY2(scrambler.unscramble(damaged).isEmpty(), qPrintable(QString::number(i)));
                QCOMPARE(scrambler.lastError(), TextScrambler::IntegrityFailed);
            }
        }
    }
}

void TestTextScrambler::independentReaderReadsOurs_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("short") << QByteArray("anna;secret");
    QTest::newRow("compressed") << QByteArray("0123456789").repeated(200);
    QTest::newRow("UTF-8") << QString("Пароль").toUtf8();
}

void TestTextScrambler::independentReaderReadsOurs()
{
    QFETCH(QByteArray, plain);
    TextScrambler scrambler(testKey);
    bool ok = false;
    // The scrambled string is Base64, so toLatin1 gives the exact bytes to pipe to the script.
    const QByteArray decoded = reference(
        testKey, "decode", scrambler.scrambleToString(QString::fromUtf8(plain)).toLatin1(), &ok);
    QVERIFY(ok);
    QCOMPARE(decoded, plain);
}

void TestTextScrambler::weReadIndependentWriter()
{
    TextScrambler scrambler(testKey);
    for (const QByteArray &plain : {QByteArray("x"), QByteArray(500, 'z')}) {
        bool ok = false;
        const QByteArray encoded = reference(testKey, "encode", plain, &ok);
        QVERIFY(ok);
        QCOMPARE(scrambler.unscrambleToString(QString::fromLatin1(encoded)).toUtf8(), plain);
    }
}

void TestTextScrambler::sha1FormIsRead()
{
    const QByteArray payload("digest protected");
    // The body layout for flags 4 is a single 'r' byte, then the 20-byte SHA-1 of the payload,
    // then the payload itself. Only this body is chained; the version and flags header stays
    // plain.
    const QByteArray inner = QByteArray(1, 'r')
        + QCryptographicHash::hash(payload, QCryptographicHash::Sha1) + payload;
    const QByteArray scrambled = QByteArray("\x03\x04") + chainWithKey(inner, testKey);
    TextScrambler scrambler(testKey);
    QCOMPARE(scrambler.unscramble(scrambled), payload);
    QByteArray damaged = scrambled;
    // Flipping the last payload byte must break the SHA-1 match.
    damaged[damaged.size() - 1] = char(damaged.back() ^ 1);
    QVERIFY(scrambler.unscramble(damaged).isEmpty());
    QCOMPARE(scrambler.lastError(), TextScrambler::IntegrityFailed);
}

// Empty text, or a bare header with no body, gives an empty result without an error. A wrong
// version byte or text that is not Base64 gives NotScrambled. A header followed by 'r' with the
// checksum missing gives IntegrityFailed.
void TestTextScrambler::rejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::newRow("empty text") << "" << int(TextScrambler::NoError);
    QTest::newRow("two bytes") << QString::fromLatin1(QByteArray("\x03\x02").toBase64())
                               << int(TextScrambler::NoError);
    QTest::newRow("wrong version") << QString::fromLatin1(QByteArray("\x07\x02"
                                                                     "abc")
                                                              .toBase64())
                                   << int(TextScrambler::NotScrambled);
    QTest::newRow("plain words") << "not scrambled at all" << int(TextScrambler::NotScrambled);
    QTest::newRow("checksum cut off") << QString::fromLatin1(QByteArray("\x03\x02r").toBase64())
                                      << int(TextScrambler::IntegrityFailed);
}

void TestTextScrambler::rejects()
{
    QFETCH(QString, text);
    QFETCH(int, error);
    TextScrambler scrambler(testKey);
    // ignoreMessage must come before the call that warns; the expected warning is then swallowed
    // instead of printed, and the test fails if it never comes.
    if (error == TextScrambler::NotScrambled)
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    QCOMPARE(scrambler.unscrambleToString(text), QString());
    QCOMPARE(int(scrambler.lastError()), error);
}

void TestTextScrambler::wrongKeyFails()
{
    TextScrambler writer(testKey);
    // Only the top key byte differs, so only every eighth body byte is keyed differently.
    TextScrambler reader(testKey ^ 0x0100000000000000ULL);
    int failures = 0;
    for (int i = 0; i < 10; ++i) {
        if (reader.unscrambleToString(writer.scrambleToString("account")).isEmpty())
            ++failures;
    }
    QVERIFY(failures >= 9); // a 16-bit check lets one guess in 65536 through
    QCOMPARE(reader.lastError(), TextScrambler::IntegrityFailed);
}

void TestTextScrambler::impossibleLengthIsNotReserved()
{
    // A compressed payload announces its length in four bytes; a text with a valid checksum and
    // a huge announced length made the reader reserve up to 4 GB before finding the damage.
    const QByteArray payload = QByteArray("\xff\xff\xff\xf0", 4) + qCompress("abc").mid(4);
    // The checksum is computed over the damaged payload itself, so the integrity check passes.
    // Only the announced length, placed where qCompress puts its four-byte length in front of the
    // data, is impossible.
    const quint16 sum = qChecksum(QByteArrayView(payload), Qt::ChecksumIso3309);
    // The checksum is stored high byte first, right after the 'r' byte.
    const QByteArray inner = QByteArray(1, 'r') + char(sum >> 8) + char(sum & 0xff) + payload;
    TextScrambler scrambler(testKey);
    QCOMPARE(
        scrambler.unscramble(QByteArray("\x03\x03") + chainWithKey(inner, testKey)), QByteArray());
    // The reader must give up with an empty result but report NoError, since the checksum was
    // sound.
    QCOMPARE(scrambler.lastError(), TextScrambler::NoError);
}

void TestTextScrambler::keyComesFromSettings()
{
    ScramblerSettings settings;
    // A fresh settings object starts with DefaultKey, so text scrambled with that key stays
    // readable.
    QCOMPARE(settings.key(), ScramblerSettings::DefaultKey);
    const QString stored = TextScrambler(ScramblerSettings::DefaultKey).scrambleToString("kept");
    QCOMPARE(TextScrambler(settings.key()).unscrambleToString(stored), QStringLiteral("kept"));

    // Keys are accepted only as exactly 16 hex digits: five characters, or 16 that include non-hex
    // letters, are refused. A refused key leaves the stored key unchanged, and upper-case hex
    // digits are accepted.
    QVERIFY(!settings.setScramblerKey("12345"));
    QVERIFY(!settings.setScramblerKey("zz34567890abcdef"));
    QCOMPARE(settings.key(), ScramblerSettings::DefaultKey);
    QVERIFY(settings.setScramblerKey("00000000000000FF"));
    QCOMPARE(settings.key(), 0xffULL);
    // Never written out or listed in the clear.
    QVERIFY(!settings.saveToJsonString().contains("00000000000000ff"));
    QVERIFY(!settings.saveToJsonString().contains("ScramblerKey"));
    settings.resetScramblerKey();
    QCOMPARE(settings.key(), ScramblerSettings::DefaultKey);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication without a GUI, which QProcess in reference can run
// under.
QTEST_GUILESS_MAIN(TestTextScrambler)
#include "tst_textscrambler.moc"
