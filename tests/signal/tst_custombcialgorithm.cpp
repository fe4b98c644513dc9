/*
 * Tests for CustomBCIAlgorithm. They check that each public process operation reaches the internal
 * operation that matches dataType(), and that the base internal operations give 0. They also check
 * the defaults and setters for the limits and for visibility. Finally, two threads write the
 * static DeviceChannels list while a third reads it, and no read may come back as a mix of the two
 * lists.
 */
#include "signal/custombcialgorithm.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Answers every process operation with a different number, so the dispatch shows which one ran.
class ProbeAlgorithm : public CustomBCIAlgorithm
{
public:
    // The type is fixed at construction, so each data row can choose which operation the dispatch
    // should reach.
    explicit ProbeAlgorithm(CustomBCIAlgorithm_DataType type)
        : m_type(type)
    { }
    QString name() const override { return QStringLiteral("probe"); }
    QString color() const override { return QStringLiteral("#000"); }
    CustomBCIAlgorithm_DataType dataType() const override { return m_type; }

protected:
    double internalProcessData(const QList<QList<float>> &) override { return 1; }
    double internalProcessSpectrum(const QList<QList<float>> &, float step) override
    {
        // The step is added to the result to show it is passed through: the spectrum row passes
        // 0.5 and expects 2 + 0.5 = 2.5.
        return 2 + step;
    }
    double internalProcessRhythms(const QList<StandartRhythmSample> &) override { return 3; }

private:
    CustomBCIAlgorithm_DataType m_type;
};

// Only the abstract operations filled in: the base's process operations give 0.
class PlainAlgorithm : public CustomBCIAlgorithm
{
public:
    QString name() const override { return QStringLiteral("plain"); }
    QString color() const override { return QStringLiteral("#000"); }
    CustomBCIAlgorithm_DataType dataType() const override { return DataType_Data; }
};

} // namespace

class TestCustomBCIAlgorithm : public QObject
{
    Q_OBJECT

private slots:
    void dispatchByDataType_data();
    void dispatchByDataType();
    void baseOperationsGiveZero();
    void limitsAndVisibility();
    void deviceChannelsAcrossThreads();
};

void TestCustomBCIAlgorithm::dispatchByDataType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("data");
    QTest::addColumn<double>("spectrum");
    QTest::addColumn<double>("rhythms");
    // Each row expects the probe value of the matching operation and 0 from the other two. The
    // "other" row casts 7 into the enum and expects all three operations to give 0.
    QTest::newRow("data") << int(CustomBCIAlgorithm::DataType_Data) << 1.0 << 0.0 << 0.0;
    QTest::newRow("spectrum") << int(CustomBCIAlgorithm::DataType_Spectrum) << 0.0 << 2.5 << 0.0;
    QTest::newRow("rhythms") << int(CustomBCIAlgorithm::DataType_Rhythms) << 0.0 << 0.0 << 3.0;
    QTest::newRow("other") << 7 << 0.0 << 0.0 << 0.0;
}

void TestCustomBCIAlgorithm::dispatchByDataType()
{
    QFETCH(int, type);
    ProbeAlgorithm algorithm {CustomBCIAlgorithm::CustomBCIAlgorithm_DataType(type)};
    QTEST(algorithm.processData({{1}}), "data");
    QTEST(algorithm.processSpectrumData({{1}}, 0.5f), "spectrum");
    QTEST(algorithm.processRhythms({StandartRhythmSample()}), "rhythms");
}

void TestCustomBCIAlgorithm::baseOperationsGiveZero()
{
    PlainAlgorithm algorithm;
    // PlainAlgorithm does not override updateChannelInfo, so this call runs the base version
    // before processing.
    algorithm.updateChannelInfo();
    QCOMPARE(algorithm.processData({{1, 2}}), 0.0);
}

void TestCustomBCIAlgorithm::limitsAndVisibility()
{
    PlainAlgorithm algorithm;
    // The defaults are minimum 0 and maximum -1, so the maximum starts below the minimum.
    QCOMPARE(algorithm.minimum(), 0.0);
    QCOMPARE(algorithm.maximum(), -1.0);
    QVERIFY(algorithm.visibleToControl());
    algorithm.setMinMax(-5, 5);
    algorithm.setVisibleToControl(false);
    QCOMPARE(algorithm.minimum(), -5.0);
    QCOMPARE(algorithm.maximum(), 5.0);
    QVERIFY(!algorithm.visibleToControl());
}

// Several engines set the list from their node threads while algorithms read it.
void TestCustomBCIAlgorithm::deviceChannelsAcrossThreads()
{
    const QStringList first {"O1", "O2"};
    const QStringList second {"Fp1", "Fp2", "Cz"};
    // Counts reads that are non-empty but equal to neither list, which would reveal a copy made
    // halfway through an assignment.
    std::atomic<int> torn {0};
    auto writer = [](const QStringList &names) {
        for (int i = 0; i < 2000; ++i)
            CustomBCIAlgorithm::DeviceChannels = names;
    };
    std::thread a(writer, first);
    std::thread b(writer, second);
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            const QStringList names = CustomBCIAlgorithm::DeviceChannels;
            // An empty list is accepted because the reader may run before either writer has
            // assigned.
            if (!names.isEmpty() && names != first && names != second)
                ++torn;
        }
    });
    a.join();
    b.join();
    reader.join();
    QCOMPARE(torn.load(), 0);
    const QStringList last = CustomBCIAlgorithm::DeviceChannels;
    // After both writers are joined, the list holds whichever list was assigned last.
    QVERIFY(last == first || last == second);
    // The static list is reset so it does not carry into later tests.
    CustomBCIAlgorithm::DeviceChannels = QStringList();
}

QTEST_GUILESS_MAIN(TestCustomBCIAlgorithm)
#include "tst_custombcialgorithm.moc"
