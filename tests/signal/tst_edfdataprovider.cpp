/*
 * Tests EDFDataProvider against EDF+ files written directly through EDFlib with known integer
 * sample values. Filtering or scaling builds a working copy at the path plus ".temp.edf", and
 * reads then come from it. saveChanges turns that copy into the target file, neutral settings or
 * destruction delete it, and reopenFile is called after a save before reading again. The fixture
 * is rewritten for every test function and every data row.
 */
#include "signal/butterworthfilter.h"
#include "signal/edfdataprovider.h"
#include "signal/edfreader.h"
#include "signal/notchfilter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <edflib.h>

#include <cmath>
#include <memory>

namespace {

// Fixture rate in samples per second, also used as the rate of the reference filters.
const int rate = 250;

// Sample i of a channel as written (integer uV, so the 1 uV steps of the files lose nothing).
double written(int channel, int i)
{
    // A 10 Hz sine of amplitude 40 plus a faster 20-amplitude wave, rounded to whole uV, with 5 uV
    // added per channel so the channels differ. For example, sample 0 of channel 1 is 0 + 5 = 5.
    return std::round(40.0 * std::sin(2 * M_PI * 10.0 * i / rate) + 20.0 * std::sin(i * 0.9))
        + 5 * channel;
}

// A recording of two channels, seconds long, with two annotations, a start time with
// milliseconds and prefilter "HP:0.5Hz"; or a slow file with one sample per
// two-second record.
bool writeFixture(const QString &path, int seconds, bool slow = false)
{
    const int handle
        = edfopen_file_writeonly(QFile::encodeName(path).constData(), EDFLIB_FILETYPE_EDFPLUS, 2);
    if (handle < 0)
        return false;
    // Samples per record per signal: 250 for one-second records, or 1 for the slow file's
    // two-second records, which gives 0.5 Hz.
    const int perRecord = slow ? 1 : rate;
    for (int s = 0; s < 2; ++s) {
        edf_set_samplefrequency(handle, s, perRecord);
        edf_set_physical_maximum(handle, s, 32767);
        edf_set_physical_minimum(handle, s, -32768); // one digital step per uV, exactly
        edf_set_digital_maximum(handle, s, 32767);
        edf_set_digital_minimum(handle, s, -32768);
        edf_set_physical_dimension(handle, s, "uV");
        edf_set_prefilter(handle, s, "HP:0.5Hz");
        edf_set_label(handle, s, s == 0 ? "Fp1" : "Fp2");
    }
    if (slow)
        edf_set_datarecord_duration(handle, 200000);
    edf_set_startdatetime(handle, 2024, 3, 5, 7, 8, 9);
    edf_set_subsecond_starttime(handle, 2500000); // 250 ms
    edfwrite_annotation_utf8(handle, 15000, 0, "eyes closed"); // 1.5 s
    // Onsets are in 100 µs units, so 30000 is 3 s. The non-ASCII text checks that UTF-8 survives
    // the round trip.
    edfwrite_annotation_utf8(handle, 30000, 0, "Ёлка");
    QList<double> buffer(perRecord);
    // Each edfwrite_physical_samples call fills the next signal of the current record, so the
    // loops go record by record, then signal by signal. The index r·perRecord+i keeps each channel
    // continuous across records.
    for (int r = 0; r < seconds; ++r) {
        for (int s = 0; s < 2; ++s) {
            for (int i = 0; i < perRecord; ++i)
                buffer[i] = written(s, r * perRecord + i);
            edfwrite_physical_samples(handle, buffer.data());
        }
    }
    return edfclose_file(handle) == 0;
}

// The working copies store whole uV over a range one step narrower than the digital one, so
// a value read back from them may be off by up to one uV.
bool near(float a, float b)
{
    return std::abs(a - b) <= 1.0f;
}

// The provider's chain run over the whole signal at once.
QList<float> referenceFiltered(const QList<float> &input, float hp, float lp, float bs)
{
    // The order is high-pass, low-pass, then notch, each run over the whole signal with no block
    // boundaries. A match therefore shows that the provider's block-wise filtering carries filter
    // state from block to block.
    ButterworthFilter highPass(AbstractFilter::HighPass, 4, rate, 0, hp);
    ButterworthFilter lowPass(AbstractFilter::LowPass, 4, rate, lp, 0);
    NotchFilter notch(rate, bs, 1);
    QList<float> out = input;
    highPass.Process(out.data(), int(out.size()));
    lowPass.Process(out.data(), int(out.size()));
    notch.Process(out.data(), int(out.size()));
    return out;
}

} // namespace

class TestEDFDataProvider : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void invalidFileGivesEmptyAnswers();
    void describesTheFile();
    void sampleRanges_data();
    void sampleRanges();
    void secondsOutOfRange_data();
    void secondsOutOfRange();
    void scaleDoublesEverySample();
    void filtersMatchAContinuousChain();
    void neutralSettingsDropTheWorkingCopy();
    void saveChangesReplacesTheFileKeepingItsHeader();
    void saveChangesToAnotherPath_data();
    void saveChangesToAnotherPath();
    void saveChangesWithoutWorkingCopyFails();
    void rateBelowOneHertzIsRefused();
    void destructionRemovesWorkingCopy();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void TestEDFDataProvider::init()
{
    // init runs once per data row with the same function name, so the old file is removed before
    // it is written again.
    m_path = m_dir.filePath(QStringLiteral("rec%1.edf").arg(QTest::currentTestFunction()));
    QFile::remove(m_path);
    QVERIFY(writeFixture(m_path, 5));
}

void TestEDFDataProvider::invalidFileGivesEmptyAnswers()
{
    EDFDataProvider provider(m_dir.filePath("missing.edf"));
    QVERIFY(!provider.isValid());
    QCOMPARE(provider.getSamplingRate(), 0.0f);
    QCOMPARE(provider.getChannelCount(), 0);
    QVERIFY(provider.getChannelNames().isEmpty());
    QVERIFY(provider.getSingleChannelDataSamples(0, 0, -1).isEmpty());
    QVERIFY(provider.getMarkers().isEmpty());
    // applyFilters takes high-pass, low-pass, notch and scale in that order.
    QVERIFY(!provider.applyFilters(1, 0, 0, 1));
    QVERIFY(!provider.saveChanges());
}

void TestEDFDataProvider::describesTheFile()
{
    EDFDataProvider provider(m_path);
    QVERIFY(provider.isValid());
    QCOMPARE(provider.getSamplingRate(), float(rate));
    QCOMPARE(provider.getDurationSeconds(), 5.0f);
    QCOMPARE(provider.getDurationSamples(), 5 * rate);
    QCOMPARE(provider.getChannelNames(), (QList<QString> {"Fp1", "Fp2"}));
    QCOMPARE(provider.getChannelTypes(), (QList<QString> {"EEG", "EEG"}));
    const QMap<double, QString> markers = provider.getMarkers();
    // Marker keys are seconds: onsets 15000 and 30000 in 100 µs units become 1.5 and 3.0.
    QCOMPARE(markers.keys(), (QList<double> {1.5, 3.0}));
    QCOMPARE(markers.value(3.0), QStringLiteral("Ёлка"));
    // The prefilter text "HP:0.5Hz" is read back as key HP with value 0.5.
    QCOMPARE(provider.getPrefilters().value("HP"), 0.5f);
    QVERIFY(!provider.isFiltered());
}

void TestEDFDataProvider::sampleRanges_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("firstSample"); // -1: empty
    QTest::addColumn<int>("count");
    QTest::newRow("end before start") << 0 << 100 << 50 << -1 << 0;
    // An end of -1 means the last sample: 1250 − 100 = 1150 samples.
    QTest::newRow("to the end") << 0 << 100 << -1 << 100 << 5 * rate - 100;
    // The end is clamped to the 1250 samples of the file, leaving 1250 − 1200 = 50.
    QTest::newRow("end past the file") << 1 << 1200 << 99999 << 1200 << 50;
    QTest::newRow("start past the file") << 0 << 5 * rate << -1 << -1 << 0;
    QTest::newRow("channel that does not exist") << 2 << 0 << 10 << -1 << 0;
}

void TestEDFDataProvider::sampleRanges()
{
    QFETCH(int, channel);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, firstSample);
    QFETCH(int, count);
    EDFDataProvider provider(m_path);
    const QList<float> samples = provider.getSingleChannelDataSamples(channel, start, end);
    QCOMPARE(samples.size(), count);
    if (firstSample >= 0) // the files store the sign inverted; the reader restores it
        QCOMPARE(samples.first(), -float(written(channel, firstSample)));
}

void TestEDFDataProvider::secondsOutOfRange_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("count");
    // A negative start counts from 0, giving 0–1 s or 250 samples. An end past the file stops at 5
    // s, so 4 s to the end is 250 samples. NaN for both returns the whole file.
    QTest::newRow("negative start") << -3.0 << 1.0 << rate;
    QTest::newRow("end far beyond the file") << 4.0 << 1e300 << rate;
    QTest::newRow("start far beyond the file") << 1e300 << 0.0 << 0;
    QTest::newRow("not a number") << qQNaN() << qQNaN() << 5 * rate;
    QTest::newRow("infinite end") << 4.0 << qInf() << rate;
}

void TestEDFDataProvider::secondsOutOfRange()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, count);
    EDFDataProvider provider(m_path);
    QCOMPARE(provider.getSingleChannelDataSeconds(0, from, to).size(), count);
}

void TestEDFDataProvider::scaleDoublesEverySample()
{
    EDFDataProvider provider(m_path);
    // One list per channel holding seconds 2 to 3, which is samples 500 to 749.
    const QList<QList<float>> before = provider.getDataSeconds(2, 3);
    QCOMPARE(before.size(), 2);
    QCOMPARE(before[1].size(), rate);
    QCOMPARE(before[1].first(), -float(written(1, 500)));
    // A scale of 2 with no filter still builds the working copy.
    QVERIFY(provider.applyFilters(0, 0, 0, 2));
    QVERIFY(provider.isFiltered());
    QVERIFY(QFile::exists(m_path + ".temp.edf"));
    const QList<QList<float>> after = provider.getDataSeconds(2, 3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < rate; ++i)
            QVERIFY(near(after[c][i], 2 * before[c][i]));
    // Scaling keeps the length: still 1250 samples.
    QCOMPARE(provider.getDurationSamples(), 5 * rate);
}

void TestEDFDataProvider::filtersMatchAContinuousChain()
{
    EDFDataProvider provider(m_path);
    const QList<float> original = provider.getSingleChannelDataSamples(0, 0, -1);
    QVERIFY(provider.applyFilters(1, 40, 50, 1));
    const QList<float> filtered = provider.getSingleChannelDataSamples(0, 0, -1);
    const QList<float> expected = referenceFiltered(original, 1, 40, 50);
    QCOMPARE(filtered.size(), expected.size());
    for (qsizetype i = 0; i < filtered.size(); ++i)
        QVERIFY2(near(filtered[i], expected[i]), qPrintable(QString::number(i)));
    const QString copyPath = m_dir.filePath("copy-of-working-copy.edf");
    QFile::remove(copyPath);
    QVERIFY(QFile::copy(m_path + ".temp.edf", copyPath)); // the provider holds the copy open
    EDFReader copy(copyPath);
    QVERIFY(copy.open());
    // The working copy holds whole seconds only; here 1250 % 250 = 0.
    QCOMPARE(copy.lengthSamples() % rate, 0u);
    const QMap<QString, float> prefilters = copy.getFilters(); // "HP2" reads back as "HP"
    QCOMPARE(prefilters.value("HP"), 1.0f);
    QCOMPARE(prefilters.value("LP"), 40.0f);
    QCOMPARE(prefilters.value("BS"), 50.0f);
}

void TestEDFDataProvider::neutralSettingsDropTheWorkingCopy()
{
    EDFDataProvider provider(m_path);
    QVERIFY(provider.applyFilters(0, 0, 0, 3));
    // Zero cut-offs with scale 1 delete the working copy, and reads go back to the unscaled
    // original.
    QVERIFY(provider.applyFilters(0, 0, 0, 1));
    QVERIFY(!provider.isFiltered());
    QVERIFY(!QFile::exists(m_path + ".temp.edf"));
    QCOMPARE(provider.getSingleChannelDataSamples(0, 7, 8).first(), -float(written(0, 7)));
}

void TestEDFDataProvider::saveChangesReplacesTheFileKeepingItsHeader()
{
    QDateTime start;
    {
        EDFReader before(m_path);
        QVERIFY(before.open());
        start = before.startDate();
    }
    auto provider = std::make_unique<EDFDataProvider>(m_path);
    const QMap<double, QString> markers = provider->getMarkers();
    // A scale of -1 flips the sign. Because the file stores samples inverted and the reader
    // restores the sign, the saved sample reads back as +written rather than −written.
    QVERIFY(provider->applyFilters(0, 0, 0, -1));
    QVERIFY(provider->saveChanges());
    QVERIFY(!provider->isFiltered());
    QVERIFY(!QFile::exists(m_path + ".temp.edf"));
    QCOMPARE(provider->path(), m_path);
    // The provider has to reopen after saving before it can read again.
    QVERIFY(provider->reopenFile());
    QVERIFY(near(provider->getSingleChannelDataSamples(1, 3, 4).first(), float(written(1, 3))));
    QCOMPARE(provider->getMarkers(), markers);
    // Destroys the provider before the file is read with a separate reader.
    provider.reset();
    EDFReader after(m_path);
    QVERIFY(after.open());
    QCOMPARE(after.startDate(), start);
    // The 250 ms subsecond start from the fixture survives the save.
    QCOMPARE(after.startDate().time().msec(), 250);
}

void TestEDFDataProvider::saveChangesToAnotherPath_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("occupied");
    QTest::addColumn<bool>("expected");
    // Saving elsewhere succeeds only for a free name in an existing folder. It never overwrites
    // another file.
    QTest::newRow("free name") << "copy.edf" << false << true;
    QTest::newRow("another existing file is not overwritten") << "other.edf" << true << false;
    QTest::newRow("folder that does not exist") << "no/such/folder/x.edf" << false << false;
}

void TestEDFDataProvider::saveChangesToAnotherPath()
{
    QFETCH(QString, target);
    QFETCH(bool, occupied);
    QFETCH(bool, expected);
    const QString targetPath = m_dir.filePath(target);
    QFile::remove(targetPath);
    if (occupied) {
        QFile other(targetPath);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("keep me");
    }
    QFile original(m_path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray originalBytes = original.readAll();
    original.close();

    EDFDataProvider provider(m_path);
    QVERIFY(provider.applyFilters(0, 0, 0, 2));
    QCOMPARE(provider.saveChanges(targetPath), expected);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), originalBytes); // the original is never touched
    QCOMPARE(QFile::exists(m_path + ".temp.edf"), !expected); // kept after a failure
    if (occupied) {
        QFile other(targetPath);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("keep me"));
    }
    if (expected) {
        QCOMPARE(provider.path(), targetPath);
        QVERIFY(provider.reopenFile());
        // A scale of 2 on data stored with its sign inverted reads back as −2·written.
        QVERIFY(near(
            provider.getSingleChannelDataSamples(0, 9, 10).first(), -2 * float(written(0, 9))));
    }
}

void TestEDFDataProvider::saveChangesWithoutWorkingCopyFails()
{
    EDFDataProvider provider(m_path);
    // Without a working copy there is nothing to save. The file and the provider are both left as
    // they were.
    QVERIFY(!provider.saveChanges());
    QVERIFY(QFile::exists(m_path));
    QVERIFY(provider.isValid());
}

void TestEDFDataProvider::rateBelowOneHertzIsRefused()
{
    // One second's worth of samples is the block of the working copy; below 1 Hz it held no
    // sample, the position never advanced and applyFilters looped forever.
    const QString slow = m_dir.filePath("slow.edf");
    QFile::remove(slow);
    QVERIFY(writeFixture(slow, 4, true));
    EDFDataProvider provider(slow);
    QVERIFY(provider.isValid());
    // One sample per two-second record gives 0.5 Hz.
    QCOMPARE(provider.getSamplingRate(), 0.5f);
    QVERIFY(!provider.applyFilters(0, 0, 0, 2));
    QVERIFY(!provider.isFiltered());
    QVERIFY(!QFile::exists(slow + ".temp.edf"));
    // Four records of one sample each; the refused applyFilters left the data unchanged.
    QCOMPARE(provider.getSingleChannelDataSamples(0, 0, -1).size(), 4);
}

void TestEDFDataProvider::destructionRemovesWorkingCopy()
{
    {
        EDFDataProvider provider(m_path);
        // Any active filter, here a 2 Hz high-pass, creates the working copy. Destroying the
        // provider deletes it and leaves the original in place.
        QVERIFY(provider.applyFilters(2, 0, 0, 1));
        QVERIFY(QFile::exists(m_path + ".temp.edf"));
    }
    QVERIFY(!QFile::exists(m_path + ".temp.edf"));
    QVERIFY(QFile::exists(m_path));
}

QTEST_GUILESS_MAIN(TestEDFDataProvider)
#include "tst_edfdataprovider.moc"
