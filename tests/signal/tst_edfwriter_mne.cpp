// A recording written by EDFWriter, read by an independent implementation of the published
// EDF+/BDF+ formats (MNE-Python): names, rate, sample count, start, annotations and the stored
// (inverted) samples must come back as written. Skipped when /usr/bin/python3 or mne is missing.

#include "signal/edfreader.h"
#include "signal/edfwriter.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// One digital step of the fixed ranges: 65534 uV over 65535 steps.
static constexpr double step = 65534.0 / 65535.0;

// Runs one data-driven test: each row writes a recording with EDFWriter, reads it back through
// MNE-Python in a child process, and compares the JSON it prints with what was written.
class TestEDFWriterIndependentReader : public QObject
{
    Q_OBJECT

private slots:
    void independentReaderAgrees_data();
    void independentReaderAgrees();

private:
    // Every row writes into the same temporary directory, so each row uses its own file name to
    // keep rows from reading one another's files.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestEDFWriterIndependentReader::independentReaderAgrees_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<QString>>("labels");
    QTest::addColumn<QList<QString>>("names"); // as the other reader sees them
    // With 30 extra marks the file holds 32 annotations, while its 1100 samples fill only 5
    // records.
    QTest::addColumn<int>("extraMarks"); // beyond the two, more than the file's records
    const QList<QString> plain {u"Fp1"_qs, u"O2"_qs, u"Cz"_qs};
    QTest::newRow("EDF+") << QStringLiteral("mne.edf") << plain << plain << 0;
    QTest::newRow("BDF+") << QStringLiteral("mne.raw.bdf") << plain << plain << 0;
    // The test expects the other reader to report Latin spellings of the Cyrillic labels, so these
    // rows pin what the header holds rather than the text passed in.
    QTest::newRow("EDF+, Cyrillic labels, 30 marks")
        << QStringLiteral("marks.edf") << QList<QString> {u"Фп1"_qs, u"О2"_qs, u"Цз"_qs}
        << QList<QString> {u"Fp1"_qs, u"O2"_qs, u"Tsz"_qs} << 30;
    QTest::newRow("BDF+, 30 marks") << QStringLiteral("marks.raw.bdf") << plain << plain << 30;
}

void TestEDFWriterIndependentReader::independentReaderAgrees()
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo::exists(python))
        QSKIP("/usr/bin/python3 is not installed");
    {
        // Importing mne in a throwaway process tells a missing module apart from a real failure,
        // so the test skips instead of failing; the 120 s limit covers slow first imports.
        QProcess probe;
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import mne")});
        if (!probe.waitForFinished(120000) || probe.exitCode() != 0)
            QSKIP("python3-mne is not installed");
    }
    QFETCH(QString, name);
    QFETCH(QList<QString>, labels);
    QFETCH(QList<QString>, names);
    QFETCH(int, extraMarks);
    const QString file = path(name);
    const int rate = 250;
    // 1100 samples at 250 Hz fill four full records and 100 samples of a fifth, so the other
    // reader must report 1250 samples, checked below.
    const int samples = 1100; // 4.4 s: the last record is padded
    QList<QList<float>> data(3, QList<float>(samples));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < samples; ++i)
            data[c][i] = float(100.0 * std::sin(0.05 * i * (c + 1)) + 10 * c);
    {
        EDFWriter writer(
            file, labels, rate, {{QStringLiteral("HP"), 1}, {QStringLiteral("LP"), 30}});
        QVERIFY(writer.isFileOpen());
        // Onsets and durations are given in milliseconds: 1500 and 2000 must come back as 1.5 s
        // and 2.0 s.
        writer.addAnnotation(QStringLiteral("start"), 0, 0);
        writer.addAnnotation(QStringLiteral("eyes closed"), 1500, 2000);
        for (int i = 0; i < extraMarks; ++i)
            writer.addAnnotation(QStringLiteral("mark %1").arg(i), 3000 + 10 * i, 0);
        // 1100 divides into 44 blocks of 25, so no block is short and the writer alone has to pad
        // the last record.
        for (int offset = 0; offset < samples; offset += 25) {
            QList<QList<float>> block;
            for (int c = 0; c < 3; ++c)
                block.append(data[c].mid(offset, 25));
            writer.writeData(block);
        }
        QVERIFY(writer.close());
    }
    // The start time comes from the project's own reader, so the check compares two readers of the
    // same header, not a clock reading.
    EDFReader reader(file);
    QVERIFY(reader.open());
    const QDateTime start = reader.startDate();
    reader.close();

    // The script picks the BDF reader by file extension and scales MNE's volts to microvolts, so
    // its numbers match the floats written above.
    const QString script = QStringLiteral(R"(
import json, sys, mne
path = sys.argv[1]
read = mne.io.read_raw_bdf if path.endswith('.bdf') else mne.io.read_raw_edf
raw = read(path, preload=True, verbose='error')
print(json.dumps({
    'names': raw.ch_names,
    'rate': float(raw.info['sfreq']),
    'samples': int(raw.n_times),
    'start': raw.info['meas_date'].strftime('%Y-%m-%d %H:%M:%S'),
    'annotations': [[float(a['onset']), float(a['duration']), str(a['description'])]
                    for a in raw.annotations],
    'data': (raw.get_data() * 1e6).tolist(),
}))
)");
    QProcess process;
    process.start(python, {QStringLiteral("-c"), script, file});
    QVERIFY2(process.waitForFinished(120000), "mne did not finish");
    // On failure, MNE's error output becomes the test message.
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QJsonObject result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    QVERIFY(!result.isEmpty());

    QList<QString> read;
    for (const QJsonValue &n : result.value(QStringLiteral("names")).toArray())
        read.append(n.toString());
    QCOMPARE(read, names);
    QCOMPARE(result.value(QStringLiteral("rate")).toDouble(), double(rate));
    QCOMPARE(result.value(QStringLiteral("samples")).toInt(), 5 * rate);
    QCOMPARE(result.value(QStringLiteral("start")).toString(),
        start.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));

    const QJsonArray annotations = result.value(QStringLiteral("annotations")).toArray();
    QCOMPARE(annotations.size(), 2 + extraMarks);
    // Checking the last mark's text shows that none of the annotations beyond the records' room
    // were lost or reordered.
    if (extraMarks > 0)
        QCOMPARE(annotations.last().toArray().at(2).toString(), u"mark %1"_qs.arg(extraMarks - 1));
    QCOMPARE(annotations.at(0).toArray().at(2).toString(), QStringLiteral("start"));
    QCOMPARE(annotations.at(0).toArray().at(0).toDouble(), 0.0);
    QCOMPARE(annotations.at(1).toArray().at(2).toString(), QStringLiteral("eyes closed"));
    QCOMPARE(annotations.at(1).toArray().at(0).toDouble(), 1.5);
    QCOMPARE(annotations.at(1).toArray().at(1).toDouble(), 2.0);

    // Other readers see the stored, inverted signal.
    const QJsonArray values = result.value(QStringLiteral("data")).toArray();
    QCOMPARE(values.size(), 3);
    for (int c = 0; c < 3; ++c) {
        const QJsonArray channel = values.at(c).toArray();
        QCOMPARE(channel.size(), 5 * rate);
        for (int i = 0; i < samples; ++i) {
            const double stored = channel.at(i).toDouble();
            // The writer stores the negated signal, so stored plus written should be near zero;
            // for example, a written 10.0 uV must read back within one digital step (about 0.99998
            // uV) of -10.0.
            QVERIFY2(std::abs(stored + data[c][i]) < step + 1e-6,
                qPrintable(QStringLiteral("channel %1 sample %2: %3 for %4")
                               .arg(c)
                               .arg(i)
                               .arg(stored)
                               .arg(data[c][i])));
        }
        // The zero padding of the last record: digital 0, half a step above zero.
        for (int i = samples; i < 5 * rate; ++i)
            QVERIFY(std::abs(channel.at(i).toDouble() - 0.49999) < 1e-3);
    }
}

// The test runs without a GUI application object, so it needs no display.
QTEST_GUILESS_MAIN(TestEDFWriterIndependentReader)
#include "tst_edfwriter_mne.moc"
