/*
 * Checks EDFReader against files written by EDFWriter, by EdfFixtures (from a Spec or from raw
 * bytes) and, for comparison, read by the EDF engine's own C calls. Each test slot writes a file
 * into the shared temporary directory through path(), opens a reader on it and compares header
 * values, samples, annotations and description texts with numbers derived from what was written.
 * Data-driven slots pair a _data function, whose rows QFETCH pulls back, with the slot of the same
 * name. After every refused open or final close, EDFEngine::isOpen must report the file released.
 */
#include "edffixtures.h"
#include "signal/edfengine.h"
#include "signal/edfreader.h"
#include "signal/edfwriter.h"
#include "signal/montage.h"
#include "tests/peakmemory.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using Prefilters = QMap<QString, float>;

// Qt Test runs each private slot as one test, calling init before it and cleanup after it; one
// object and its temporary directory serve the whole run.
class TestEDFReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void prefilters_data();
    void prefilters();
    void headerValues();
    void readsPastTheEnd();
    void bufferReads();
    void closedOrMissingReadsZeros();
    void channelNames();
    void patientInfo_data();
    void patientInfo();
    void annotationsOfOneMillisecond();
    void closeThenDestroyClosesOnce();
    void descriptionTexts();
    void timeToText_data();
    void timeToText();
    void fileInfo();
    void malformedFilesAreRefused_data();
    void malformedFilesAreRefused();
    void everyHeaderByteCorrupted();
    void unitsAreMicrovolts_data();
    void unitsAreMicrovolts();
    void channelsOfDifferentRates();
    void recordsReadAsTheEngineReadsThem();
    void annotationsAsTheEngineReadsThem();
    void annotationsAreNotLoadedOnOpen();

private:
    // Every slot shares this one directory, so the rows of a data-driven test reuse and overwrite
    // the same file name, for example patient.edf for all three patientInfo rows.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestEDFReader::init()
{
    // Refused files are reported on the warning output, once per file; the tests check the
    // results instead of hundreds of lines.
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.signal.warning=false"));
}

void TestEDFReader::cleanup()
{
    // An empty rule set brings back the default filtering, so the signal warnings silenced in init
    // are shown again once the test is over.
    QLoggingCategory::setFilterRules(QString());
}

void TestEDFReader::prefilters_data()
{
    QTest::addColumn<Prefilters>("written");
    QTest::addColumn<Prefilters>("read");
    // The first row writes both BS and BS2, and the reader gives back a single BS key holding 60,
    // the notch of BS2; with no prefilters the map read back is empty.
    QTest::newRow("HP 1, LP 30, notches 50 and 60")
        << Prefilters {{QStringLiteral("HP"), 1}, {QStringLiteral("LP"), 30},
               {QStringLiteral("BS"), 50}, {QStringLiteral("BS2"), 60}}
        << Prefilters {
               {QStringLiteral("BS"), 60}, {QStringLiteral("HP"), 1}, {QStringLiteral("LP"), 30}};
    QTest::newRow("none: the field reads 0") << Prefilters {} << Prefilters {};
    QTest::newRow("fractions") << Prefilters {{QStringLiteral("HP"), 0.5f}}
                               << Prefilters {{QStringLiteral("HP"), 0.5f}};
}

void TestEDFReader::prefilters()
{
    QFETCH(Prefilters, written);
    QFETCH(Prefilters, read);
    const QString file = path(QStringLiteral("prefilter.edf"));
    {
        // Two channels at 10 Hz: the 20 zeros are ten samples per channel, exactly one 1 s record,
        // and the inner scope closes the writer before the reader opens the file.
        EDFWriter writer(file, 2, 10, written);
        writer.writeData(QList<float>(20, 0.0f));
        QVERIFY(writer.close());
    }
    EDFReader reader(file);
    QVERIFY(reader.open());
    QCOMPARE(reader.getFilters(), read);
}

void TestEDFReader::headerValues()
{
    // 0.1 s records: 3129 of them make 312.9 seconds.
    const QString file = path(QStringLiteral("long.edf"));
    // A 0.1 s record (10000 units of 10 us) of 25 samples gives 250 Hz, and 3129 records hold 3129
    // × 25 = 78225 samples per channel.
    EdfFixtures::Spec spec;
    spec.signalCount = 3;
    spec.samplesPerRecord = 25;
    spec.recordDuration10us = 10000;
    spec.records = 3129;
    // Of this text HP:0.5Hz and LP:70Hz parse, BS2:x comes back as BS with 0, and the bare word
    // foo leaves no entry, as the comparison below expects.
    spec.prefilter = "HP:0.5Hz foo BS2:x LP:70Hz";
    QVERIFY(EdfFixtures::write(file, spec));

    EDFReader reader(file);
    QVERIFY(reader.open());
    QVERIFY(reader.isFileOpened());
    QCOMPARE(reader.openResult(), 0);
    // getSeconds drops the fraction: 312.9 s reports 312.0, which infoShort prints as 05:12.
    QCOMPARE(reader.getSeconds(), 312.0);
    QCOMPARE(reader.channelAmount(), 3);
    QCOMPARE(reader.samplingRate(), 250.0f);
    QCOMPARE(reader.lengthSamples(), 3129u * 25u);
    QCOMPARE(reader.dimension(), QStringLiteral("uV"));
    QCOMPARE(reader.startDate(), QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime));
    QCOMPARE(reader.getFilters(),
        (Prefilters {
            {QStringLiteral("HP"), 0.5f}, {QStringLiteral("BS"), 0}, {QStringLiteral("LP"), 70}}));
    // The file montage has one channel per data signal and carries the file's sampling rate.
    QCOMPARE(reader.getFileMontage()->size(), 3);
    QCOMPARE(reader.getFileMontage()->getCurrentSampleFreq(), 250.0f);
    QVERIFY(reader.infoShort().startsWith(QStringLiteral("05:12, 3ch, 250.00")));
}

void TestEDFReader::readsPastTheEnd()
{
    const QString file = path(QStringLiteral("end.edf"));
    {
        EDFWriter writer(file, 2, 100);
        // The data is channel-major: the first 1000 values are channel 0 rising from 0, the next
        // 1000 are channel 1 falling from 0, ten full records at 100 Hz.
        QList<float> data(2 * 1000);
        for (int i = 0; i < 1000; ++i) {
            data[i] = float(i);
            data[1000 + i] = -float(i);
        }
        writer.writeData(data);
        QVERIFY(writer.close());
    }
    EDFReader reader(file);
    QVERIFY(reader.open());
    // Asking for 1000 samples from 500 still returns 1000 values: indexes 500 to 999 read back
    // within one unit, and those past the end are zeros.
    const QList<double> values = reader.getChannelData(0, 500, 1000);
    QCOMPARE(values.size(), 1000);
    for (int i = 0; i < 500; ++i)
        QVERIFY(std::abs(values.at(i) - (500 + i)) < 1.0);
    for (int i = 500; i < 1000; ++i)
        QCOMPARE(values.at(i), 0.0);
    // Channel 1 holds -998 and -999 as its last two samples; indexes 1000 and 1001 lie beyond and
    // read 0.
    const QList<float> second = reader.getChannelDataFloat(1, 998, 4);
    QVERIFY(std::abs(second.at(0) + 998) < 1.0f);
    QVERIFY(std::abs(second.at(1) + 999) < 1.0f);
    QCOMPARE(second.at(2), 0.0f);
    // A start wholly beyond the end yields only zeros, still of the requested count.
    QCOMPARE(reader.getChannelData(0, 5000, 3), (QList<double> {0, 0, 0}));
}

void TestEDFReader::bufferReads()
{
    const QString file = path(QStringLiteral("buffer.edf"));
    {
        // Three channels at 10 Hz hold the constants 100, 200 and 300, one record of ten samples
        // each.
        EDFWriter writer(file, 3, 10);
        QList<float> data;
        for (int c = 0; c < 3; ++c)
            data += QList<float>(10, float(100 * (c + 1)));
        writer.writeData(data);
        QVERIFY(writer.close());
    }
    EDFReader reader(file);
    QVERIFY(reader.open());
    // Filled with -1 so the checks prove that the zeros past the end are written, not left over;
    // the buffer holds count values per channel in turn, so channel c, sample k sits at c × 4 + k.
    QList<double> values(3 * 4, -1);
    // Samples 8 and 9 exist and 10 and 11 do not, yet the call returns 0.
    QCOMPARE(reader.getBuffData(8, 4, values.data()), 0);
    for (int c = 0; c < 3; ++c) {
        QVERIFY(std::abs(values.at(c * 4) - 100 * (c + 1)) < 1.0);
        QVERIFY(std::abs(values.at(c * 4 + 1) - 100 * (c + 1)) < 1.0);
        QCOMPARE(values.at(c * 4 + 2), 0.0);
        QCOMPARE(values.at(c * 4 + 3), 0.0);
    }
    // -2 marks a channel outside 0..2 or a null buffer.
    QCOMPARE(reader.getChannelBuffData(3, 0, 4, values.data()), -2);
    QCOMPARE(reader.getChannelBuffData(0, 0, 4, nullptr), -2);
}

void TestEDFReader::closedOrMissingReadsZeros()
{
    // A missing file: open fails, and each read or query below falls back to zeros, -2 or false.
    EDFReader missing(path(QStringLiteral("missing.edf")));
    QVERIFY(!missing.open());
    QVERIFY(!missing.isFileOpened());
    QCOMPARE(missing.getChannelData(0, 0, 3), (QList<double> {0, 0, 0}));
    double value = 7;
    QCOMPARE(missing.getChannelBuffData(0, 0, 1, &value), -2);
    QCOMPARE(missing.getBuffData(0, 1, &value), -2);
    QVERIFY(!missing.close());
    PatientInfo info;
    QVERIFY(!missing.getPatientInfo(info));

    // A reader built without a path refuses to open as well.
    EDFReader empty;
    QVERIFY(!empty.open());
}

void TestEDFReader::channelNames()
{
    const QString file = path(QStringLiteral("names.edf"));
    {
        // The second name has 19 characters; the label keeps 15, which after trimming the trailing
        // space is A long channel.
        EDFWriter writer(file, {QStringLiteral("Fp1"), QStringLiteral("A long channel name")}, 10);
        writer.writeData(QList<float>(20, 0.0f));
        QVERIFY(writer.close());
    }
    EDFReader reader(file);
    QVERIFY(reader.open());
    QCOMPARE(reader.getChannelNames(),
        (QList<QString> {QStringLiteral("Fp1"), QStringLiteral("A long channel")}));
    // Single names are compared after trimming, so only the text counts and any padding does not;
    // indexes outside the channels give an empty string.
    QCOMPARE(reader.getChannelName(0).trimmed(), QStringLiteral("Fp1"));
    QVERIFY(reader.getChannelName(2).isEmpty());
    QVERIFY(reader.getChannelName(-1).isEmpty());
}

void TestEDFReader::patientInfo_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("gender");
    QTest::addColumn<int>("expectedGender");
    QTest::addColumn<QString>("expectedName");
    // In EDF+ the patient field is read by subfields, so the written gender comes back and the
    // unstructured Jane Doe yields no name; in plain EDF the whole field is the name and the
    // gender reads 0.
    QTest::newRow("EDF+, M") << int(EDFLIB_FILETYPE_EDFPLUS) << 1 << 1 << QString();
    QTest::newRow("EDF+, F") << int(EDFLIB_FILETYPE_EDFPLUS) << 0 << 0 << QString();
    QTest::newRow("EDF, whole patient field")
        << int(EDFLIB_FILETYPE_EDF) << -1 << 0 << QStringLiteral("Jane Doe");
}

void TestEDFReader::patientInfo()
{
    QFETCH(int, fileType);
    QFETCH(int, gender);
    QFETCH(int, expectedGender);
    QFETCH(QString, expectedName);
    const QString file = path(QStringLiteral("patient.edf"));
    // Plain EDF rows are raw bytes from plainEdf, here one channel at 10 Hz for 1 s, while the
    // EDF+ rows go through a Spec.
    if (fileType == EDFLIB_FILETYPE_EDF) {
        QVERIFY(EdfFixtures::writeAll(file, EdfFixtures::plainEdf("Jane Doe", 1, 10, 1)));
    } else {
        EdfFixtures::Spec spec;
        spec.fileType = fileType;
        spec.gender = gender;
        spec.patientField = "Jane Doe";
        QVERIFY(EdfFixtures::write(file, spec));
    }

    EDFReader reader(file);
    QVERIFY(reader.open());
    PatientInfo info;
    // Preset values: gender 5 must be overwritten in every row, while code must survive because
    // getPatientInfo leaves it as it is.
    info.gender = 5;
    info.code = QStringLiteral("kept");
    QVERIFY(reader.getPatientInfo(info));
    QCOMPARE(info.gender, expectedGender);
    QCOMPARE(info.name.trimmed(), expectedName);
    QCOMPARE(info.code, QStringLiteral("kept"));
}

void TestEDFReader::annotationsOfOneMillisecond()
{
    const QString file = path(QStringLiteral("ms.edf"));
    EdfFixtures::Spec spec;
    spec.records = 3;
    // Fixture onsets count tenths of a millisecond: 12341 and 12349 both truncate to 1234 ms, and
    // 20000 is 2000 ms.
    spec.annotations = {{12341, "first"}, {12349, "second"}, {20000, "third"}};
    QVERIFY(EdfFixtures::write(file, spec));
    EDFReader reader(file);
    QVERIFY(reader.open());
    QList<edf_annotation_struct> list;
    reader.getAnnotationList(list);
    QCOMPARE(list.size(), 3);
    // getAnnotations keys by whole milliseconds, so the second mark at 1234 replaces the first:
    // three annotations in the list, two in the map.
    const QMap<qint64, QString> map = reader.getAnnotations();
    QCOMPARE(map.size(), 2);
    QCOMPARE(map.value(1234), QStringLiteral("second"));
    QCOMPARE(map.value(2000), QStringLiteral("third"));
}

void TestEDFReader::unitsAreMicrovolts_data()
{
    QTest::addColumn<QByteArray>("dimension");
    QTest::addColumn<double>("factor"); // microvolts per unit as written
    QTest::addColumn<QString>("unit"); // of the values read

    QTest::newRow("V") << QByteArray("V") << 1e6 << u"uV"_qs;
    QTest::newRow("mV") << QByteArray("mV") << 1e3 << u"uV"_qs;
    QTest::newRow("uV") << QByteArray("uV") << 1.0 << u"uV"_qs;
    QTest::newRow("nV") << QByteArray("nV") << 1e-3 << u"uV"_qs;
    // Dimensions other than volts keep their unit and are not scaled.
    QTest::newRow("degC passes") << QByteArray("degC") << 1.0 << u"degC"_qs;
    QTest::newRow("bpm passes") << QByteArray("bpm") << 1.0 << u"bpm"_qs;
}

void TestEDFReader::unitsAreMicrovolts()
{
    // The physical dimension was ignored: a channel stored in mV came back as 2.0 instead of
    // 2000 uV, beside microvolt channels of the same file.
    QFETCH(QByteArray, dimension);
    QFETCH(double, factor);
    QFETCH(QString, unit);
    const QString file = path(QStringLiteral("units.edf"));
    EdfFixtures::Spec spec;
    spec.signalCount = 2;
    spec.dimensions = {dimension, "uV"};
    spec.physicalMinimum = -32768; // one digital step is one unit: exact values
    // The value written reads back as -2 on a microvolt channel, so channel 0 must read -2 ×
    // factor: -2000 for mV, -0.002 for nV.
    spec.value = 2;
    QVERIFY(EdfFixtures::write(file, spec));
    EDFReader reader(file);
    QVERIFY(reader.open());
    // channelDimension keeps the header text, while channelUnit names the unit of the values
    // returned.
    QCOMPARE(reader.channelDimension(0), QString::fromLatin1(dimension));
    QCOMPARE(reader.channelUnit(0), unit);
    QCOMPARE(reader.channelUnit(1), u"uV"_qs);
    QCOMPARE(reader.getChannelData(0, 0, 1).first(), -2 * factor);
    QCOMPARE(reader.getChannelDataFloat(0, 0, 1).first(), float(-2 * factor));
    // Channel 1, in uV in the same file, is not scaled by channel 0's dimension.
    QCOMPARE(reader.getChannelData(1, 0, 1).first(), -2.0);
}

void TestEDFReader::channelsOfDifferentRates()
{
    const QString file = path(QStringLiteral("rates.edf"));
    EdfFixtures::Spec spec;
    spec.signalCount = 2;
    // 10 and 5 samples per 1 s record over 3 records give 30 and 15 samples per channel.
    spec.signalSamplesPerRecord = {10, 5};
    spec.records = 3;
    spec.physicalMinimum = -32768;
    // The ramp reads back as minus the index on channel 0 and as -(1000 + index) on channel 1, as
    // the comparisons below show.
    spec.ramp = true;
    QVERIFY(EdfFixtures::write(file, spec));
    EDFReader reader(file);
    QVERIFY(reader.open());
    QCOMPARE(reader.channelSamplingRate(0), 10.0);
    QCOMPARE(reader.channelSamplingRate(1), 5.0);
    QCOMPARE(reader.channelLengthSamples(0), 30);
    QCOMPARE(reader.channelLengthSamples(1), 15);
    QCOMPARE(reader.getChannelData(0, 8, 4), (QList<double> {-8, -9, -10, -11}));
    // Channel 1 ends at index 14, so indexes 15 and 16 read 0.
    QCOMPARE(reader.getChannelData(1, 13, 4), (QList<double> {-1013, -1014, 0, 0}));
    QList<double> both(2 * 3);
    // The start is a per-channel sample index, not a time: each channel reads its own samples 13
    // to 15, so channel 0 gets three values and channel 1 two plus a zero.
    QCOMPARE(reader.getBuffData(13, 3, both.data()), 0);
    QCOMPARE(both, (QList<double> {-13, -14, -15, -1013, -1014, 0}));
}

void TestEDFReader::recordsReadAsTheEngineReadsThem()
{
    // Samples are read from the records directly: every value must equal the engine's own
    // reading, for 16- and 24-bit files, across chunk boundaries and beside annotation signals.
    for (const int type : {EDFLIB_FILETYPE_EDFPLUS, EDFLIB_FILETYPE_BDFPLUS}) {
        const QString file
            = path(type == EDFLIB_FILETYPE_BDFPLUS ? u"engine.bdf"_qs : u"engine.edf"_qs);
        EdfFixtures::Spec spec;
        spec.fileType = type;
        spec.signalCount = 3;
        // 999 samples per record keeps the record boundaries of one signal off those of the
        // others, and three annotation signals add annotation bytes to every record.
        spec.signalSamplesPerRecord = {1000, 250, 999};
        spec.records = 300; // several chunks
        spec.ramp = true;
        spec.annotationSignals = 3;
        QVERIFY(EdfFixtures::write(file, spec));

        EDFReader reader(file);
        QVERIFY(reader.open());
        QList<QList<double>> ours;
        for (int c = 0; c < 3; ++c)
            ours.append(
                reader.getChannelData(unsigned(c), 0, unsigned(reader.channelLengthSamples(c))));
        // The reader's handle is released before the engine opens the file on its own.
        reader.close();

        edf_hdr_struct header;
        // EDFLIB_DO_NOT_READ_ANNOTATIONS only skips annotation parsing; the sample reads are
        // unaffected.
        QCOMPARE(edfopen_file_readonly(
                     QFile::encodeName(file).constData(), &header, EDFLIB_DO_NOT_READ_ANNOTATIONS),
            0);
        for (int c = 0; c < 3; ++c) {
            QList<double> theirs(ours.at(c).size());
            QCOMPARE(edfread_physical_samples(header.handle, c, int(theirs.size()), theirs.data()),
                int(theirs.size()));
            for (qsizetype j = 0; j < theirs.size(); ++j) {
                // The reader returns the engine's physical values negated, hence the comparison
                // with -theirs; the handle is closed first because QFAIL returns from the test at
                // once.
                if (ours.at(c).at(j) != -theirs.at(j)) {
                    edfclose_file(header.handle);
                    QFAIL(qPrintable(u"signal %1 sample %2: %3, the engine %4"_qs.arg(c)
                                         .arg(j)
                                         .arg(ours.at(c).at(j))
                                         .arg(-theirs.at(j))));
                }
            }
        }
        edfclose_file(header.handle);
    }
}

void TestEDFReader::annotationsAsTheEngineReadsThem()
{
    const QString file = path(QStringLiteral("notes.bdf"));
    EdfFixtures::Spec spec;
    spec.fileType = EDFLIB_FILETYPE_BDFPLUS;
    spec.records = 4;
    spec.annotationSignals = 3;
    spec.subsecond = 2500000; // onsets count from the start, its fraction included
    for (int i = 0; i < 12; ++i)
        spec.annotations.append({qint64(i) * 3333, "mark " + QByteArray::number(i) + " \xc3\xa9"});
    QVERIFY(EdfFixtures::write(file, spec));

    EDFReader reader(file);
    QVERIFY(reader.open());
    QList<edf_annotation_struct> ours;
    reader.getAnnotationList(ours);
    // Onset 11 × 3333 = 36663 tenths of a millisecond becomes key 3666 ms.
    QCOMPARE(reader.getAnnotations().value(3333 * 11 / 10), u"mark 11 \u00e9"_qs);
    reader.close();

    edf_hdr_struct header;
    QCOMPARE(edfopen_file_readonly(
                 QFile::encodeName(file).constData(), &header, EDFLIB_READ_ALL_ANNOTATIONS),
        0);
    // The engine's count, taken with all annotations read, must equal the reader's list length,
    // and both must equal the twelve written.
    QCOMPARE(ours.size(), qsizetype(header.annotations_in_file));
    QCOMPARE(ours.size(), 12);
    for (int i = 0; i < ours.size(); ++i) {
        edf_annotation_struct theirs;
        QCOMPARE(edf_get_annotation(header.handle, i, &theirs), 0);
        // Onsets and duration_l are in the engine's units; the duration and the text are compared
        // as raw bytes, so the UTF-8 encoding must match too.
        QCOMPARE(ours.at(i).onset, theirs.onset);
        QCOMPARE(ours.at(i).duration_l, theirs.duration_l);
        QCOMPARE(QByteArray(ours.at(i).duration), QByteArray(theirs.duration));
        QCOMPARE(QByteArray(ours.at(i).annotation), QByteArray(theirs.annotation));
    }
    edfclose_file(header.handle);
}

void TestEDFReader::annotationsAreNotLoadedOnOpen()
{
    // Opening loaded every annotation into a list of the engine's records (over 500 bytes
    // each, twice over): a 1 MB file of 500,000 annotations took 559 MB, a 10 MB file aborted.
    const QString file = path(QStringLiteral("many.edf"));
    // 1600 records of the fixture's 10 samples give 16000 samples per channel, so the read at
    // 15990 takes the last ten.
    EdfFixtures::Spec spec;
    spec.records = 1600;
    spec.annotationSignals = 64;
    // 100000 marks over 1600 records is more than 62 per record.
    for (int i = 0; i < 100000; ++i)
        spec.annotations.append({i, "m"});
    QVERIFY(EdfFixtures::write(file, spec));
    // The measurement needs a resettable peak; where there is none, the test is skipped rather
    // than failed.
    if (!PeakMemory::reset() || PeakMemory::kb() < 0)
        QSKIP("the peak resident size cannot be reset here");
    const qint64 before = PeakMemory::kb();
    {
        EDFReader reader(file);
        QVERIFY(reader.open());
        QCOMPARE(reader.getChannelData(0, 15990, 10).size(), 10);
        int count = 0;
        // forEachAnnotation hands each annotation to the callback in turn instead of returning a
        // list; the counter checks that every one is visited.
        QVERIFY(reader.forEachAnnotation([&count](const EDFRecordFile::Annotation &) { ++count; }));
        QCOMPARE(count, 100000);
    }
    const qint64 grown = PeakMemory::kb() - before;
    // The bound is 16 × 1024 kB, 16 MB of peak growth for opening, reading and walking all 100000
    // annotations.
    QVERIFY2(grown < 16 * 1024, qPrintable(u"peak memory grew by %1 kB"_qs.arg(grown)));
}

void TestEDFReader::closeThenDestroyClosesOnce()
{
    const QString file = path(QStringLiteral("once.edf"));
    // A default Spec gives one data signal, as the montage size after reopening shows.
    QVERIFY(EdfFixtures::write(file, {}));
    {
        EDFReader reader(file);
        QVERIFY(reader.open());
        QVERIFY(EDFEngine::isOpen(file));
        EDFReader second(file);
        QVERIFY(second.open()); // one file can be open in several readers
        QVERIFY(second.close());
        QVERIFY(EDFEngine::isOpen(file)); // still held by the first
        QVERIFY(reader.close());
        QVERIFY(!EDFEngine::isOpen(file));
        // Closing empties the file montage, and a second close reports false because nothing is
        // open.
        QCOMPARE(reader.getFileMontage()->size(), 0);
        QVERIFY(!reader.close());
        // Reopening rebuilds the montage; leaving the scope with the file open must release it
        // through the destructor.
        QVERIFY(reader.open()); // opens again
        QCOMPARE(reader.getFileMontage()->size(), 1);
    }
    QVERIFY(!EDFEngine::isOpen(file));
}

void TestEDFReader::descriptionTexts()
{
    const QString file = path(QStringLiteral("info.edf"));
    // plainEdf takes the subject, channel count, rate and duration: 3725 s is 1 h 2 min 5 s.
    QVERIFY(EdfFixtures::writeAll(file, EdfFixtures::plainEdf("Subject 7", 2, 250, 3725)));
    EDFReader reader(file);
    QVERIFY(reader.open());
    QCOMPARE(reader.infoShort(), QStringLiteral("01:02:05, 2ch, 250.00Hz"));
    const QString full = reader.infoFull();
    // Lines are separated by CRLF, with none after the last.
    QCOMPARE(full,
        QStringLiteral("Channels:      2\r\n"
                       "Duration:      01:02:05\r\n"
                       "Sampling rate: 250.00Hz\r\n"
                       "Start time:    2024/03/05 07:08:09\r\n"
                       "Subject:       Subject 7"));

    EDFReader closed;
    // An unopened reader reports zeros, its duration in minutes and seconds only.
    QCOMPARE(closed.infoShort(), QStringLiteral("00:00, 0ch, 0.00Hz"));
}

void TestEDFReader::timeToText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("milliseconds");
    QTest::addColumn<QString>("text");
    // The fraction is dropped unless milliseconds are asked for; hours appear only from 3600 s on
    // and are not limited to two digits.
    QTest::newRow("75.5 s") << 75.5 << false << QStringLiteral("01:15");
    QTest::newRow("75.5 s with ms") << 75.5 << true << QStringLiteral("01:15.500");
    QTest::newRow("3725 s") << 3725.0 << false << QStringLiteral("01:02:05");
    QTest::newRow("100 hours") << 360000.0 << false << QStringLiteral("100:00:00");
}

void TestEDFReader::timeToText()
{
    QFETCH(double, seconds);
    QFETCH(bool, milliseconds);
    QFETCH(QString, text);
    QCOMPARE(EDFReader::timeToText(seconds, milliseconds), text);
}

void TestEDFReader::fileInfo()
{
    // fileInfo needs only a path; valid only says that the file could be read, as the next case
    // shows.
    const EDFInfo missing = EDFReader::fileInfo(path(QStringLiteral("none.edf")));
    QVERIFY(!missing.valid);

    const QString broken = path(QStringLiteral("broken.edf"));
    // An existing file that is not EDF is valid but has no channels and no start time.
    QVERIFY(EdfFixtures::writeAll(broken, "not an EDF file"));
    const EDFInfo unreadable = EDFReader::fileInfo(broken);
    QVERIFY(unreadable.valid);
    QCOMPARE(unreadable.channelCount, 0);
    QVERIFY(!unreadable.start.isValid());

    const QString good = path(QStringLiteral("good.edf"));
    EdfFixtures::Spec spec;
    spec.signalCount = 2;
    spec.records = 7;
    // Two signals at the fixture's 10 Hz over 7 records of 1 s give 10 Hz and 7 s.
    QVERIFY(EdfFixtures::write(good, spec));
    const EDFInfo info = EDFReader::fileInfo(good);
    QVERIFY(info.valid);
    QCOMPARE(info.path, good);
    QCOMPARE(info.channelCount, 2);
    QCOMPARE(info.samplingRate, 10.0f);
    QCOMPARE(info.duration, 7.0f);
    QCOMPARE(info.dimension, QStringLiteral("uV"));
    QCOMPARE(info.start.date(), QDate(2024, 3, 5));
    // fileInfo leaves no engine handle behind.
    QVERIFY(!EDFEngine::isOpen(good));
}

void TestEDFReader::malformedFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The source has two data signals plus one annotation signal, so its header is 256 + 3 × 256 =
    // 1024 bytes, and the cut lengths below are set against that.
    const QString source = path(QStringLiteral("source.edf"));
    EdfFixtures::Spec spec;
    spec.signalCount = 2;
    spec.records = 4;
    spec.annotations = {{5000, "mark"}};
    EdfFixtures::write(source, spec);
    const QByteArray good = EdfFixtures::readAll(source);
    QVERIFY(good.size() > 3 * 256);

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("text") << QByteArray("hello, world\n");
    QTest::newRow("cut in the main header") << good.left(100);
    QTest::newRow("cut in the signal headers") << good.left(256 + 300);
    // 1024 bytes: the complete header with not one record.
    QTest::newRow("header only") << good.left(3 * 256 + 256);
    QTest::newRow("cut in the last record") << good.left(good.size() - 7);
    QByteArray count = good;
    // In the EDF main header, bytes 236 to 243 hold the record count and bytes 252 to 255 the
    // signal count.
    count.replace(236, 8, "99999999");
    QTest::newRow("record count beyond the data") << count;
    QByteArray negative = good;
    negative.replace(252, 4, "-2  ");
    QTest::newRow("negative signal count") << negative;
    QByteArray huge = good;
    huge.replace(252, 4, "9999");
    QTest::newRow("signal count 9999") << huge;
    QByteArray version = good;
    // The first byte of an EDF header, the version, must be the digit 0.
    version[0] = '7';
    QTest::newRow("version byte") << version;
}

void TestEDFReader::malformedFilesAreRefused()
{
    QFETCH(QByteArray, bytes);
    const QString file = path(QStringLiteral("malformed.edf"));
    QVERIFY(EdfFixtures::writeAll(file, bytes));
    EDFReader reader(file);
    // Every row must fail the same way: a negative openResult, no channels, zero-filled reads and
    // no engine handle left.
    QVERIFY(!reader.open());
    QVERIFY(reader.openResult() < 0);
    QCOMPARE(reader.channelAmount(), 0);
    QCOMPARE(reader.getChannelData(0, 0, 2), (QList<double> {0, 0}));
    QVERIFY(!EDFEngine::isOpen(file));
}

void TestEDFReader::everyHeaderByteCorrupted()
{
    // Every byte of the headers and of the first record, set to two hostile values in turn
    // (a NUL or 0xff, a digit or a minus):
    // the reader either opens the file or refuses it, and never leaves it open after a refusal.
    const QString source = path(QStringLiteral("source2.edf"));
    EdfFixtures::Spec spec;
    spec.signalCount = 2;
    spec.records = 2;
    spec.annotations = {{5000, "mark"}};
    QVERIFY(EdfFixtures::write(source, spec));
    const QByteArray good = EdfFixtures::readAll(source);
    const QString file = path(QStringLiteral("corrupt.edf"));
    QVERIFY(EdfFixtures::writeAll(file, good));
    // Patched in place: rewriting the whole file each time costs far more than the reads.
    QFile patch(file);
    QVERIFY(patch.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    // 4 × 256 covers the whole 1024-byte header, and 200 more bytes reach into the first record.
    const int span = 4 * 256 + 200;
    int opened = 0;
    EDFReader reader(file);
    for (int position = 0; position < span && position < good.size(); ++position) {
        // Odd positions try a NUL and then a 9, even ones 0xff and then a minus; the explicit
        // length 2 keeps the NUL inside the QByteArray.
        const QByteArray values = position % 2 ? QByteArray("\0"
                                                            "9",
                                      2)
                                               : QByteArray("\xff-");
        for (char value : values) {
            // Unbuffered mode makes each putChar reach the file before the reader opens it.
            QVERIFY(patch.seek(position) && patch.putChar(value));
            // One reader is reused for every attempt, so each successful open must be closed again
            // before the next.
            if (reader.open()) {
                ++opened;
                reader.getChannelData(1, 0, 30);
                reader.getAnnotations();
                QVERIFY(reader.close());
            }
            QVERIFY(!EDFEngine::isOpen(file));
        }
        // The original byte goes back before moving on, so each attempt differs from the good file
        // in exactly one byte.
        QVERIFY(patch.seek(position) && patch.putChar(good.at(position)));
    }
    // At least one corruption must still open, or the reads after opening were never run.
    QVERIFY(opened > 0);
}

QTEST_GUILESS_MAIN(TestEDFReader)
#include "tst_edfreader.moc"
