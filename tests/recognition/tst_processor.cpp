/*
 * Checks the Processor base class. ProcessResult must be a registered metatype, and training
 * samples and labels are stored in the order they arrive. Only a sample's first row is kept, and
 * an empty sample gives an empty row. validate() accepts the data, and train() warns when no
 * worker thread is set.
 */
#include "recognition/processor.h"

#include <QMetaType>
#include <QTest>

class tst_Processor : public QObject
{
    Q_OBJECT
private slots:
    void baseBehaviour();
};

void tst_Processor::baseBehaviour()
{
    Processor processor;
    QVERIFY(QMetaType::fromName("ProcessResult").isValid());
    // The second row, {3}, is not stored: the stored sample is {1, 2}.
    processor.addTrainingSample({{1, 2}, {3}}, 7);
    processor.addTrainingSample({}, 8);
    QCOMPARE(processor.trainingLabels(), (QList<int> {7, 8}));
    QCOMPARE(processor.trainingSamples().size(), 2);
    QCOMPARE(processor.trainingSamples().first(), (QList<float> {1, 2}));
    QVERIFY(processor.trainingSamples().last().isEmpty());
    QVERIFY(processor.validate());
    QTest::ignoreMessage(QtWarningMsg, "Training asked for without a worker thread");
    processor.train();
}

QTEST_GUILESS_MAIN(tst_Processor)
#include "tst_processor.moc"
