/*
 * Drives the mental-state commands directly and through the test server against a real engine and
 * a real recogniser, both fed from a manual clock. Each test gets a fresh temporary folder,
 * context, feed and Portal from init(), and cleanup() tears them down in reverse. The private
 * helper run() calls a command's processNodeCommand on node 0, and status() reads
 * MentalStateStatus through it. Synthetic blocks come from feedRhythm(), which advances the
 * simulated clock before handing data to the engine, and recordState() combines the record command
 * with feeding until the portal reports the state has ended.
 */
#include "commandtestserver.h"
#include "enginefeed.h"

#include "api/mentalstatecommands.h"
#include "recognition/portal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The mental-state commands on a real engine fed on a manual clock and a real recogniser. The
// engine of these tests has no device object, so the commands that need a running device are
// called past the node checks; getmentalstatefile needs none and goes through HTTP, WebSocket
// and the window's bridge.
class tst_MentalStateCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordNeedsAnIndexInRange_data();
    void recordNeedsAnIndexInRange();
    void recordRefusedWhileTheUserRecords();
    void recordRefusedByTheEngineSaysWhy();
    void eraseOfAMissingStateIsAccepted();
    void stateFileOverEveryRoad();
    void stateFileNeverLeavesTheFolder_data();
    void stateFileNeverLeavesTheFolder();
    void recordTrainAndFollowTheRhythm();

private:
    // The arguments are copied because processNodeCommand takes a mutable map. The referrer
    // defaults to HTTP, and ok receives the command's own true/false answer separately from the
    // reply.
    QJsonObject run(BaseCortexCoreNodeCommand &command, const QMap<QString, QString> &args = {},
        bool *ok = nullptr, Referrer referrer = Referrer::HTTP)
    {
        QJsonObject reply;
        QMap<QString, QString> copy = args;
        const bool result = command.processNodeCommand(m_context->core(0), referrer, reply, copy);
        if (ok)
            *ok = result;
        return reply;
    }
    QJsonObject status()
    {
        MentalStateStatus command(m_context.get(), nullptr, nullptr);
        return run(command);
    }
    // Records state n through the command, feeding the rhythm hz until it ends.
    void recordState(int n, float hz);
    void writeStateFile(const QString &name);
    // One block of 25 samples: on every channel the rhythm hz (phase by channel) in a little
    // noise, as an electrode picks it up.
    void feedRhythm(float hz);
    quint32 m_noise = 1;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeApiContext> m_context;
    std::unique_ptr<EngineFeed> m_feed;
    std::unique_ptr<Portal> m_portal;
    QString m_folder;
};

void tst_MentalStateCommands::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_context = std::make_unique<FakeApiContext>();
    // The trailing slash is needed because other paths are built by appending names to this
    // folder.
    m_context->folder = m_dir->path() + QLatin1Char('/');
    CortexCore *core = m_context->core(0);
    core->setDataFolder(m_context->folder);
    m_feed = std::make_unique<EngineFeed>(core, 4, 125);
    QVERIFY(m_feed->ready);
    m_portal = std::make_unique<Portal>(core);
    // State files live in a MentalStates subfolder, so files placed in the temporary folder itself
    // lie outside it.
    m_folder = m_dir->filePath(QStringLiteral("MentalStates")) + QLatin1Char('/');
    m_portal->setFolder(m_folder);
    m_context->portals.insert(0, m_portal.get());
    // The spy must exist before deviceStarted is emitted, because the portal's scan, signalled by
    // recordsChanged, may finish as soon as the signal is handled.
    QSignalSpy scanned(m_portal.get(), &Portal::recordsChanged);
    emit core->deviceStarted();
    QTRY_VERIFY(!scanned.isEmpty());
}

void tst_MentalStateCommands::cleanup()
{
    // The context's portal map is emptied first so it holds no pointer to the portal once it is
    // destroyed. The portal, built on the context's core, goes before the feed and the context.
    m_context->portals.clear();
    m_portal.reset();
    m_feed.reset();
    m_context.reset();
    m_dir.reset();
}

void tst_MentalStateCommands::recordNeedsAnIndexInRange_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("index");
    QTest::addColumn<bool>("accepted");
    // Out of range at the low end; the valid range is 1 to 4.
    QTest::newRow("0") << "index"
                       << "0" << false;
    // One past the highest of the four states.
    QTest::newRow("5 of 4") << "index"
                            << "5" << false;
    // The value is under the wrong key, so the index is missing.
    QTest::newRow("missing") << "other"
                             << "2" << false;
    QTest::newRow("not a number") << "index"
                                  << "two" << false;
    // Accepted even with an upper-case key, so the key is matched regardless of case.
    QTest::newRow("INDEX=2") << "INDEX"
                             << "2" << true;
    // Qt's toInt passes over a sign, blanks and whatever follows a NUL: each started state 1.
    QTest::newRow("1 and NUL") << "index" << QStringLiteral("1") + QChar(0) << false;
    QTest::newRow("1 NUL 9") << "index" << QStringLiteral("1") + QChar(0) + QStringLiteral("9")
                             << false;
    QTest::newRow("blank 1") << "index"
                             << " 1" << false;
    QTest::newRow("1 blank") << "index"
                             << "1 " << false;
    QTest::newRow("+1") << "index"
                        << "+1" << false;
    // A leading zero is accepted and still means state 1.
    QTest::newRow("01") << "index"
                        << "01" << true;
}

void tst_MentalStateCommands::recordNeedsAnIndexInRange()
{
    QFETCH(QString, key);
    QFETCH(QString, index);
    QFETCH(bool, accepted);
    RecordMentalState command(m_context.get(), nullptr, nullptr);
    bool ok = false;
    QSignalSpy started(m_portal.get(), &Portal::stateRecordingStarted);
    const QJsonObject reply = run(command, {{key, index}}, &ok);
    QCOMPARE(ok, accepted);
    if (!accepted)
        QCOMPARE(reply.value("error").toString(), "Provide 'index' of state between 1 and 4");
    // The recording start is posted, so the spy only sees it after the event loop has run.
    QCoreApplication::processEvents();
    QCOMPARE(started.size(), accepted ? 1 : 0);
    // Stops whatever an accepted row started, so the next data row begins from idle.
    m_portal->stopRecognition();
}

void tst_MentalStateCommands::recordRefusedWhileTheUserRecords()
{
    m_context->core(0)->startRecord(QStringLiteral("session"), true);
    RecordMentalState command(m_context.get(), nullptr, nullptr);
    bool ok = true;
    const QJsonObject reply = run(command, {{"index", "1"}}, &ok);
    QVERIFY(!ok);
    QVERIFY(reply.value("error").toString().startsWith("A recording is running"));
    QCoreApplication::processEvents();
    // The user's own recording is still the one on file, so the refused command did not replace
    // it.
    QVERIFY(m_context->core(0)->lastRecordFileName().endsWith("/session"));
    m_context->core(0)->stopRecord();
}

void tst_MentalStateCommands::recordRefusedByTheEngineSaysWhy()
{
    // The engine could not create the state's file: the command answered true and the status
    // said Recording for ever, without an error.
    QVERIFY(QDir().mkpath(m_portal->temporaryBase(1) + ".edf"));
    RecordMentalState command(m_context.get(), nullptr, nullptr);
    bool ok = true;
    const QJsonObject reply = run(command, {{"index", "1"}}, &ok);
    QVERIFY(!ok);
    QVERIFY2(reply.value("error").toString().startsWith("State 1 was not recorded: "),
        qPrintable(reply.value("error").toString()));
    QCoreApplication::processEvents();
    const QJsonObject state = status();
    // The refusal must also leave the status consistent: not recognising, not recording, and the
    // same error listed in trainingError.
    QCOMPARE(state.value("recognitionState").toString(), "NotRecognizing");
    QVERIFY(!m_context->core(0)->isRecording());
    QVERIFY(state.value("trainingError").toArray().contains(reply.value("error")));
}

void tst_MentalStateCommands::eraseOfAMissingStateIsAccepted()
{
    EraseMentalState command(m_context.get(), nullptr, nullptr);
    bool ok = false;
    run(command, {{"index", "3"}}, &ok);
    QVERIFY(ok);
    QCoreApplication::processEvents();
    // Erasing state 3, which was never recorded, succeeds and leaves the list of recorded states
    // empty.
    QCOMPARE(m_portal->recordedStates(), QList<int>());
}

void tst_MentalStateCommands::writeStateFile(const QString &name)
{
    QFile file(m_folder + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("state bytes of " + name.toUtf8());
}

void tst_MentalStateCommands::stateFileOverEveryRoad()
{
    writeStateFile("1.edf");
    // 01.edf has different contents from 1.edf, so the index=01 request below shows that the index
    // string names the file as given.
    writeStateFile("01.edf");
    const QByteArray one = "state bytes of 1.edf";
    CommandTestServer server(m_context.get());

    // Over WebSocket and the bridge, the file comes back base64-encoded under "file", with the
    // name carrying a .b64 suffix.
    QJsonObject reply = server.webSocket("getmentalstatefile?index=1");
    QCOMPARE(reply.value("result").toBool(), true);
    QCOMPARE(reply.value("filename").toString(), "1.edf.b64");
    QCOMPARE(QByteArray::fromBase64(reply.value("file").toString().toLatin1()), one);

    reply = server.bridge(R"({"command":"getmentalstatefile","index":"1"})");
    QCOMPARE(reply.value("filename").toString(), "1.edf.b64");

    // Over HTTP the default reply is a download: the plain name, with decodeBase64 set and the
    // data under "asfile".
    reply = server.http("/getmentalstatefile?index=1");
    QCOMPARE(reply.value("filename").toString(), "1.edf");
    QCOMPARE(reply.value("decodeBase64").toBool(), true);
    QCOMPARE(QByteArray::fromBase64(reply.value("asfile").toString().toLatin1()), one);

    // With base64=false, HTTP falls back to the encoded name with the .b64 suffix.
    reply = server.http("/getmentalstatefile?index=1&base64=false");
    QCOMPARE(reply.value("filename").toString(), "1.edf.b64");

    reply = server.http("/getmentalstatefile?index=01");
    QCOMPARE(QByteArray::fromBase64(reply.value("asfile").toString().toLatin1()),
        QByteArray("state bytes of 01.edf"));

    // State 2 has no file, so the reply fails with the file name in its error.
    reply = server.http("/getmentalstatefile?index=2");
    QCOMPARE(reply.value("result").toBool(), false);
    QCOMPARE(reply.value("error").toString(), "Unable to open file 2.edf");
}

void tst_MentalStateCommands::stateFileNeverLeavesTheFolder_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("error");
    const QString range = QStringLiteral("Provide 'index' of state between 1 and 4");
    // Indices holding a path, a separator or a sign fail the range check before any file name is
    // built.
    QTest::newRow("parent") << "../1" << range;
    QTest::newRow("absolute") << "/etc/passwd" << range;
    QTest::newRow("separator") << "1/../1" << range;
    // Refused by the range check even though a +1.edf file really exists in the folder, since one
    // is copied there.
    QTest::newRow("sign") << "+1" << range;
    // 3 is a valid index, but 3.edf is a link to a file outside the folder and must not be read.
    QTest::newRow("link out") << "3"
                              << "Unable to open file 3.edf";
}

void tst_MentalStateCommands::stateFileNeverLeavesTheFolder()
{
    QFETCH(QString, index);
    QFETCH(QString, error);
    // A file outside the state folder that a link or a crafted index could reach.
    QFile outside(m_dir->filePath("secret.edf"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("outside");
    outside.close();
    QFile::link(outside.fileName(), m_folder + "3.edf");
    QFile::copy(outside.fileName(), m_folder + "+1.edf");
    GetMentalStateFile command(m_context.get(), nullptr, nullptr);
    bool ok = true;
    const QJsonObject reply = run(command, {{"index", index}}, &ok);
    QVERIFY(!ok);
    QCOMPARE(reply.value("error").toString(), error);
    // No file contents may leak into a refused reply.
    QVERIFY(!reply.contains("asfile"));
}

void tst_MentalStateCommands::feedRhythm(float hz)
{
    // With 125 samples per second, a block of 25 is 0.2 s, and the clock moves on by llround(1000
    // * 25 / 125) = 200 ms.
    constexpr int samples = 25;
    QList<QList<float>> block(m_feed->channels);
    for (int c = 0; c < m_feed->channels; ++c) {
        for (int k = 0; k < samples; ++k) {
            // Time is taken from the feed's running sample position, so the sine stays continuous
            // from one block to the next.
            const double t = double(m_feed->position + k) / m_feed->rate;
            // The noise state steps as a linear congruential generator from a fixed seed, so every
            // run gets the same noise.
            m_noise = m_noise * 1103515245u + 12345u;
            // Amplitude 50 with the channel number as phase. (m_noise >> 16) % 2001 / 1000.0 - 1.0
            // lies in [-1, 1] in steps of 0.001, so the noise is at most ±5.
            block[c].append(float(50 * std::sin(2 * M_PI * hz * t + c)
                + 5.0 * ((m_noise >> 16) % 2001 / 1000.0 - 1.0)));
        }
    }
    m_feed->clock->advance(qint64(std::llround(1000.0 * samples / m_feed->rate)));
    // The clock moves before the block is added, so the engine stamps the block with the time at
    // its end.
    m_feed->core->addDataChannelWise(block);
    m_feed->position += samples;
}

void tst_MentalStateCommands::recordState(int n, float hz)
{
    RecordMentalState command(m_context.get(), nullptr, nullptr);
    bool ok = false;
    run(command, {{"index", QString::number(n)}}, &ok);
    QVERIFY(ok);
    // The spy is created before the posted start runs, so even a quick end of the state is caught.
    QSignalSpy ended(m_portal.get(), &Portal::stateRecordingEnded);
    QCoreApplication::processEvents(); // the posted recordState
    QCOMPARE(status().value("recognitionState").toString(), "Recording");
    // The duration counts what the recording thread has written, which trails the blocks
    // handed over: feed until the state ends (bounded), letting that thread catch up.
    for (int i = 0; i < 400 && ended.isEmpty(); ++i) {
        for (int b = 0; b < 5; ++b)
            feedRhythm(hz);
        QTest::qWait(1);
    }
    QCOMPARE(ended.size(), 1);
}

void tst_MentalStateCommands::recordTrainAndFollowTheRhythm()
{
    // As a user does it: two states of 10 s with different dominant rhythms, training, then
    // the live rhythm switched every 5 s for 60 s; lastState must follow.
    recordState(1, 10);
    recordState(2, 20);
    QJsonObject reply = status();
    QCOMPARE(reply.value("recognitionState").toString(), "NotRecognizing");
    QCOMPARE(reply.value("canBeTrained").toBool(), true);
    QCOMPARE(reply.value("recordedStates").toArray(), QJsonArray({1, 2}));
    // No recognition has run yet, so lastState is still -1.
    QCOMPARE(reply.value("lastState").toInt(), -1);
    QVERIFY(!reply.contains("trainingError"));

    StartMentalStateRecognition start(m_context.get(), nullptr, nullptr);
    QElapsedTimer training;
    training.start();
    bool ok = false;
    run(start, {}, &ok);
    QVERIFY(ok);
    QCoreApplication::processEvents(); // the posted start: training runs, this thread goes on
    QCOMPARE(status().value("recognitionState").toString(), "Training");
    QTRY_COMPARE_WITH_TIMEOUT(
        status().value("recognitionState").toString(), QString("Recognizing"), 60000);
    const qint64 trainingMs = training.elapsed();
    QCOMPARE(status().value("isRecognizing").toBool(), true);

    // Decisions stamped with the simulated time of the block that produced them.
    struct Decision
    {
        double seconds;
        int state;
    };
    QList<Decision> decisions;
    double now = 0;
    // now is advanced by the feeding loop, so each decision is stamped with the simulated time of
    // the block just processed.
    connect(m_portal.get(), &Portal::stateRecognized, this, [&](int state) {
        decisions.append({now, state});
    });
    const double segment = 5.0;
    const int segments = 12; // 60 s
    const double blockSeconds = 25 / 125.0;
    for (int s = 0; s < segments; ++s) {
        // Even segments use 20 Hz (state 2) and odd ones 10 Hz (state 1). Each segment is 5.0 /
        // 0.2 = 25 blocks.
        const float hz = s % 2 == 0 ? 20 : 10;
        for (int b = 0; b < int(segment / blockSeconds); ++b) {
            feedRhythm(hz);
            now += blockSeconds;
            QCoreApplication::processEvents();
        }
    }
    // The last segment, s = 11, is odd and so 10 Hz, so recognition must settle on state 1.
    QTRY_COMPARE(m_portal->lastState(), 1);

    // A decision is judged once its 2 s window lies wholly inside one rhythm.
    int judged = 0;
    int right = 0;
    QList<double> latencies;
    for (int s = 0; s < segments; ++s) {
        const int expected = s % 2 == 0 ? 2 : 1;
        const double begin = s * segment;
        bool found = false;
        for (const Decision &d : std::as_const(decisions)) {
            // A decision belongs to segment s if its time lies in (begin, begin + 5]. Decisions
            // outside that range are skipped for this segment.
            if (d.seconds <= begin + 1e-9 || d.seconds > begin + segment + 1e-9)
                continue;
            // Latency is the time to the first correct decision in the segment. For example, with
            // begin = 5 and state 1 at 6.4 s, the latency is 1.4.
            if (!found && d.state == expected) {
                latencies.append(d.seconds - begin);
                found = true;
            }
            // Decisions from 2 s into the segment are counted for accuracy, and earlier ones are
            // not. With begin = 5, a decision at 7.2 s is counted and one at 6.4 s is not.
            if (d.seconds >= begin + 2.0 - 1e-9) {
                ++judged;
                right += d.state == expected ? 1 : 0;
            }
        }
        // Every segment, including the first, must reach its expected state at least once.
        QVERIFY2(found, qPrintable(QStringLiteral("segment %1 never recognised").arg(s)));
    }
    std::sort(latencies.begin(), latencies.end());
    const double accuracy = double(right) / judged;
    // With 12 latencies, the reported median is latencies.at(6), the upper of the two middle
    // values.
    qInfo().noquote() << QStringLiteral(
        "Recognition over %1 s of switching: %2 of %3 decisions right (%4 %), switch to right "
        "state median %5 s, worst %6 s; training %7 ms (wall clock, this build)")
                             .arg(segments * segment)
                             .arg(right)
                             .arg(judged)
                             .arg(100.0 * accuracy, 0, 'f', 1)
                             .arg(latencies.at(latencies.size() / 2), 0, 'f', 2)
                             .arg(latencies.last(), 0, 'f', 2)
                             .arg(trainingMs);
    // At least 95 % of the counted decisions must match the rhythm being fed.
    QVERIFY2(accuracy >= 0.95, qPrintable(QString::number(accuracy)));

    StopMentalStateRecognition stop(m_context.get(), nullptr, nullptr);
    run(stop, {}, &ok);
    QVERIFY(ok);
    QCoreApplication::processEvents();
    QCOMPARE(status().value("recognitionState").toString(), "NotRecognizing");
    // Stopping recognition also resets lastState to -1.
    QCOMPARE(status().value("lastState").toInt(), -1);
}

QTEST_MAIN(tst_MentalStateCommands)
#include "tst_mentalstatecommands.moc"
