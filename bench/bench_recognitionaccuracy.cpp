// Held-out accuracy of the mental-state classifier on synthetic recordings, and whether its
// acceptance rule (every class at least 0.7 in the self-check) takes the model. Two states of
// 10 s each, 2 s windows moved by 0.5 s at 125 Hz (17 windows a state), 4 and 8 channels; each
// state raises its own rhythm (10 Hz or 20 Hz) in noise. The held-out windows come from ten
// further recordings of each state that the training never saw.
//
// Usage: bench_recognitionaccuracy [noise amplitude, default 40 uV]

#include "recognition/portalpreprocessor.h"
#include "recognition/portalprocessor.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>

namespace {

constexpr int Rate = 125;
constexpr int WindowSamples = 250;
constexpr int StepSamples = 62;

// One recording of seconds for a state: a sine of the state's rhythm (random phase per
// channel) plus uniform noise.
FloatMatrix recording(
    QRandomGenerator &random, int channels, int state, double seconds, double noise)
{
    const int samples = int(seconds * Rate);
    FloatMatrix data(channels);
    for (int c = 0; c < channels; ++c) {
        const double phase = random.generateDouble() * 6.283;
        const double hz = state == 1 ? 10.0 : 20.0;
        for (int k = 0; k < samples; ++k) {
            const double t = double(k) / Rate;
            data[c].append(float(10.0 * std::sin(2 * M_PI * hz * t + phase)
                + noise * (2 * random.generateDouble() - 1)));
        }
    }
    return data;
}

QList<FloatMatrix> windows(const FloatMatrix &data)
{
    QList<FloatMatrix> result;
    for (qsizetype start = 0; start + WindowSamples <= data.first().size(); start += StepSamples) {
        FloatMatrix window;
        for (const QList<float> &channel : data)
            window.append(channel.mid(start, WindowSamples));
        result.append(window);
    }
    return result;
}

struct Outcome
{
    bool accepted = false;
    float rate1 = 0;
    float rate2 = 0;
    double heldOut = 0;
};

Outcome run(int channels, double noise, quint32 seed)
{
    QRandomGenerator random(seed);
    PortalPreprocessor features(1.0f, 45.0f, PortalPreprocessor::CanyonKnn);
    features.setSamplingRate(Rate);
    // minRate 0 keeps the model whatever the self-check says, so its held-out accuracy can be
    // measured; the acceptance is judged from the rates against 0.7.
    PortalProcessor classifier(4, 3.0f, 10, 0.0f, channels, PortalPreprocessor::CanyonKnnIndepChan);
    for (int state : {1, 2}) {
        for (const FloatMatrix &w : windows(recording(random, channels, state, 10, noise)))
            classifier.addTrainingSample(features.process(w), state);
    }
    Outcome outcome;
    bool trained = false;
    QObject::connect(&classifier, &PortalProcessor::getTrainProcessResult,
        [&trained](bool ok) { trained = ok; });
    classifier.runSlot();
    outcome.rate1 = classifier.lastResult().value(QStringLiteral("rate_0"));
    outcome.rate2 = classifier.lastResult().value(QStringLiteral("rate_1"));
    outcome.accepted = trained && outcome.rate1 >= 0.7f && outcome.rate2 >= 0.7f;
    if (!trained)
        return outcome;
    int right = 0;
    int total = 0;
    for (int repeat = 0; repeat < 10; ++repeat) {
        for (int state : {1, 2}) {
            for (const FloatMatrix &w : windows(recording(random, channels, state, 10, noise))) {
                FloatMatrix out;
                classifier.process(features.process(w), out);
                ++total;
                right += !out.isEmpty() && int(out.first().first()) == state ? 1 : 0;
            }
        }
    }
    outcome.heldOut = double(right) / total;
    return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.recognition*=false"));
    const double noise = argc > 1 ? std::atof(argv[1]) : 40.0;
    std::printf("noise %.0f uV against a 10 uV rhythm; 10 training sets per shape\n", noise);
    for (int channels : {4, 8}) {
        int accepted = 0;
        int trained = 0;
        double heldOut = 0;
        double selfCheck = 0;
        for (quint32 seed = 1; seed <= 10; ++seed) {
            const Outcome o = run(channels, noise, seed);
            accepted += o.accepted ? 1 : 0;
            trained += o.heldOut > 0 ? 1 : 0;
            heldOut += o.heldOut;
            selfCheck += std::min(o.rate1, o.rate2);
        }
        std::printf("%d channels, 2 states x 17 windows: trained %d/10, accepted %d/10, "
                    "lower self-check rate %.3f, held-out accuracy %.3f\n",
            channels, trained, accepted, selfCheck / 10, trained ? heldOut / trained : 0.0);
    }
    return 0;
}
