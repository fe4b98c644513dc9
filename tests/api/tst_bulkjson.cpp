// Big reply values are written as text off the GUI thread, without a QJsonValue tree: the text
// must be the very bytes QJsonDocument gives for the same value in the same place (compact and
// indented), or clients comparing replies as text, and recorded replies, would change.

#include "api/basecortexcorenodecommand.h"
#include "api/bulkjson.h"
#include "api/deferredjson.h"
#include "api/jsontext.h"
#include "api/replyjson.h"
#include "api/replystream.h"
#include "api/spectrumcommands.h"
#include "signal/signaltypes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

class TestBulkJson : public QObject
{
    Q_OBJECT
private slots:
    void numbersAsQt_data();
    void numbersAsQt();
    void randomNumbersAsQt();
    void base64AsQt();
    void deferredRepliesAsQt_data();
    void deferredRepliesAsQt();
    void withoutScopeTheValueItself();
    void stoppedWriterGivesNothing();
};

namespace {

// QJsonDocument's text of one number, without the brackets of the array that holds it.
QByteArray qtNumber(double number)
{
    // QJsonDocument only writes an array or object, so the number goes into a one-element array.
    // mid(1, size - 2) then strips the brackets: "[12.34]" gives "12.34".
    const QByteArray text = QJsonDocument(QJsonArray {number}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

QByteArray ownNumber(double number)
{
    QByteArray out;
    JsonText::appendNumber(out, number);
    return out;
}

// Returns an empty path when the file cannot be opened or fully written. opened() then yields null
// for that path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    return path;
}

// Null when the file cannot be opened for reading. Each call opens the file afresh, so a file used
// in two places of a reply gets two separate handles.
std::unique_ptr<QFile> opened(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    return file->open(QIODevice::ReadOnly) ? std::move(file) : nullptr;
}

// Seeded, so the same size and seed always give the same bytes.
QByteArray bytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : data)
        c = char(random.bounded(256));
    return data;
}

// The values a reply holds, as built on the GUI thread: once through BulkJson and once as the
// old code built them (QJsonValue trees).
struct Values
{
    QList<QList<float>> lists;
    QList<TimestampedData> history;
    QList<QByteArray> files;
};

// The reference reply, built as a full QJsonValue tree by floatListsToJson, timestampedDataToJson
// and toBase64. File i takes names[i % 5], so five files use each name once. The non-ASCII path
// exercises UTF-8 in the envelope text.
QJsonObject oldReply(const Values &values)
{
    QJsonObject files;
    QJsonArray recorded;
    const char *names[] = {"edf", "kvd", "gamelog", "log", "kvx"};
    for (qsizetype i = 0; i < values.files.size(); ++i) {
        files.insert(
            QString::fromLatin1(names[i % 5]), QString::fromLatin1(values.files.at(i).toBase64()));
        recorded.append(QJsonObject {
            {"type", names[i % 5]}, {"data", QString::fromLatin1(values.files.at(i).toBase64())}});
    }
    return QJsonObject {{"command", "spectrumandfiles"}, {"data", floatListsToJson(values.lists)},
        {"spectrum", timestampedDataToJson(values.history)}, {"files", files},
        {"recorded", recorded}, {"path", QStringLiteral("Zoë/脑电")}};
}

// The same reply shape built through BulkJson. Each file is written to dir and opened once for
// each of its two places. Inside a DeferredJson::Scope these calls leave small placeholders, which
// is why the envelope stays under 4096 bytes (see deferredRepliesAsQt).
QJsonObject newReply(const Values &values, const QTemporaryDir &dir)
{
    QJsonObject files;
    QJsonArray recorded;
    const char *names[] = {"edf", "kvd", "gamelog", "log", "kvx"};
    for (qsizetype i = 0; i < values.files.size(); ++i) {
        const QString path = writeFile(dir, QString::number(i), values.files.at(i));
        files.insert(QString::fromLatin1(names[i % 5]), BulkJson::fileBase64(opened(path)));
        recorded.append(
            QJsonObject {{"type", names[i % 5]}, {"data", BulkJson::fileBase64(opened(path))}});
    }
    return QJsonObject {{"command", "spectrumandfiles"},
        {"data", BulkJson::floatLists(values.lists)},
        {"spectrum", BulkJson::timestampedData(values.history)}, {"files", files},
        {"recorded", recorded}, {"path", QStringLiteral("Zoë/脑电")}};
}

} // namespace

// The cases include negative zero, values around 2^53, the 1e21 switch to exponent form, the
// smallest subnormal, the largest double, NaN and both infinities.
void TestBulkJson::numbersAsQt_data()
{
    QTest::addColumn<double>("number");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char *name;
        double number;
    } rows[] = {{"zero", 0.0}, {"negative zero", -0.0}, {"one", 1.0}, {"integer valued", 3.0},
        {"negative integer", -17.0}, {"hundredths", 12.34}, {"negative hundredths", -0.01},
        {"1e5 (exponent form is shorter)", 100000.0}, {"123456", 123456.0}, {"1e15", 1e15},
        {"1e16", 1e16}, {"2^53", 9007199254740992.0}, {"9.1e15", 9.1e15}, {"1e21", 1e21},
        {"1e22", 1e22}, {"12300000", 12300000.0}, {"2^53+2", 9007199254740994.0}, {"0.1", 0.1},
        {"0.001", 0.001}, {"1e-4", 1e-4}, {"1e-5", 1e-5}, {"1.5e-5", 1.5e-5}, {"third", 1.0 / 3},
        {"smallest", 5e-324}, {"largest", std::numeric_limits<double>::max()}, {"3e300", 3e300},
        {"-2.5e-7", -2.5e-7}, {"float cut 1e10", cutToHundredths(3e10f)}, {"not a number", nan},
        {"infinity", inf}, {"minus infinity", -inf}};
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.number;
}

void TestBulkJson::numbersAsQt()
{
    QFETCH(double, number);
    QCOMPARE(ownNumber(number), qtNumber(number));
}

// 40000 random bit patterns reach NaN payloads, subnormals and huge exponents. The sample side
// takes a random fraction times 10^-6 to 10^8 (bounded's upper end is excluded), gives it a random
// sign and cuts it to hundredths. The failure text prints 17 significant digits, enough to tell
// any two doubles apart.
void TestBulkJson::randomNumbersAsQt()
{
    // Any bit pattern, and the hundredths the sample and spectrum commands send.
    QRandomGenerator random(7);
    for (int i = 0; i < 40000; ++i) {
        double number = 0;
        const quint64 bits = random.generate64();
        std::memcpy(&number, &bits, sizeof(number));
        const float sample = float(random.generateDouble() * std::pow(10.0, random.bounded(-6, 9)))
            * (random.bounded(2) ? 1.0f : -1.0f);
        for (double value : {number, cutToHundredths(sample)})
            if (ownNumber(value) != qtNumber(value))
                QFAIL(qPrintable(QStringLiteral("%1: %2 against Qt's %3")
                                     .arg(value, 0, 'g', 17)
                                     .arg(QString::fromLatin1(ownNumber(value)),
                                         QString::fromLatin1(qtNumber(value)))));
    }
}

// Sizes 0 to 39 cover every remainder modulo 3. base64Size must predict the text length exactly,
// e.g. 4 bytes give 8 characters.
void TestBulkJson::base64AsQt()
{
    for (qsizetype size = 0; size < 40; ++size) {
        const QByteArray data = bytes(size, quint32(size));
        QByteArray whole;
        JsonText::appendBase64(whole, data.constData(), data.size());
        QCOMPARE(whole, data.toBase64());
        QCOMPARE(JsonText::base64Size(size), whole.size());
        // Pieces of multiples of 3 join into the whole.
        QByteArray pieces;
        // Every piece but the last is 6 bytes, so padding can only appear at the very end.
        for (qsizetype at = 0; at < size; at += 6)
            JsonText::appendBase64(pieces, data.constData() + at, qMin<qsizetype>(6, size - at));
        QCOMPARE(pieces, whole);
    }
}

void TestBulkJson::deferredRepliesAsQt_data()
{
    QTest::addColumn<bool>("pretty");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("fileBytes");
    QTest::newRow("compact, empty") << false << 0 << 0 << 0;
    QTest::newRow("indented, empty") << true << 0 << 0 << 0;
    // Three channels with two entries each, one of them emptied by channelData, and five files of
    // 1 to 5 bytes.
    QTest::newRow("compact, empty channels") << false << 3 << 2 << 1;
    QTest::newRow("compact") << false << 8 << 20 << 1000;
    QTest::newRow("indented") << true << 8 << 20 << 1000;
    // Bigger than one piece of the file reader, and not a multiple of 3.
    QTest::newRow("compact, files over one piece") << false << 2 << 3 << 3 * 64 * 1024 * 2 + 2;
    QTest::newRow("indented, files over one piece") << true << 2 << 3 << 3 * 64 * 1024 + 1;
}

void TestBulkJson::deferredRepliesAsQt()
{
    QFETCH(bool, pretty);
    QFETCH(int, channels);
    QFETCH(int, entries);
    QFETCH(int, fileBytes);
    // Seeded from the row's figures, so each row repeats exactly.
    QRandomGenerator random(quint32(channels * 1000 + entries));
    // Each channel gets count values with a random sign and a magnitude between 10^-3 and 10^6.
    // The first channel is then emptied.
    const auto channelData = [&](int count) {
        QList<QList<float>> lists(channels);
        for (QList<float> &list : lists)
            for (int i = 0; i < count; ++i)
                list.append(
                    float((random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(-3, 7))));
        if (!lists.isEmpty())
            lists.first().clear(); // an empty channel too
        return lists;
    };
    Values values;
    values.lists = channelData(entries);
    for (int i = 0; i < entries; ++i)
        values.history.append(TimestampedData(1760000000000 + i * 100, channelData(5)));
    // Up to five files, of fileBytes to fileBytes + 4 bytes, so their sizes fall on different
    // remainders modulo 3.
    for (int i = 0; i < 5 && fileBytes > 0; ++i)
        values.files.append(bytes(fileBytes + i, quint32(i)));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const QString time = QStringLiteral("2026-01-02 10:11:12.345");
    // A fixed time string keeps the expected envelope and the placeholder envelope alike apart
    // from the bulk values.
    const QByteArray expected = ReplyJson::envelope(oldReply(values), true, time, pretty);
    // While the scope lives, the BulkJson calls in newReply register their values with it. take()
    // then hands them over as a DeferredJson.
    DeferredJson::Scope scope;
    const QJsonObject reply = newReply(values, dir);
    const DeferredJson deferred = scope.take();
    QCOMPARE(deferred.isEmpty(), false);
    const QByteArray withPlaceholders = ReplyJson::envelope(reply, true, time, pretty);
    // Even with files of several hundred KiB, the placeholder text stays small, so none of the
    // bulk data went into it.
    QVERIFY(withPlaceholders.size() < 4096);
    const std::atomic<bool> running {false};
    // The flag passed here is false, so completion runs to the end. With true it gives nothing
    // (see stoppedWriterGivesNothing).
    const QByteArray completed = deferred.complete(withPlaceholders, pretty, running);
    // On a mismatch the first differing byte is located, and 120 bytes around it are logged from
    // both texts, to show where they part.
    if (completed != expected) {
        qsizetype at = 0;
        while (at < completed.size() && at < expected.size() && completed[at] == expected[at])
            ++at;
        qWarning() << "first difference at" << at << completed.mid(qMax(0, int(at) - 60), 120)
                   << expected.mid(qMax(0, int(at) - 60), 120);
    }
    QVERIFY(completed == expected);
    // Made a piece at a time, as replies leave: the same bytes whatever the pieces' size (one
    // byte included: the text's own UTF-8 characters are never split).
    for (const qsizetype pieceBytes : {qsizetype(1), qsizetype(7), qsizetype(4096)}) {
        // A fresh scope and reply for each piece size, so each stream gets its own deferred
        // values.
        DeferredJson::Scope pieces;
        const QJsonObject again = newReply(values, dir);
        ReplyStream stream(ReplyJson::envelope(again, true, time, pretty), pieces.take(), pretty);
        QByteArray made;
        ReplyStream::Step step = ReplyStream::Step::More;
        while (step == ReplyStream::Step::More) {
            const qsizetype before = made.size();
            // A step that adds nothing is allowed only as the last one. A piece starting with a
            // byte of the form 10xxxxxx would have split a UTF-8 character such as those in
            // "Zoë/脑电".
            step = stream.next(made, pieceBytes);
            QVERIFY2(
                made.size() > before || step != ReplyStream::Step::More, "a piece made nothing");
            if (made.size() > before)
                QVERIFY2(
                    (uchar(made.at(before)) & 0xC0) != 0x80, "a piece began inside a character");
        }
        QCOMPARE(step, ReplyStream::Step::Done);
        QVERIFY2(
            made == expected, qPrintable(QStringLiteral("pieces of %1 bytes").arg(pieceBytes)));
    }
    // The WebSocket and bridge road: QJsonDocument's compact text of the whole object.
    QJsonObject withResult = oldReply(values);
    withResult.insert("result", true);
    DeferredJson::Scope second;
    QJsonObject again = newReply(values, dir);
    again.insert("result", true);
    const QByteArray placeholders = QJsonDocument(again).toJson(QJsonDocument::Compact);
    QVERIFY(second.take().complete(placeholders, false, running)
        == QJsonDocument(withResult).toJson(QJsonDocument::Compact));
}

// Without a scope, BulkJson returns the real values, equal to what the tree helpers build. An
// Immediate scope nested inside a collecting one also gives real values, and passes nothing up to
// the outer scope.
void TestBulkJson::withoutScopeTheValueItself()
{
    // Commands called directly, and the plain front end, read the values themselves.
    const QList<QList<float>> lists {{1.239f, -1.239f, 0.0f}, {}, {3e10f}};
    QCOMPARE(BulkJson::floatLists(lists), QJsonValue(floatListsToJson(lists)));
    const QList<TimestampedData> history {TimestampedData(5, {{0.1234f}})};
    QCOMPARE(BulkJson::timestampedData(history), QJsonValue(timestampedDataToJson(history)));
    QTemporaryDir dir;
    const QByteArray data = bytes(1000, 3);
    const QString path = writeFile(dir, "f", data);
    QCOMPARE(BulkJson::fileBase64(opened(path)).toString(), QString::fromLatin1(data.toBase64()));
    DeferredJson::Scope collecting;
    {
        const DeferredJson::Scope immediate(DeferredJson::Scope::Immediate);
        QCOMPARE(BulkJson::floatLists(lists), QJsonValue(floatListsToJson(lists)));
    }
    QVERIFY(collecting.take().isEmpty());
}

// A stop flag already true makes complete return empty text instead of a partial reply.
void TestBulkJson::stoppedWriterGivesNothing()
{
    DeferredJson::Scope scope;
    const QJsonObject reply {{"data", BulkJson::floatLists({{1.0f, 2.0f}})}};
    const std::atomic<bool> stopped {true};
    QVERIFY(scope.take().complete(ReplyJson::compact(reply), false, stopped).isEmpty());
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestBulkJson)
#include "tst_bulkjson.moc"
