/*
 * Trains and applies a classifier over feature rows. trainModel standardises the samples, fits one
 * PCA per feature group, joins the group projections, fits FLD and keeps every projected training
 * row; validate then scores each row by its neighbours without itself. runSlot wraps this for the
 * worker thread and publishes the trained length atomically. process reads that length, applies
 * the stored means, stds, PCA and FLD to one row and emits the nearest-neighbour vote.
 */
#include "recognition/portalprocessor.h"

#include "recognition/cortexexception.h"
#include "recognition/dimreduction.h"
#include "recognition/nearestneighbours.h"
#include "recognition/portalpreprocessor.h"
#include "recognition/recognitionlog.h"
#include "recognition/utilities.h"

#include <algorithm>
#include <cmath>

PortalProcessor::PortalProcessor(int pcaDimensions, float spreadFactor, int k, float minRate,
    int channels, int mode, QObject *parent)
    : Processor(parent)
    , m_pcaDimensions(pcaDimensions)
    , m_spreadFactor(spreadFactor)
    , m_k(k)
    , m_minRate(minRate)
    , m_channels(channels)
{
    // Any mode other than the two known ones keeps the single group from the member initialiser,
    // with a warning.
    if (mode == PortalPreprocessor::CanyonKnnIndepChan) {
        m_groupCount = std::max(1, channels);
    } else if (mode != PortalPreprocessor::CanyonKnn) {
        qCWarning(lcRecognition) << "Unknown classifier mode" << mode << "- one feature group";
    }
    m_labels.reserve(1024);
    m_samples.reserve(128);
    m_classes.reserve(32);
}

void PortalProcessor::runningThread(bool running)
{
    m_running = running;
    emit runningChanged(running);
}

void PortalProcessor::checkSamples()
{
    // With no channels there is no block to check, so the check is skipped.
    if (m_channels < 1)
        return;
    for (const QList<float> &sample : m_samples) {
        // Each sample is read as m_channels equal consecutive blocks; with 3 channels and 90
        // values, the block for c = 2 is values 60 to 89.
        const qsizetype block = sample.size() / m_channels;
        for (int c = 0; c < m_channels; ++c) {
            const auto begin = sample.cbegin() + c * block;
            // A block with no positive value fails the whole training; the exception is caught in
            // runSlot, which keeps the message set here.
            if (!std::any_of(begin, begin + block, [](float v) { return v > 0; })) {
                m_failure = tr("Channel %1 carries no signal in the state recordings").arg(c + 1);
                throw CortexException(QStringLiteral("DPortalProcessor::runSlot code: 0001"));
            }
        }
    }
}

QString PortalProcessor::failureReason() const
{
    // The reason is handed out only after trainingEnded, whose acquire load makes the worker's
    // write to m_failure visible to the caller.
    return trainingEnded() ? m_failure : QString();
}

void PortalProcessor::runSlot()
{
    bool outcome = false;
    // The one place that catches the numeric kernels' exceptions (CortexException, the 1004
    // text, an allocation failure): any of them is a failed training, reported like the others.
    m_failure.clear();
    // Messages set inside trainModel take precedence: each catch fills m_failure only when it is
    // still empty.
    try {
        outcome = trainModel();
    } catch (const CortexException &e) {
        outcome = false;
        if (m_failure.isEmpty())
            m_failure = tr("The training stopped on a numeric error (%1)").arg(e.getMessage());
    } catch (...) {
        outcome = false;
        if (m_failure.isEmpty())
            m_failure = tr("The training stopped on an error (out of memory?)");
    }
    // A failed training, a failed validation included, resets the length to 0 so process rejects
    // every row afterwards.
    if (!outcome) {
        m_featureLength = 0;
        if (m_failure.isEmpty())
            m_failure = tr("The training failed");
    }
    // The length is stored before the release store of m_trainingEnded, so a reader that sees the
    // end also sees the length and the model.
    m_publishedLength.store(m_featureLength, std::memory_order_release);
    m_trainingEnded.store(true, std::memory_order_release);
    emit getTrainProcessResult(outcome);
    emit finishThread();
}

bool PortalProcessor::trainModel()
{
    m_featureLength = 0;
    checkSamples();
    m_trainProjected.clear();
    // m_classes becomes the sorted distinct labels, e.g. labels 2,1,2,3 give 1,2,3; validation
    // rates are keyed by position in this list.
    m_classes = m_labels;
    std::sort(m_classes.begin(), m_classes.end());
    m_classes.erase(std::unique(m_classes.begin(), m_classes.end()), m_classes.end());

    // Every vector must be as long as the first: the statistics below read them column-wise.
    const qsizetype length = m_samples.isEmpty() ? 0 : m_samples.first().size();
    for (const QList<float> &sample : std::as_const(m_samples)) {
        if (sample.size() != length) {
            qCWarning(lcRecognition)
                << "Training samples of different lengths:" << length << "and" << sample.size();
            m_failure = tr("The state recordings give features of different lengths");
            return false;
        }
    }

    // zScore fills m_means and m_stds, which process reuses to standardise live rows the same way.
    const FloatMatrix z = utilities::zScore(m_samples, m_means, m_stds, -1);
    if (z.isEmpty()) {
        m_failure = tr("The state recordings give no training windows");
        return false;
    }

    // Each group takes an equal slice of the row; with 2 groups and length 41, the slices are
    // values 0 to 19 and 20 to 39 and the last value belongs to none.
    const qsizetype width = length / m_groupCount;
    m_pcaMatrices = QList<FloatMatrix>(m_groupCount);
    bool pcaOk = true;
    for (int g = 0; g < m_groupCount; ++g) {
        FloatMatrix group;
        group.reserve(z.size());
        for (const QList<float> &row : z)
            group.append(row.mid(g * width, width));
        // Every group is fitted even after one fails, and any failure fails the training.
        if (!DimReduction::TrainPCA(group, m_pcaMatrices[g], m_pcaDimensions - 1))
            pcaOk = false;
    }
    if (!pcaOk) {
        m_failure = tr("The state recordings give too few training windows for the model");
        return false;
    }

    FloatMatrix joined;
    joined.reserve(z.size());
    for (const QList<float> &row : z)
        joined.append(projectGroups(row));
    DimReduction::TrainFLD(joined, m_labels, m_fldMatrix, -1);
    for (const QList<float> &row : std::as_const(joined)) {
        QList<float> projected;
        DimReduction::ProcessFLD(row, m_fldMatrix, projected);
        m_trainProjected.append(projected);
    }
    // The length is set only here, so every earlier return leaves it 0.
    m_featureLength = length;
    if (validate())
        return true;
    // Which states the model confuses, as the validation measured them.
    QStringList weak;
    for (qsizetype c = 0; c < m_classes.size(); ++c) {
        // Rates are read by class position; a missing key gives 0, which fails like any rate below
        // minRate.
        const float rate = m_result.value(QStringLiteral("rate_%1").arg(c));
        if (!(rate >= m_minRate))
            weak.append(tr("state %1 recognised in %2% of its windows")
                            .arg(m_classes.at(c))
                            .arg(QString::number(double(rate) * 100, 'f', 0)));
    }
    m_failure = tr("The recorded states cannot be told apart (%1% needed): %2")
                    .arg(QString::number(double(m_minRate) * 100, 'f', 0), weak.join(u", "));
    return false;
}

QList<float> PortalProcessor::projectGroups(const QList<float> &standardised) const
{
    const qsizetype width = standardised.size() / m_groupCount;
    QList<float> joined;
    // The loop also stops at the number of stored matrices, so before any training it yields an
    // empty row.
    for (int g = 0; g < m_groupCount && g < m_pcaMatrices.size(); ++g) {
        const QList<float> part
            = DimReduction::ProcessPCA(standardised.mid(g * width, width), m_pcaMatrices.at(g));
        if (part.isEmpty()) {
            // An empty projection counts as a mismatch only when that group has a matrix; a group
            // without one is skipped.
            if (!m_pcaMatrices.at(g).isEmpty())
                return {};
            continue;
        }
        joined.append(part);
    }
    return joined;
}

std::optional<int> PortalProcessor::classify(const QList<float> &projected, qsizetype skipRow) const
{
    return NearestNeighbours::classify(
        projected, m_trainProjected, m_labels, m_classes, m_k, skipRow);
}

bool PortalProcessor::validate()
{
    QList<int> total(m_classes.size(), 0);
    QList<int> correct(m_classes.size(), 0);
    // Only rows with both a projection and a label are scored, and labels missing from m_classes
    // are ignored.
    for (qsizetype i = 0; i < m_trainProjected.size() && i < m_labels.size(); ++i) {
        const qsizetype c = m_classes.indexOf(m_labels.at(i));
        if (c < 0)
            continue;
        ++total[c];
        // Each sample is judged by the others: with itself among its neighbours it would
        // always vote for its own class and a useless model could pass.
        if (classify(m_trainProjected.at(i), i) == m_labels.at(i))
            ++correct[c];
    }
    bool passed = !m_classes.isEmpty();
    for (qsizetype c = 0; c < m_classes.size(); ++c) {
        // For example, 7 of 10 rows correct gives 0.7, which fails against a minRate of 0.8.
        const float rate = float(correct.at(c)) / float(total.at(c));
        m_result[QStringLiteral("rate_%1").arg(c)] = rate;
        // Written so that a rate that is not a number fails.
        if (!(rate >= m_minRate))
            passed = false;
    }
    return passed;
}

void PortalProcessor::process(const FloatMatrix &in, FloatMatrix &out)
{
    out.clear();
    const qsizetype length = m_publishedLength.load(std::memory_order_acquire);
    // The acquire load pairs with runSlot's release store; a length of 0 means no successful
    // training, and only the first row of in is classified.
    if (length == 0 || in.isEmpty() || in.first().size() != length)
        return;
    QList<float> v = in.first();
    for (qsizetype j = 0; j < v.size(); ++j)
        v[j] = (v.at(j) - m_means.at(j)) / m_stds.at(j);
    const QList<float> joined = projectGroups(v);
    if (joined.isEmpty())
        return;
    QList<float> projected;
    try {
        DimReduction::ProcessFLD(joined, m_fldMatrix, projected);
    } catch (const CortexException &) {
        return; // unreachable after a successful training; never let it reach the node thread
    }
    // Without a vote there is no output row and no newResults.
    const std::optional<int> label = classify(projected);
    if (!label)
        return;
    out.append(QList<float> {float(*label)});
    // The emitted map also still carries the per-class validation rates written by validate.
    m_result[QStringLiteral("Class")] = float(*label);
    emit newResults(m_result);
}
