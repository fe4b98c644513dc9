#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Base of every sample-by-sample filter: one object filters one channel's stream and keeps its
// state between calls, so a signal gives the same output whether it arrives whole or in blocks.
// No locks: an object is used by one thread at a time. Filters report nothing; a design that
// cannot be realised is left out (the filter passes samples unchanged) and says so once on the
// debug output when it is built.
class AbstractFilter : public QObject
{
    Q_OBJECT
public:
    enum ImpulseResponseEnum { FIR = 0, IIR = 1 };
    Q_ENUM(ImpulseResponseEnum)
    enum FilterTypeEnum { LowPass = 0, HighPass = 1, BandPass = 2, BandStop = 3 };
    Q_ENUM(FilterTypeEnum)

    AbstractFilter(
        ImpulseResponseEnum impulseResponse, const QString &name, QObject *parent = nullptr);
    ~AbstractFilter() override;

    ImpulseResponseEnum impulseResponse() const { return m_impulseResponse; }
    QString name() const { return m_name; }

    // target[i] = InternalProcess(source[i]) for i < count; source and target may be the same.
    void Process(const float *source, float *target, int count);
    // The same in place.
    void Process(float *data, int count);
    // In place on count values stride values apart, starting at data[0] (one channel of
    // interleaved data).
    void Process(float *data, int count, int stride);
    // A negative count means the whole source; a count beyond the source is cut to its size.
    // A target shorter than count (an empty one included) is first extended with zeros.
    void Process(const QList<float> *source, QList<float> *target, int count);
    // In place; a negative count (or one beyond the list) means the whole list.
    void Process(QList<float> *data, int count = -1);

    // Back to rest: the next sample is filtered as if it were the first.
    virtual void Reset() = 0;
    // Filters one sample and advances the state.
    virtual float InternalProcess(float x) = 0;

protected:
    // Filters count samples in place. The default calls InternalProcess per sample; a subclass
    // may override it with a faster loop that gives exactly the same output.
    virtual void processBlock(float *data, int count);

private:
    ImpulseResponseEnum m_impulseResponse;
    QString m_name;
};
