/*
 * Checks Montage, an owning list of AmplifierChannel pointers with a name, a file name derived
 * from it, a sample rate and per-channel filter chains. Channels are built by the channel and
 * channels helpers and handed to a montage, which then deletes them; erase and copyChannels are
 * how channels leave it. The tests cover lookups, list editing, the JSON and text forms, copying,
 * moving and self-assignment. They use OpenMontage to reach the protected chain calls and
 * DestroyCounter to check that each filter object of a chain is destroyed exactly once.
 */
#include "signal/montage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {

// Opens the protected chain operations to the tests.
class OpenMontage : public Montage
{
public:
    using Montage::Montage;
    using Montage::operator=;
    using Montage::createChannelFilterList;
    using Montage::getData;
    using Montage::removeChannelFilterList;
};

AmplifierChannel *channel(const QString &name, ChannelType type = EEG)
{
    // The channel is created on the heap for the caller. Once it is passed to a montage, the
    // montage deletes it.
    auto *c = new AmplifierChannel(0, 1.0f, type);
    c->setChannelName(name);
    return c;
}

QList<AmplifierChannel *> channels(const QStringList &names)
{
    QList<AmplifierChannel *> list;
    for (const QString &name : names)
        list.append(channel(name));
    return list;
}

// Counts how often each filter object of a montage's chains is destroyed.
struct DestroyCounter
{
    // One counter per watched filter, in watch order: an address may be reused once a filter
    // is gone, so addresses cannot tell filters apart.
    std::shared_ptr<QList<int>> counts = std::make_shared<QList<int>>();
    // Connects to the destroyed signal of every filter now in each channel's chain. Called again
    // after chains are rebuilt, it adds new slots rather than reusing old ones.
    void watch(const Montage &montage)
    {
        for (int i = 0; i < montage.size(); ++i) {
            for (AbstractFilter *filter : montage[i]->getFilterChain().filters()) {
                const qsizetype slot = counts->size();
                counts->append(0);
                // Each lambda keeps its own copy of the shared pointer and its slot index, so a
                // count reaches the right filter even when an address is reused.
                QObject::connect(
                    filter, &QObject::destroyed, [counts = counts, slot] { ++(*counts)[slot]; });
            }
        }
    }
    bool eachDestroyedOnce() const
    {
        for (int count : *counts) {
            if (count != 1)
                return false;
        }
        // An empty list counts as failure, so a test that watched no filters cannot pass.
        return !counts->isEmpty();
    }
};

void giveFilters(Montage &montage, float fs)
{
    for (int i = 0; i < montage.size(); ++i) {
        // Three filter settings per channel make createChannelFilterList build a chain of three
        // filters, as sampleRateReachesChannels checks.
        montage[i]->setLPF(30);
        montage[i]->setHPF(1);
        montage[i]->setBSF(50);
    }
    montage.setCurrentSampleFreq(fs);
}

} // namespace

class TestMontage : public QObject
{
    Q_OBJECT

private slots:
    void constructionAndLookups();
    void listOperations();
    void eraseHandsTheChannelOver();
    void pointersAreOwnedOnce();
    void fileNameFromJsonName_data();
    void fileNameFromJsonName();
    void jsonAppendsChannels();
    void jsonRoundTrip();
    void textForm();
    void textRoundTrip();
    void assignmentCopiesChannels();
    void selfAssignmentKeepsTheMontage();
    void copyChannelsReplacesTheTarget();
    void moveConstructor();
    void sampleRateReachesChannels();
    void everyFilterDeletedOnce();
};

void TestMontage::constructionAndLookups()
{
    const Montage empty;
    QVERIFY(empty.empty());
    QCOMPARE(empty.size(), 0);
    QCOMPARE(empty.getCurrentSampleFreq(), 0.0f);
    // A default montage has no channels, rate 0 and type 0.
    QCOMPARE(int(empty.getType()), 0);

    QList<AmplifierChannel *> list = channels({"Fp1", "ECG1", "O1", "ECG2"});
    list[1]->setChannelType(ECG);
    list[3]->setChannelType(ECG);
    Montage montage(list);
    QCOMPARE(montage.size(), 4);
    QCOMPARE(montage[0], list[0]);
    // Indexing out of range on either side gives nullptr.
    QVERIFY(montage[4] == nullptr);
    QVERIFY(montage[-1] == nullptr);
    QCOMPARE(montage.getChannelNames(), (QStringList {"Fp1", "ECG1", "O1", "ECG2"}));
    // ECG positions are reported 1-based, so the channels at index 1 and 3 give {2, 4}.
    // getIndexByName returns the 0-based index and matches the whole name, case included.
    QCOMPARE(montage.getECGChannel(), (QSet<int> {2, 4}));
    QCOMPARE(montage.getIndexByName("O1"), 2);
    QCOMPARE(montage.getIndexByName("o1"), -1);
    QCOMPARE(montage.getIndexByName("O"), -1);
    QVERIFY(montage.getMontageName().isEmpty());

    // Sets each channel's index to its 1-based position.
    montage.rebuildMontageChannelList();
    for (int i = 0; i < montage.size(); ++i)
        QCOMPARE(montage[i]->getIndex(), i + 1);

    QList<ChannelData> data(1);
    data[0].color = Qt::red;
    data[0].info = "kept";
    // The list grows to one entry per channel. Existing entries keep their colour and info and
    // only receive the channel name.
    montage.makeChannelDataList(data);
    QCOMPARE(data.size(), 4);
    QCOMPARE(data[0].name, QStringLiteral("Fp1"));
    QCOMPARE(data[0].color, QColor(Qt::red));
    QCOMPARE(data[0].info, QStringLiteral("kept"));
    QCOMPARE(data[3].name, QStringLiteral("ECG2"));
}

void TestMontage::listOperations()
{
    Montage montage(channels({"A", "C"}));
    montage.insert(1, channel("B"));
    montage.push_back(channel("D"));
    montage.insert(0, channel("start"));
    montage.insert(99, channel("end")); // clamped to the end
    QCOMPARE(montage.getChannelNames(), (QStringList {"start", "A", "B", "C", "D", "end"}));

    montage.removeChannel(0);
    montage.removeChannel(10); // nothing
    montage.removeChannel(-1); // nothing
    QCOMPARE(montage.getChannelNames(), (QStringList {"A", "B", "C", "D", "end"}));

    // resize does not grow the montage beyond the channels it holds.
    montage.resize(100);
    QCOMPARE(montage.size(), 5);

    montage.clearChannel();
    QVERIFY(montage.empty());
}

void TestMontage::eraseHandsTheChannelOver()
{
    Montage montage(channels({"A", "B", "C"}));
    // erase does not delete the channel, so the test takes it into a unique_ptr first. erase
    // returns the channel that now sits at the erased position.
    std::unique_ptr<AmplifierChannel> middle(montage[1]);
    AmplifierChannel *now = montage.erase(1);
    QCOMPARE(now, montage[1]);
    QCOMPARE(now->getName(), QStringLiteral("C"));

    std::unique_ptr<AmplifierChannel> last(montage[montage.size() - 1]);
    // Erasing the last channel, or an index past the end, returns nullptr because no channel
    // follows.
    QVERIFY(montage.erase(montage.size() - 1) == nullptr);
    QCOMPARE(montage.getChannelNames(), QStringList {"A"});
    QVERIFY(montage.erase(5) == nullptr);
    QCOMPARE(montage.size(), 1);
    // The erased channels are still alive and now belong to the test.
    QCOMPARE(middle->getName(), QStringLiteral("B"));
    QCOMPARE(last->getName(), QStringLiteral("C"));
}

// A channel pushed twice used to sit twice in the list and was deleted twice with the montage;
// a null pointer made every later lookup and copy dereference null.
void TestMontage::pointersAreOwnedOnce()
{
    Montage montage;
    AmplifierChannel *a = channel("A");
    // push_back and insert both refuse a pointer already in the list and a null pointer, leaving
    // one channel.
    montage.push_back(a);
    montage.push_back(a);
    montage.insert(0, a);
    montage.push_back(nullptr);
    montage.insert(0, nullptr);
    QCOMPARE(montage.size(), 1);

    // The list constructor drops nulls too, so the copy below never meets one.
    Montage fromList(QList<AmplifierChannel *> {channel("X"), nullptr});
    QCOMPARE(fromList.size(), 1);
    Montage copy;
    copy = fromList;
    QCOMPARE(copy.getChannelNames(), QStringList {"X"});
}

void TestMontage::fileNameFromJsonName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("Standard") << "Standard"
                              << "Standard.xml";
    QTest::newRow("already .xml") << "mine.xml"
                                  << "mine.xml";
    QTest::newRow(".xml inside") << "a.xml.bak"
                                 << "a.xml.bak";
    QTest::newRow("upper-case .XML is not") << "B.XML"
                                            << "B.XML.xml";
    QTest::newRow("empty name") << ""
                                << ".xml";
}

void TestMontage::fileNameFromJsonName()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    // The file name comes from name alone: ".xml" is added unless the name already contains ".xml"
    // in lower case. The file_name key is not read.
    const Montage montage(QJsonObject {{"name", name}, {"file_name", "ignored.xml"}});
    QCOMPARE(montage.getMontageName(), name);
    QCOMPARE(montage.getMontageFileName(), fileName);
}

void TestMontage::jsonAppendsChannels()
{
    Montage montage(channels({"held"}));
    montage.setMontageName("keep");
    const QJsonArray list {QJsonObject {{"name", "J1"}, {"scale", 2}},
        QJsonObject {{"name", "J2"}, {"type", 1}}, QJsonValue(42)};
    // fromJson appends the chan_list channels to those already held and changes the name only when
    // the object has one.
    montage.fromJson(QJsonObject {{"chan_list", list}});
    QCOMPARE(montage.getMontageName(), QStringLiteral("keep")); // no "name": names stay
    QCOMPARE(montage.getChannelNames(), (QStringList {"held", "J1", "J2", ""}));
    QCOMPARE(montage[1]->getScale(), 2.0f);
    // Type 1 reads as ECG.
    QCOMPARE(montage[2]->getChannelType(), ECG);
    QCOMPARE(montage[3]->getScale(), 0.0f); // a non-object element reads as an empty object
}

void TestMontage::jsonRoundTrip()
{
    QList<AmplifierChannel *> list = channels({"Fp1", "Fp2", "EKG"});
    list[0]->setScale(0.1f);
    list[1]->setLPF(35);
    list[1]->setGroup1(12);
    list[2]->setChannelType(ECG);
    list[2]->setBSF(60);
    Montage montage(list);
    montage.fromJson(QJsonObject {{"name", "Lab"}});
    const QJsonObject json = montage.toJson();
    // QJsonObject lists its keys sorted. file_name is written from the name, giving Lab.xml here.
    QCOMPARE(json.keys(), (QStringList {"chan_list", "file_name", "name"}));
    QCOMPARE(json.value("file_name").toString(), QStringLiteral("Lab.xml"));

    const QByteArray text = QJsonDocument(json).toJson();
    const Montage back(QJsonDocument::fromJson(text).object());
    // Reading the JSON back and writing it again must give the same object.
    QCOMPARE(back.toJson(), json);
    QCOMPARE(back.getMontageFileName(), QStringLiteral("Lab.xml"));
    QCOMPARE(back[0]->getScale(), 0.1f);
    QCOMPARE(back[1]->getLPF(), 35.0f);
    QCOMPARE(back[2]->getChannelType(), ECG);
}

void TestMontage::textForm()
{
    // Each line is one channel, as key=value fields separated by ";". The blank line is skipped
    // and the "\r\n" ending is accepted.
    const QString text = "index=1;name=Fp1;type=EEG;g1=0;g2=0;scale=1;LPF=30;HPF=1;BSO=50\n"
                         "\n"
                         "index=2;name=ECG;type=ECG;g1=1;g2=0;scale=0.5;LPF=0;HPF=0;BSO=0\r\n"
                         "short;line\n";
    const Montage montage(text);
    QCOMPARE(montage.getChannelNames(), (QStringList {"Fp1", "ECG", ""}));
    QCOMPARE(montage[0]->getLPF(), 30.0f);
    QCOMPARE(montage[1]->getChannelType(), ECG);
    QCOMPARE(montage[1]->getScale(), 0.5f);
    QCOMPARE(montage[2]->getScale(), 1.0f); // too few fields: initial values
    // The ECG channel at index 1 is reported 1-based, as 2.
    QCOMPARE(montage.getECGChannel(), QSet<int> {2});

    const Montage none(QString {});
    QVERIFY(none.empty());
}

void TestMontage::textRoundTrip()
{
    // The name "a;b" contains the field separator, and the round trip below must still return it
    // unchanged.
    QList<AmplifierChannel *> list = channels({"Fp1", "a;b", "EKG"});
    list[0]->setScale(1.0f / 3.0f);
    list[0]->setLPF(30);
    list[1]->setGroup2(136);
    list[2]->setChannelType(ECG);
    list[2]->setHPF(0.5f);
    const Montage montage(list);
    const QByteArray text = montage.makeTextView();
    // The text has one line per channel, each ending in "\n".
    QCOMPARE(text.count('\n'), 3);
    const Montage back(QString::fromUtf8(text));
    QCOMPARE(back.makeTextView(), text);
    QCOMPARE(back.getChannelNames(), montage.getChannelNames());
    // 1/3 has no short decimal form, so the text must carry enough digits to read back the same
    // float.
    QCOMPARE(back[0]->getScale(), 1.0f / 3.0f);
    QCOMPARE(back[2]->getHPF(), 0.5f);
}

void TestMontage::assignmentCopiesChannels()
{
    Montage source(channels({"A", "B"}));
    source.fromJson(QJsonObject {{"name", "Src"}});
    source.setCurrentSampleFreq(250);

    Montage target(channels({"old"}));
    target.setCurrentSampleFreq(500);
    // Assignment deep-copies the channels and takes the name and file name, but the target keeps
    // its own sample rate, 500 here.
    target = source;
    QCOMPARE(target.getChannelNames(), (QStringList {"A", "B"}));
    QCOMPARE(target.getMontageName(), QStringLiteral("Src"));
    QCOMPARE(target.getMontageFileName(), QStringLiteral("Src.xml"));
    QCOMPARE(target.getCurrentSampleFreq(), 500.0f); // the rate is not taken
    // The copies are separate objects, so renaming one leaves the source untouched.
    QVERIFY(target[0] != source[0]);
    target[0]->setChannelName("changed");
    QCOMPARE(source[0]->getName(), QStringLiteral("A"));

    Montage viaPointer;
    // Pointer assignment copies the pointed-to montage, and a null pointer leaves the target
    // unchanged.
    viaPointer = &source;
    QCOMPARE(viaPointer.getChannelNames(), (QStringList {"A", "B"}));
    viaPointer = static_cast<const Montage *>(nullptr);
    QCOMPARE(viaPointer.size(), 2);
}

// Assigning a montage to itself used to delete its channels (copyChannels empties the target,
// which is the source) and leave an empty montage.
void TestMontage::selfAssignmentKeepsTheMontage()
{
    OpenMontage montage(channels({"A", "B", "C"}));
    montage.fromJson(QJsonObject {{"name", "Self"}});
    // Filters and chains are built so the checks below can see that self-assignment keeps the very
    // same filter objects.
    giveFilters(montage, 250);
    montage.createChannelFilterList();
    const QList<AmplifierChannel *> before {montage[0], montage[1], montage[2]};
    const AbstractFilter *filter = montage[0]->getFilterChain().at(0);

    Montage &alias = montage;
    // Both the reference form and the pointer form of assignment are applied to the montage
    // itself.
    montage = alias;
    montage = &alias;
    QCOMPARE(montage.size(), 3);
    QCOMPARE((QList<AmplifierChannel *> {montage[0], montage[1], montage[2]}), before);
    QCOMPARE(montage.getChannelNames(), (QStringList {"A", "B", "C"}));
    QCOMPARE(montage.getMontageName(), QStringLiteral("Self"));
    QCOMPARE(montage[0]->getFilterChain().at(0), filter);
    // getData gives the underlying list, which must still hold the original pointers.
    QCOMPARE(montage.getData()[2], before[2]);
}

void TestMontage::copyChannelsReplacesTheTarget()
{
    const Montage montage(channels({"A", "B"}));
    // copyChannels also fills out with new copies, which the caller must delete.
    QList<AmplifierChannel *> out = channels({"x", "y", "z"}); // deleted by copyChannels
    montage.copyChannels(out);
    QCOMPARE(out.size(), 2);
    QCOMPARE(out[0]->getName(), QStringLiteral("A"));
    QVERIFY(out[0] != montage[0]);
    qDeleteAll(out);
}

void TestMontage::moveConstructor()
{
    Montage source(channels({"A", "B"}));
    source.fromJson(QJsonObject {{"name", "Moved"}});
    source.setCurrentSampleFreq(125);
    AmplifierChannel *first = source[0];
    // The new montage keeps the same channel objects, name and rate. The source is left empty,
    // with blank names and rate 0.
    Montage moved(std::move(source));
    QCOMPARE(moved[0], first);
    QCOMPARE(moved.getMontageName(), QStringLiteral("Moved"));
    QCOMPARE(moved.getCurrentSampleFreq(), 125.0f);
    QVERIFY(source.empty());
    QVERIFY(source.getMontageName().isEmpty());
    QVERIFY(source.getMontageFileName().isEmpty());
    QCOMPARE(source.getCurrentSampleFreq(), 0.0f);
}

void TestMontage::sampleRateReachesChannels()
{
    OpenMontage montage(channels({"A", "B"}));
    giveFilters(montage, 250);
    montage.createChannelFilterList();
    const AbstractFilter *built = montage[0]->getFilterChain().at(0);
    montage.setCurrentSampleFreq(500);
    QCOMPARE(montage.getCurrentSampleFreq(), 500.0f);
    // setCurrentSampleFreq passes the rate on to each channel's filter settings.
    QCOMPARE(montage[1]->getFilterRef().sampleFreq, 500.0f);
    montage.createChannelFilterList(); // chains already built stay
    QCOMPARE(montage[0]->getFilterChain().at(0), built);

    // After the chains are removed, building again creates one filter per setting from
    // giveFilters, three in all.
    montage.removeChannelFilterList();
    QVERIFY(montage[0]->getFilterChain().isEmpty());
    montage.createChannelFilterList();
    QCOMPARE(montage[0]->getFilterChain().size(), 3);
}

void TestMontage::everyFilterDeletedOnce()
{
    DestroyCounter counter;
    {
        OpenMontage first(channels({"A", "B"}));
        giveFilters(first, 250);
        first.createChannelFilterList();
        counter.watch(first);

        OpenMontage second(channels({"C"}));
        giveFilters(second, 250);
        second.createChannelFilterList();
        counter.watch(second);

        // The copied channels come without chains, and second's old channel is deleted along with
        // its three filters.
        second = first; // second's own filters go with its old channels
        for (int i = 0; i < second.size(); ++i)
            QVERIFY(second[i]->getFilterChain().isEmpty());
        // The chains built on the copies are new filters, so they get new slots.
        second.createChannelFilterList();
        counter.watch(second);

        // The new montage owns first's six filters and deletes them at the end of the scope.
        Montage moved(std::move(first));
        QCOMPARE(moved[0]->getFilterChain().size(), 3);
    }
    // 2 * 3 filters of first, plus 1 * 3 of second before assignment, plus 2 * 3 built on the
    // copies, gives 15 slots.
    QCOMPARE(counter.counts->size(), 15);
    QVERIFY(counter.eachDestroyedOnce());
}

QTEST_GUILESS_MAIN(TestMontage)
#include "tst_montage.moc"
