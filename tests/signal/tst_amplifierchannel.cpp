/*
 * Tests AmplifierChannel's settings: defaults and the static option lists, construction from a
 * pointer, a text line and JSON, the offered filter values, and the cached filter text. It also
 * checks the copy rules for the filter chain and which filters createFilterChain builds at a range
 * of sampling rates. OpenChannel exposes the protected positional setter, and sameFloat compares
 * floats bit for bit. DestroyCounter counts filter destructions through QObject::destroyed, and
 * filterIsSound runs an impulse through a built filter to see that it is finite and decays.
 * makeChannel sets the cut-offs through the public setters, so the offered lists grow, and writes
 * the sampling rate straight into the Filters record.
 */
#include "signal/amplifierchannel.h"
#include "signal/butterworthfilter.h"
#include "signal/notchfilter.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QTest>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Opens the protected text-form setter to the tests.
class OpenChannel : public AmplifierChannel
{
public:
    using AmplifierChannel::AmplifierChannel;
    using AmplifierChannel::setCurrentValue;
};

bool sameFloat(float a, float b)
{
    // Bitwise equality demands an exact round trip, so 0 and -0 differ. Any two NaNs count as
    // equal whatever their bits, since NaN never compares equal with ==.
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Counts the destruction of every filter object of a chain.
struct DestroyCounter
{
    // One counter per watched filter, in watch order: an address may be reused once a filter
    // is gone, so addresses cannot tell filters apart.
    std::shared_ptr<QList<int>> counts = std::make_shared<QList<int>>();
    // Each filter now in the chain gets a new zero slot. The lambda holds its own copy of the
    // shared_ptr, so the list outlives the filters' destruction even if this counter is copied or
    // gone.
    void watch(const FilterChain &chain)
    {
        for (AbstractFilter *filter : chain.filters()) {
            const qsizetype slot = counts->size();
            counts->append(0);
            QObject::connect(
                filter, &QObject::destroyed, [counts = counts, slot] { ++(*counts)[slot]; });
        }
    }
    // True only when every watched filter was destroyed exactly once. It is false when nothing was
    // watched, so a test that built no chain cannot pass by accident.
    bool eachDestroyedOnce() const
    {
        for (int count : *counts) {
            if (count != 1)
                return false;
        }
        return !counts->isEmpty();
    }
    int destroyed() const
    {
        int total = 0;
        for (int count : *counts)
            total += count;
        return total;
    }
};

// A filter is usable when it is built from a real design and its impulse response is finite
// and dies away.
bool filterIsSound(AbstractFilter *filter)
{
    // Only a Butterworth filter with at least one section or a NotchFilter that reports ready can
    // pass; any other filter type fails at once.
    if (auto *butterworth = qobject_cast<ButterworthFilter *>(filter)) {
        if (butterworth->firstStageSections() + butterworth->secondStageSections() == 0)
            return false;
    } else if (auto *notch = qobject_cast<NotchFilter *>(filter)) {
        if (!notch->isReady())
            return false;
    } else {
        return false;
    }
    filter->Reset();
    // The impulse is fed straight to InternalProcess, followed by 20000 zeros. Any non-finite
    // output fails. The largest magnitude among the last 1000 outputs (i from 19000 to 19999) must
    // be below 1e-3. Reset on both sides starts the filter from rest and leaves it at rest.
    float last = filter->InternalProcess(1.0f);
    float tail = 0;
    for (int i = 0; i < 20000; ++i) {
        last = filter->InternalProcess(0.0f);
        if (!std::isfinite(last))
            return false;
        if (i >= 19000)
            tail = std::max(tail, std::fabs(last));
    }
    filter->Reset();
    return tail < 1e-3f;
}

AmplifierChannel makeChannel(float lpf, float hpf, float bsf, float fs)
{
    // Index 0, scale 1, type EEG; the name is always Fp1. The setters insert values that are not
    // offered into the lists, while sampleFreq is written directly.
    AmplifierChannel channel(0, 1.0f, EEG);
    channel.setChannelName(QStringLiteral("Fp1"));
    channel.setLPF(lpf);
    channel.setHPF(hpf);
    channel.setBSF(bsf);
    channel.getFilterRef().sampleFreq = fs;
    return channel;
}

} // namespace

class TestAmplifierChannel : public QObject
{
    Q_OBJECT

private slots:
    void defaultsAndStaticRanges();
    void constructorFromPointerTakesValuesNotCacheNorChain();
    void typeTexts_data();
    void typeTexts();
    void offeredValuesGrowSorted_data();
    void offeredValuesGrowSorted();
    void currentIndexOfValueNotOffered();
    void filterTextIsCached();
    void displayColumnsAndTextPositionsDiffer();
    void parseTextForm_data();
    void parseTextForm();
    void textFormRoundTripsExactly_data();
    void textFormRoundTripsExactly();
    void jsonForm();
    void jsonRoundTrip_data();
    void jsonRoundTrip();
    void copiesNeverShareFilters();
    void selfAssignmentKeepsEverything();
    void defaultChainOrderAndKinds_data();
    void defaultChainOrderAndKinds();
    void defaultChainNeverBuildsSingularFilter_data();
    void defaultChainNeverBuildsSingularFilter();
    void builtChainStaysUntilRemoved();
};

void TestAmplifierChannel::defaultsAndStaticRanges()
{
    const AmplifierChannel channel;
    QCOMPARE(channel.getIndex(), 0);
    QCOMPARE(channel.getChannelType(), EEG);
    QCOMPARE(channel.getScale(), 1.0f);
    QVERIFY(channel.getName().isEmpty());
    QCOMPARE(channel.getGroup1(), 0u);
    QCOMPARE(channel.getGroup2(), 0u);
    // The getters return the offered values without padding, while st_LPFRange and st_BSFRange
    // start with "0 ", with a trailing space.
    QCOMPARE(channel.getLPFValues(), (QList<QString> {"0", "20", "30", "40", "50", "60", "70"}));
    QCOMPARE(
        channel.getHPFValues(), (QList<QString> {"0", "0.5", "1", "2", "5", "10", "20", "50"}));
    QCOMPARE(channel.getBSFValues(), (QList<QString> {"0", "50", "60"}));
    QVERIFY(channel.getFilterChain().isEmpty());

    QCOMPARE(AmplifierChannel::st_TypeRange,
        (QStringList {"EEG", "ECG", "EMG", "EOG", "Resp", "GSR", "PPG", "Temp"}));
    QCOMPARE(AmplifierChannel::st_LPFRange.first(), QStringLiteral("0 "));
    QCOMPARE(AmplifierChannel::st_HPFRange.size(), 8);
    QCOMPARE(AmplifierChannel::st_BSFRange, (QStringList {"0 ", "50", "60"}));
    // Group numbers 0 to 136 make 137 entries.
    QCOMPARE(AmplifierChannel::st_GroupRange.size(), 137);
    QCOMPARE(AmplifierChannel::st_GroupRange.first(), QStringLiteral("0"));
    QCOMPARE(AmplifierChannel::st_GroupRange.last(), QStringLiteral("136"));
}

void TestAmplifierChannel::constructorFromPointerTakesValuesNotCacheNorChain()
{
    AmplifierChannel source = makeChannel(35, 1, 50, 250);
    source.setIndex(7);
    source.setScale(0.25f);
    source.setGroup1(3);
    source.setGroup2(4);
    source.setChannelType(EMG);
    // The cache now holds the 35/1/50 text. setFilterData replaces the values with 30/2/60 but
    // keeps that text, as filterTextIsCached shows, and the chain gets three filters.
    source.getTextFilterView(); // fills the cache
    source.setFilterData(makeChannel(30, 2, 60, 250).getFilterRef()); // cache now stale
    source.createFilterChain();
    QCOMPARE(source.getFilterChain().size(), 3);

    // The copy takes the values, offered lists and sampling rate, but not the chain. Its text
    // comes from the current 2/30/60 values, not from the source's stale cache.
    const AmplifierChannel copy(&source);
    QCOMPARE(copy.getIndex(), 7);
    QCOMPARE(copy.getScale(), 0.25f);
    QCOMPARE(copy.getGroup1(), 3u);
    QCOMPARE(copy.getGroup2(), 4u);
    QCOMPARE(copy.getChannelType(), EMG);
    QCOMPARE(copy.getName(), QStringLiteral("Fp1"));
    QCOMPARE(copy.getLPF(), 30.0f);
    QCOMPARE(copy.getLPFValues(), source.getLPFValues());
    QCOMPARE(const_cast<AmplifierChannel &>(copy).getFilterRef().sampleFreq, 250.0f);
    QVERIFY(copy.getFilterChain().isEmpty());
    QCOMPARE(source.getFilterChain().size(), 3);
    // The copy computes its own filter text from its current values.
    QCOMPARE(copy.getTextFilterView(), QStringLiteral("HP:2.000000;LP:30.000000;BS:60.000000;"));

    // A null source leaves the defaults, so the scale is 1.
    const AmplifierChannel fromNull(static_cast<const AmplifierChannel *>(nullptr));
    QCOMPARE(fromNull.getScale(), 1.0f);
}

void TestAmplifierChannel::typeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    QTest::newRow("EEG") << "EEG" << int(EEG);
    QTest::newRow("ECG") << "ECG" << int(ECG);
    QTest::newRow("Resp") << "Resp" << int(Resp);
    QTest::newRow("Temp") << "Temp" << int(Temp);
    // Matching is case-sensitive: "ecg", an empty text and an unknown text all fall back to EEG.
    // The channel starts as PPG so that the fallback shows.
    QTest::newRow("lower-case ecg is EEG") << "ecg" << int(EEG);
    QTest::newRow("empty is EEG") << "" << int(EEG);
    QTest::newRow("unknown is EEG") << "Blood" << int(EEG);
}

void TestAmplifierChannel::typeTexts()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    AmplifierChannel channel(0, 1, PPG);
    channel.setTextChannelType(text);
    QCOMPARE(int(channel.getChannelType()), type);

    // A type number outside the list, as JSON may carry it, is stored as is; without a fixed
    // underlying type the enumeration could not hold it and reading it back was undefined.
    channel.setChannelType(ChannelType(42));
    QCOMPARE(int(channel.getChannelType()), 42);
    QVERIFY(channel.getTextType().isEmpty());
}

void TestAmplifierChannel::offeredValuesGrowSorted_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<float>("value");
    QTest::addColumn<QList<QString>>("offered");
    QTest::addColumn<unsigned>("index");
    // A value that is not offered is inserted as text in sorted place, and the current index is
    // its position. 35 goes between 30 and 40 at index 3; 40 already sits at 3 and adds nothing;
    // 0.1 lands at 1; 100 is appended at 3.
    QTest::newRow("lpf 35 is inserted")
        << "lpf" << 35.0f << QList<QString> {"0", "20", "30", "35", "40", "50", "60", "70"} << 3u;
    QTest::newRow("lpf 40 adds nothing")
        << "lpf" << 40.0f << QList<QString> {"0", "20", "30", "40", "50", "60", "70"} << 3u;
    QTest::newRow("hpf 0.1 goes first after 0")
        << "hpf" << 0.1f << QList<QString> {"0", "0.1", "0.5", "1", "2", "5", "10", "20", "50"}
        << 1u;
    QTest::newRow("bsf 100 appended")
        << "bsf" << 100.0f << QList<QString> {"0", "50", "60", "100"} << 3u;
}

void TestAmplifierChannel::offeredValuesGrowSorted()
{
    QFETCH(QString, kind);
    QFETCH(float, value);
    QFETCH(QList<QString>, offered);
    QFETCH(unsigned, index);
    AmplifierChannel channel;
    if (kind == "lpf") {
        channel.setLPF(value);
        QCOMPARE(channel.getLPF(), value);
        QCOMPARE(channel.getLPFValues(), offered);
        QCOMPARE(channel.getCurrentIndexLPF(), index);
    } else if (kind == "hpf") {
        channel.setHPF(value);
        QCOMPARE(channel.getHPFValues(), offered);
        QCOMPARE(channel.getCurrentIndexHPF(), index);
    } else {
        channel.setBSF(value);
        QCOMPARE(channel.getBSFValues(), offered);
        QCOMPARE(channel.getCurrentIndexBSF(), index);
    }
}

void TestAmplifierChannel::currentIndexOfValueNotOffered()
{
    OpenChannel channel;
    // Position 7 of the text form is the high-pass value. It is stored as is, without being
    // inserted into the offered list, so its index falls back to 0 and the list keeps its 8
    // entries.
    channel.setCurrentValue(7, QStringLiteral("3")); // high-pass 3 Hz, not offered
    QCOMPARE(channel.getHPF(), 3.0f);
    QCOMPARE(channel.getCurrentIndexHPF(), 0u);
    QCOMPARE(channel.getHPFValues().size(), 8);

    // The JSON constructor stores 33, 0.7 and 55 the same way: each index is 0 and the low-pass
    // list keeps its 7 entries.
    QJsonObject json {{"filters", QJsonObject {{"LPF", 33}, {"HPF", 0.7}, {"BSF", 55}}}};
    const AmplifierChannel fromJson(json);
    QCOMPARE(fromJson.getCurrentIndexLPF(), 0u);
    QCOMPARE(fromJson.getCurrentIndexHPF(), 0u);
    QCOMPARE(fromJson.getCurrentIndexBSF(), 0u);
    QCOMPARE(fromJson.getLPFValues().size(), 7);
}

void TestAmplifierChannel::filterTextIsCached()
{
    AmplifierChannel channel = makeChannel(30, 1, 50, 250);
    const QString first = channel.getTextFilterView();
    QCOMPARE(first, QStringLiteral("HP:1.000000;LP:30.000000;BS:50.000000;"));

    // setFilterData keeps the cached text; setHPF empties it.
    channel.setFilterData(makeChannel(40, 2, 60, 250).getFilterRef());
    QCOMPARE(channel.getTextFilterView(), first);
    channel.setHPF(0.5f);
    // The text is rebuilt from all current values, so the 40 and 60 from setFilterData appear next
    // to the new 0.5, each with six decimals.
    QCOMPARE(channel.getTextFilterView(), QStringLiteral("HP:0.500000;LP:40.000000;BS:60.000000;"));
}

void TestAmplifierChannel::displayColumnsAndTextPositionsDiffer()
{
    OpenChannel channel;
    channel.setCurrentValue(0, "12");
    channel.setCurrentValue(1, "O2");
    channel.setCurrentValue(2, "EOG");
    channel.setCurrentValue(3, "5");
    channel.setCurrentValue(4, "6");
    channel.setCurrentValue(5, "0.125");
    channel.setCurrentValue(6, "45"); // low-pass
    channel.setCurrentValue(7, "0.75"); // high-pass
    channel.setCurrentValue(8, "50");
    channel.setCurrentValue(9, "99"); // nothing
    channel.setCurrentValue(5, "abc"); // unreadable: 0
    // Text positions run index, name, type, g1, g2, scale, LPF, HPF, BSF. The display columns swap
    // name with type and LPF with HPF. The later "abc" turned the scale into 0, and position 9
    // stored nothing.
    const QStringList columns {"12", "EOG", "O2", "5", "6", "0", "0.75", "45", "50"};
    for (int column = 0; column < columns.size(); ++column)
        QCOMPARE(channel.getTextValue(column), columns.at(column));
    QVERIFY(channel.getTextValue(9).isEmpty());
    QVERIFY(channel.getTextValue(-1).isEmpty());
    // Stored directly: the offered lists stay as they were.
    QCOMPARE(channel.getLPFValues().size(), 7);
}

void TestAmplifierChannel::parseTextForm_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<unsigned>("g1");
    QTest::addColumn<unsigned>("g2");
    QTest::addColumn<float>("scale");
    QTest::addColumn<float>("lpf");
    QTest::addColumn<float>("hpf");
    QTest::addColumn<float>("bsf");

    // Fields are split at ';' and taken by position; only the text after the first '=' is used. A
    // line with fewer than seven fields changes nothing, while seven are enough and leave HPF and
    // BSF at 0. An unreadable number gives 0, including scale, so "z" gives 0 and not the default
    // 1. The lower-case "ecg" gives EEG, "a=b" keeps only "a", a trailing '\r' is dropped and
    // fields after the ninth are ignored.
    QTest::newRow("all nine fields")
        << "index=3;name=O1;type=ECG;g1=1;g2=2;scale=0.5;LPF=40;HPF=1;BSO=50" << 3 << "O1"
        << int(ECG) << 1u << 2u << 0.5f << 40.0f << 1.0f << 50.0f;
    QTest::newRow("six fields change nothing")
        << "index=1;name=X;type=EEG;g1=0;g2=0;scale=2" << 0 << "" << int(EEG) << 0u << 0u << 1.0f
        << 0.0f << 0.0f << 0.0f;
    QTest::newRow("seven fields are enough")
        << "index=1;name=X;type=EMG;g1=0;g2=0;scale=2;LPF=30" << 1 << "X" << int(EMG) << 0u << 0u
        << 2.0f << 30.0f << 0.0f << 0.0f;
    QTest::newRow("keys play no part") << "a=4;b=Cz;c=EOG;d=7;e=8;f=3;g=20;h=2;i=60" << 4 << "Cz"
                                       << int(EOG) << 7u << 8u << 3.0f << 20.0f << 2.0f << 60.0f;
    QTest::newRow("unreadable numbers are 0")
        << "index=x;name=A;type=ecg;g1=;g2=y;scale=z;LPF=?;HPF=1;BSO=" << 0 << "A" << int(EEG) << 0u
        << 0u << 0.0f << 0.0f << 1.0f << 0.0f;
    QTest::newRow("text after a second = is lost")
        << "index=2;name=a=b;type=EEG;g1=0;g2=0;scale=1;LPF=0;HPF=0;BSO=0" << 2 << "a" << int(EEG)
        << 0u << 0u << 1.0f << 0.0f << 0.0f << 0.0f;
    QTest::newRow("windows line end")
        << "index=2;name=T3;type=EEG;g1=0;g2=0;scale=1;LPF=0;HPF=0;BSO=50\r" << 2 << "T3"
        << int(EEG) << 0u << 0u << 1.0f << 0.0f << 0.0f << 50.0f;
    QTest::newRow("fields after the ninth ignored")
        << "index=2;name=T4;type=GSR;g1=0;g2=0;scale=1;LPF=0;HPF=0;BSO=0;index=9" << 2 << "T4"
        << int(GSR) << 0u << 0u << 1.0f << 0.0f << 0.0f << 0.0f;
}

void TestAmplifierChannel::parseTextForm()
{
    QFETCH(QString, line);
    const AmplifierChannel channel(line);
    QTEST(channel.getIndex(), "index");
    QTEST(channel.getName(), "name");
    QTEST(int(channel.getChannelType()), "type");
    QTEST(channel.getGroup1(), "g1");
    QTEST(channel.getGroup2(), "g2");
    QTEST(channel.getScale(), "scale");
    QTEST(channel.getLPF(), "lpf");
    QTEST(channel.getHPF(), "hpf");
    QTEST(channel.getBSF(), "bsf");
}

void TestAmplifierChannel::textFormRoundTripsExactly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<float>("scale");
    QTest::addColumn<float>("lpf");
    QTest::addColumn<QByteArray>("line"); // empty: not checked

    QTest::newRow("documented line") << "O1" << 0.5f << 40.0f
                                     << QByteArray("index=3;name=O1;type=ECG;g1=1;g2=2;scale=0.5;"
                                                   "LPF=40;HPF=1;BSO=50\n");
    QTest::newRow("default Fp1")
        << "Fp1" << 1.0f << 0.0f
        << QByteArray("index=3;name=Fp1;type=ECG;g1=1;g2=2;scale=1;LPF=0;HPF=1;BSO=50\n");
    // Six significant digits cannot hold every float: 0.1f, 1/3 and 123456789 used to read
    // back as other values, so a montage saved as text changed its scales on every load.
    QTest::newRow("scale 0.1") << "A" << 0.1f << 0.0f << QByteArray();
    QTest::newRow("scale one third") << "A" << 1.0f / 3.0f << 0.0f << QByteArray();
    QTest::newRow("scale 123456789") << "A" << 123456789.0f << 0.0f << QByteArray();
    QTest::newRow("scale 1e-7") << "A" << 1e-7f << 0.0f << QByteArray();
    QTest::newRow("negative scale") << "A" << -2.75f << 0.0f << QByteArray();
    QTest::newRow("lpf 33.3333") << "A" << 1.0f << 100.0f / 3.0f << QByteArray();
    QTest::newRow("scale NaN") << "A" << float(NAN) << 0.0f << QByteArray();
    QTest::newRow("scale -inf") << "A" << -float(INFINITY) << 0.0f << QByteArray();
    // ';' and '=' in a name used to split it into fields and shift every later value.
    QTest::newRow("name with ; and =")
        << "a;b=c" << 2.0f << 30.0f
        << QByteArray("index=3;name=a%3Bb%3Dc;type=ECG;g1=1;g2=2;scale=2;LPF=30;HPF=1;BSO=50\n");
    QTest::newRow("name with percent and line break")
        << "50% \r\nx" << 1.0f << 0.0f << QByteArray();
    QTest::newRow("non-ASCII name") << QString::fromUtf8("Канал α") << 1.0f << 0.0f << QByteArray();
}

void TestAmplifierChannel::textFormRoundTripsExactly()
{
    QFETCH(QString, name);
    QFETCH(float, scale);
    QFETCH(float, lpf);
    QFETCH(QByteArray, line);

    OpenChannel channel;
    channel.setIndex(3);
    channel.setChannelName(name);
    channel.setChannelType(ECG);
    channel.setGroup1(1);
    channel.setGroup2(2);
    channel.setScale(scale);
    // Nine significant digits carry any float exactly. Going through setCurrentValue keeps a
    // non-offered value such as 100/3 out of the list, so the check reads the stored LPF back
    // rather than the row's value.
    channel.setCurrentValue(6, QString::number(double(lpf), 'g', 9));
    channel.setHPF(1);
    channel.setBSF(50);

    // The line must end in exactly one '\n'. Characters that would break it are percent-encoded,
    // for example ';' as %3B and '=' as %3D, and line breaks inside the name must be encoded too.
    const QByteArray text = channel.makeTextView();
    if (!line.isEmpty())
        QCOMPARE(text, line);
    QVERIFY(text.endsWith('\n'));
    QCOMPARE(text.count('\n'), 1);

    const AmplifierChannel back(QString::fromUtf8(text));
    QCOMPARE(back.getName(), name);
    QVERIFY2(sameFloat(back.getScale(), scale), text.constData());
    QVERIFY2(sameFloat(back.getLPF(), channel.getLPF()), text.constData());
    QCOMPARE(back.getHPF(), 1.0f);
    QCOMPARE(back.getBSF(), 50.0f);
    QCOMPARE(back.getChannelType(), ECG);
    // Writing the parsed channel again must give the same bytes, so the format is a fixed point.
    QCOMPARE(back.makeTextView(), text);
}

void TestAmplifierChannel::jsonForm()
{
    AmplifierChannel channel = makeChannel(30, 0.5f, 50, 250);
    channel.setIndex(2);
    channel.setGroup1(7);
    channel.setScale(0.5f);
    channel.setChannelType(ECG);
    const QJsonObject json = channel.toJson();
    // QJsonObject returns its keys in sorted order. The type is written as its number: ECG is 1,
    // its place in st_TypeRange. The cut-offs sit in a nested "filters" object.
    QCOMPARE(json.keys(), (QStringList {"G1", "G2", "filters", "index", "name", "scale", "type"}));
    QCOMPARE(json.value("type").toInt(), 1);
    QCOMPARE(json.value("G1").toInt(), 7);
    QCOMPARE(json.value("filters").toObject().value("HPF").toDouble(), 0.5);

    // Missing keys read as 0: a channel without "scale" has scale 0.
    const AmplifierChannel sparse(QJsonObject {{"name", "X"}});
    // Missing keys are not replaced by the defaults, which is why scale is 0 and not 1. Only
    // sampleFreq keeps 100.
    QCOMPARE(sparse.getScale(), 0.0f);
    QCOMPARE(sparse.getIndex(), 0);
    QCOMPARE(sparse.getChannelType(), EEG);
    QCOMPARE(const_cast<AmplifierChannel &>(sparse).getFilterRef().sampleFreq, 100.0f);

    const AmplifierChannel wrongType(QJsonObject {{"type", 12}});
    QCOMPARE(int(wrongType.getChannelType()), 12);
}

void TestAmplifierChannel::jsonRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<float>("scale");
    QTest::addColumn<unsigned>("group");
    QTest::newRow("plain") << "Cz" << 1.0f << 0u;
    QTest::newRow("awkward float") << "C3" << 0.1f << 136u;
    // 4000000000 is above the signed 32-bit range. It must pass through a JSON number and back
    // into the unsigned group unchanged.
    QTest::newRow("large group") << "C4" << 1.0f / 3.0f << 4000000000u;
    QTest::newRow("name with quotes") << "a\"b;c" << -3.5f << 5u;
}

void TestAmplifierChannel::jsonRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(float, scale);
    QFETCH(unsigned, group);
    AmplifierChannel channel = makeChannel(100.0f / 3.0f, 0.5f, 60, 250);
    channel.setChannelName(name);
    channel.setScale(scale);
    channel.setGroup2(group);
    channel.setChannelType(Temp);
    // Through the serialised text, as the settings and the API carry it.
    const QByteArray text = QJsonDocument(channel.toJson()).toJson(QJsonDocument::Compact);
    const AmplifierChannel back(QJsonDocument::fromJson(text).object());
    QCOMPARE(back.getName(), name);
    QVERIFY(sameFloat(back.getScale(), scale));
    QCOMPARE(back.getGroup2(), group);
    QCOMPARE(back.getChannelType(), Temp);
    QVERIFY(sameFloat(back.getLPF(), channel.getLPF()));
    QCOMPARE(back.getHPF(), 0.5f);
    QCOMPARE(back.getBSF(), 60.0f);
    // Writing the parsed channel back must give the same JSON object, key for key.
    QCOMPARE(back.toJson(), channel.toJson());
}

void TestAmplifierChannel::copiesNeverShareFilters()
{
    // The counter sits outside the block so that its counts outlive every channel in it. Three
    // chains of three are watched: original, assigned before it is overwritten, and copied after
    // it builds its own. Three filters go on assignment and six on leaving the block; 9 slots each
    // at 1 rule out both a double delete and a leak.
    DestroyCounter counter;
    {
        AmplifierChannel original = makeChannel(30, 1, 50, 250);
        original.createFilterChain();
        QCOMPARE(original.getFilterChain().size(), 3);
        counter.watch(original.getFilterChain());

        AmplifierChannel copied(original);
        QVERIFY(copied.getFilterChain().isEmpty());
        QCOMPARE(copied.getLPF(), 30.0f);

        AmplifierChannel assigned = makeChannel(20, 2, 60, 500);
        assigned.createFilterChain();
        counter.watch(assigned.getFilterChain());
        assigned = original; // deletes its own three filters
        QCOMPARE(counter.destroyed(), 3);
        QVERIFY(assigned.getFilterChain().isEmpty());
        QCOMPARE(assigned.getFilterRef().sampleFreq, 250.0f);

        // A copied Filters record never carries the chain along either.
        AmplifierChannel::Filters filters = original.getFilterRef();
        QVERIFY(filters.chain.isEmpty());
        QCOMPARE(original.getFilterChain().size(), 3);

        copied.createFilterChain();
        QCOMPARE(copied.getFilterChain().size(), 3);
        counter.watch(copied.getFilterChain());
    }
    QCOMPARE(counter.counts->size(), 9);
    QVERIFY(counter.eachDestroyedOnce());
}

void TestAmplifierChannel::selfAssignmentKeepsEverything()
{
    AmplifierChannel channel = makeChannel(30, 1, 50, 250);
    channel.createFilterChain();
    const QList<AbstractFilter *> before = channel.getFilterChain().filters();
    AmplifierChannel &alias = channel;
    // Self-assignment must leave the same filter pointers in place, with none deleted or rebuilt.
    channel = alias;
    QCOMPARE(channel.getFilterChain().filters(), before);
    QCOMPARE(channel.getName(), QStringLiteral("Fp1"));
    QCOMPARE(channel.getLPF(), 30.0f);
}

void TestAmplifierChannel::defaultChainOrderAndKinds_data()
{
    QTest::addColumn<float>("lpf");
    QTest::addColumn<float>("hpf");
    QTest::addColumn<float>("bsf");
    QTest::addColumn<float>("fs");
    QTest::addColumn<QStringList>("kinds");

    // The chain is built in the order low-pass, high-pass, notch.
    QTest::newRow("all three at 250 Hz")
        << 30.0f << 1.0f << 50.0f << 250.0f << QStringList {"lowpass", "highpass", "notch"};
    QTest::newRow("none") << 0.0f << 0.0f << 0.0f << 250.0f << QStringList {};
    QTest::newRow("high-pass only") << 0.0f << 0.5f << 0.0f << 250.0f << QStringList {"highpass"};
    // At the default 100 Hz, 50 Hz is the Nyquist frequency: a Butterworth low-pass there has
    // its poles on the unit circle, so it is left out rather than built.
    QTest::newRow("lpf 50 at 100 Hz left out")
        << 50.0f << 1.0f << 0.0f << 100.0f << QStringList {"highpass"};
    QTest::newRow("lpf 70 at 100 Hz left out") << 70.0f << 0.0f << 0.0f << 100.0f << QStringList {};
    QTest::newRow("hpf 50 at 100 Hz left out") << 0.0f << 50.0f << 0.0f << 100.0f << QStringList {};
    QTest::newRow("notch 50 at 100 Hz left out")
        << 40.0f << 0.0f << 50.0f << 100.0f << QStringList {"lowpass"};
    QTest::newRow("notch 60 at 100 Hz left out")
        << 0.0f << 0.0f << 60.0f << 100.0f << QStringList {};
    // A cut-off is built only when it lies strictly between 0 and fs/2. A sampling rate of 0,
    // below 0 or NaN passes no such test, and neither do negative cut-offs. The notch also needs
    // fs above 9, as the sweep below requires.
    QTest::newRow("sampling rate 0 builds nothing")
        << 30.0f << 1.0f << 50.0f << 0.0f << QStringList {};
    QTest::newRow("negative sampling rate builds nothing")
        << 30.0f << 1.0f << 50.0f << -250.0f << QStringList {};
    QTest::newRow("NaN sampling rate builds nothing")
        << 30.0f << 1.0f << 50.0f << float(NAN) << QStringList {};
    QTest::newRow("notch poles outside at 8 Hz sampling")
        << 0.0f << 0.0f << 2.0f << 8.0f << QStringList {};
    QTest::newRow("negative cut-offs build nothing")
        << -30.0f << -1.0f << -50.0f << 250.0f << QStringList {};
}

void TestAmplifierChannel::defaultChainOrderAndKinds()
{
    QFETCH(float, lpf);
    QFETCH(float, hpf);
    QFETCH(float, bsf);
    QFETCH(float, fs);
    QFETCH(QStringList, kinds);

    AmplifierChannel channel = makeChannel(lpf, hpf, bsf, fs);
    channel.createFilterChain();
    // Each filter must be sound and have no QObject parent. A Butterworth filter must report
    // cascade mode 0 for low-pass and 1 for high-pass.
    const QList<AbstractFilter *> chain = channel.getFilterChain().filters();
    QCOMPARE(chain.size(), kinds.size());
    for (int i = 0; i < chain.size(); ++i) {
        AbstractFilter *filter = chain.at(i);
        QVERIFY(filterIsSound(filter));
        QVERIFY(filter->parent() == nullptr);
        if (kinds.at(i) == "notch") {
            QVERIFY(qobject_cast<NotchFilter *>(filter));
        } else {
            auto *butterworth = qobject_cast<ButterworthFilter *>(filter);
            QVERIFY(butterworth);
            QCOMPARE(butterworth->cascadeMode(), kinds.at(i) == "lowpass" ? 0 : 1);
        }
    }
}

void TestAmplifierChannel::defaultChainNeverBuildsSingularFilter_data()
{
    QTest::addColumn<float>("fs");
    for (float fs :
        {0.0f, 1.0f, 20.0f, 50.0f, 60.0f, 100.0f, 120.0f, 125.0f, 140.0f, 250.0f, 500.0f, 1000.0f})
        QTest::newRow(qPrintable(QStringLiteral("fs %1").arg(fs))) << fs;
}

// Every offered low-pass, high-pass and notch value at a range of sampling rates, including the
// default 100 Hz at which several offered values sit at or above the Nyquist frequency.
void TestAmplifierChannel::defaultChainNeverBuildsSingularFilter()
{
    QFETCH(float, fs);
    // Left-out filters are announced once per chain; not wanted in this sweep's output.
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.signal.warning=false"));
    AmplifierChannel reference;
    // The sweep uses the float lists of a default channel's Filters record and tries every
    // low-pass, high-pass and notch combination.
    const auto &values = reference.getFilterRef();
    QSet<QString> checked; // each distinct filter design is run once
    for (float lpf : values.lpfValues) {
        for (float hpf : values.hpfValues) {
            for (float bsf : values.bsfValues) {
                AmplifierChannel channel = makeChannel(lpf, hpf, bsf, fs);
                channel.createFilterChain();
                // Example at fs 100 with lpf 50, hpf 1 and bsf 60: 50 < 50 fails, 1 < 50 passes
                // and 60 < 50 fails, so one filter is expected.
                const int expected = int(lpf > 0 && lpf < fs / 2) + int(hpf > 0 && hpf < fs / 2)
                    + int(bsf > 0 && bsf < fs / 2 && fs > 9);
                QCOMPARE(channel.getFilterChain().size(), expected);
                const QList<AbstractFilter *> chain = channel.getFilterChain().filters();
                for (AbstractFilter *filter : chain) {
                    auto *butterworth = qobject_cast<ButterworthFilter *>(filter);
                    const float frequency = !butterworth  ? bsf
                        : butterworth->cascadeMode() == 0 ? lpf
                                                          : hpf;
                    // The key joins the filter name, its cut-off and fs, with " high" for
                    // high-pass. The same design recurring across combinations is then checked
                    // only once.
                    const QString design = QStringLiteral("%1 at %2 Hz, fs %3")
                                               .arg(filter->name())
                                               .arg(frequency)
                                               .arg(fs)
                        + (butterworth && butterworth->cascadeMode() == 1 ? " high" : "");
                    if (checked.contains(design))
                        continue;
                    checked.insert(design);
                    QVERIFY2(filterIsSound(filter), qPrintable(design));
                }
            }
        }
    }
    QLoggingCategory::setFilterRules(QString());
    // At fs 0 or 1 no cut-off is below fs/2, so nothing is checked. At any higher rate in the list
    // at least one design must have been checked.
    QVERIFY(!checked.isEmpty() || fs <= 1);
}

void TestAmplifierChannel::builtChainStaysUntilRemoved()
{
    AmplifierChannel channel = makeChannel(30, 0, 0, 250);
    channel.createFilterChain();
    QCOMPARE(channel.getFilterChain().size(), 1);
    AbstractFilter *first = channel.getFilterChain().at(0);

    channel.setHPF(1);
    channel.getFilterRef().sampleFreq = 500;
    // createFilterChain leaves a built chain alone: after the new high-pass and the 500 Hz rate
    // there is still one filter, the same object as before.
    channel.createFilterChain();
    QCOMPARE(channel.getFilterChain().size(), 1);
    QCOMPARE(channel.getFilterChain().at(0), first);
    // at() past the end gives nullptr.
    QVERIFY(channel.getFilterChain().at(1) == nullptr);

    channel.removeFilterChain();
    QVERIFY(channel.getFilterChain().isEmpty());
    // Once the chain is removed, a rebuild uses the current values: low-pass 30 and high-pass 1 at
    // 500 Hz make two filters.
    channel.createFilterChain();
    QCOMPARE(channel.getFilterChain().size(), 2);
}

QTEST_GUILESS_MAIN(TestAmplifierChannel)
#include "tst_amplifierchannel.moc"
