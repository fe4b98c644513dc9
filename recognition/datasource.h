#pragma once

#include <QList>
#include <QThread>

// A source of labelled multichannel training data, delivered in stacks of fixed length by
// signal, paced by a timer. The thread object is never started: a source lives as an ordinary
// object on the thread that creates it, and its timer and slots run there. Stacks hold one list
// per channel in the signal's unit; the label is the stack's class (0 while nothing labelled is
// loaded).
class DataSource : public QThread
{
    Q_OBJECT
public:
    DataSource(double stackSeconds, int rate, QObject *parent = nullptr);

    // Starts the replay from the first stack; realTime false sends as fast as the timer allows.
    virtual void startSending(bool realTime) = 0;

    double stackSeconds() const { return m_stackSeconds; }
    int rate() const { return m_rate; }
    // 1: stacks carry the labels of loaded files; 2: nothing loaded yet.
    int labelMode() const { return m_labelMode; }

signals:
    void receivedNewStack(QList<QList<double>> stack, int label);
    void endOfData();

public slots:
    // Emits the next stack, or endOfData once the data are exhausted.
    virtual void Send() = 0;

protected:
    QList<QList<double>> m_stack;
    QList<int> m_sampleLabels;
    int m_labelMode = 2;
    double m_stackSeconds = 0;
    int m_rate = 0;
};
