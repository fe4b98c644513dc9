/*
 * Serves a recording's samples, channels and markers through an EDFReader. Filters and scaling are
 * applied by writing a whole filtered working copy beside the file and reading from that copy
 * instead. applyFilters stores the settings, drops any earlier copy and writes a new one when a
 * setting is active; source() then picks the copy. saveChanges moves the copy over the file or to
 * a new path and resets the settings. The destructor and dropWorkingCopy remove a copy that was
 * never saved.
 */
#include "signal/edfdataprovider.h"

#include "signal/butterworthfilter.h"
#include "signal/edfreader.h"
#include "signal/edfwriter.h"
#include "signal/notchfilter.h"
#include "signal/signallog.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <limits>
#include <vector>

// On a failed open the reader is closed and released, so every getter that checks m_reader answers
// 0 or empty.
EDFDataProvider::EDFDataProvider(const QString &path, QObject *parent)
    : GeneralDataProvider(parent)
    , m_reader(std::make_unique<EDFReader>(path))
{
    if (m_reader->open()) {
        m_valid = true;
        m_path = path;
        return;
    }
    qCDebug(lcSignal) << "INVALID FILE" << path;
    m_reader->close();
    m_reader.reset();
}

// A working copy is removed only when it lies at a path other than the file's own.
EDFDataProvider::~EDFDataProvider()
{
    if (m_filteredReader)
        m_filteredReader->close();
    if (m_reader)
        m_reader->close();
    if (!m_temporaryPath.isEmpty() && m_temporaryPath != m_path)
        QFile::remove(m_temporaryPath);
}

float EDFDataProvider::getSamplingRate()
{
    return m_reader ? m_reader->samplingRate() : 0;
}

float EDFDataProvider::getDurationSeconds()
{
    return m_reader ? float(m_reader->getSeconds()) : 0;
}

int EDFDataProvider::getDurationSamples()
{
    return m_reader ? int(m_reader->lengthSamples()) : 0;
}

int EDFDataProvider::getChannelCount()
{
    return m_reader ? m_reader->channelAmount() : 0;
}

QList<QString> EDFDataProvider::getChannelNames()
{
    if (!m_valid || !m_reader)
        return {};
    return m_reader->getChannelNames(); // without the blanks that pad the header field
}

QList<QString> EDFDataProvider::getChannelTypes()
{
    if (!m_valid || !m_reader)
        return {};
    qCDebug(lcSignal) << "EDFDataReader: getChannelTypes() NOT IMPLEMENTED";
    return QList<QString>(m_reader->channelAmount(), QStringLiteral("EEG"));
}

EDFReader *EDFDataProvider::source() const
{
    return isFiltered() && m_filteredReader ? m_filteredReader.get() : m_reader.get();
}

// An end below 0 or past the last sample means up to the end. For example, start 10 and end -1 on
// 1000 samples reads 990 samples; start 10 and end 5 reads none.
QList<float> EDFDataProvider::getSingleChannelDataSamples(unsigned channel, unsigned start, int end)
{
    EDFReader *reader = m_reader ? source() : nullptr;
    if (!reader || channel >= unsigned(reader->channelAmount()))
        return {};
    unsigned last = reader->lengthSamples();
    if (end >= 0 && unsigned(end) <= last)
        last = unsigned(end);
    if (start >= last)
        return {};
    return reader->getChannelDataFloat(channel, start, last - start);
}

// Onsets in 100 ns units become seconds (25,000,000 becomes 2.5). Of two annotations with the same
// onset, only the one inserted last is kept.
QMap<double, QString> EDFDataProvider::getMarkers()
{
    QMap<double, QString> markers;
    if (!m_reader)
        return markers;
    QList<edf_annotation_struct> annotations;
    m_reader->getAnnotationList(annotations);
    for (const edf_annotation_struct &annotation : annotations) {
        qCDebug(lcSignal) << "ANN" << annotation.annotation;
        markers.insert(double(annotation.onset) / 10'000'000.0,
            QString::fromUtf8(annotation.annotation).trimmed());
    }
    return markers;
}

QMap<QString, float> EDFDataProvider::getPrefilters() const
{
    return m_reader ? m_reader->getFilters() : QMap<QString, float>();
}

// A scale other than 1 counts as filtered on its own, because only the copy carries scaled
// samples.
bool EDFDataProvider::isFiltered() const
{
    return m_lowPass > 0 || m_highPass > 0 || m_bandStop > 0 || m_scale != 1;
}

// The path is kept, so a later saveChanges finds no file there and refuses; applyFilters clears it
// after a failed copy.
void EDFDataProvider::dropWorkingCopy()
{
    if (m_filteredReader) {
        m_filteredReader->close();
        m_filteredReader.reset();
    }
    if (!m_temporaryPath.isEmpty() && m_temporaryPath != m_path)
        QFile::remove(m_temporaryPath);
}

// The settings are stored first because writeWorkingCopy reads them. With every frequency at 0 and
// scale 1, the earlier copy is dropped and true is returned with nothing written.
bool EDFDataProvider::applyFilters(double highPass, double lowPass, double bandStop, double scale)
{
    if (!m_reader)
        return false;
    m_highPass = highPass;
    m_lowPass = lowPass;
    m_bandStop = bandStop;
    m_scale = scale;
    dropWorkingCopy();
    if (!isFiltered())
        return true;
    if (writeWorkingCopy())
        return true;
    // Nothing half-written is left to read from, and the data count as unfiltered.
    dropWorkingCopy();
    m_temporaryPath.clear();
    m_highPass = m_lowPass = m_bandStop = 0;
    m_scale = 1;
    return false;
}

// Each channel keeps its own filter chain across blocks, so the filter state runs on through the
// whole recording.
bool EDFDataProvider::writeWorkingCopy()
{
    const int channels = m_reader->channelAmount();
    const float fs = m_reader->samplingRate();
    // Blocks are whole seconds of samples: below 1 Hz a block would hold no sample and the
    // copy would never advance. (A rate from a damaged header may also be beyond any block.)
    if (!(fs >= 1.0f) || fs >= float(std::numeric_limits<int>::max())) {
        qCWarning(lcSignal) << "EDFDataProvider: cannot filter at" << fs << "Hz";
        return false;
    }
    // At 250.7 Hz, for example, each block holds 250 samples and positions step by 250.
    const int blockSamples = int(fs);

    // The file's own prefilter entries are kept, and the new settings are added under LP2, HP2 and
    // BS2.
    QMap<QString, float> prefilters = m_reader->getFilters();
    if (m_lowPass > 0)
        prefilters.insert(QStringLiteral("LP2"), float(m_lowPass));
    if (m_highPass > 0)
        prefilters.insert(QStringLiteral("HP2"), float(m_highPass));
    if (m_bandStop > 0)
        prefilters.insert(QStringLiteral("BS2"), float(m_bandStop));

    m_temporaryPath = m_path + QStringLiteral(".temp.") + QFileInfo(m_path).suffix();
    QFile::remove(m_temporaryPath); // a copy left behind by an earlier run
    EDFWriter writer(m_temporaryPath, m_reader->getChannelNames(), blockSamples, prefilters);
    if (!writer.isFileOpen()) {
        qCWarning(lcSignal) << "EDFDataProvider: cannot write" << m_temporaryPath << "-"
                            << writer.errorString();
        return false;
    }
    // The copy becomes the file on saveChanges: it keeps the file's start and its notes.
    writer.setStartDateTime(m_reader->startDate());
    QList<edf_annotation_struct> annotations;
    m_reader->getAnnotationList(annotations);
    for (const edf_annotation_struct &annotation : annotations) {
        // Onsets and durations arrive in 100 ns units and are passed on in ms: an onset of
        // 12,345,678 becomes 1234. A duration of 0 or below becomes 0.
        const qint64 durationMs = annotation.duration_l > 0 ? annotation.duration_l / 10000 : 0;
        writer.addAnnotation(QString::fromUtf8(annotation.annotation),
            int(annotation.onset / 10000), int(durationMs));
    }

    std::vector<std::vector<std::unique_ptr<AbstractFilter>>> chains(channels);
    for (auto &chain : chains) {
        if (m_highPass > 0)
            chain.push_back(std::make_unique<ButterworthFilter>(
                AbstractFilter::HighPass, 4, fs, 0.0f, float(m_highPass)));
        if (m_lowPass > 0)
            chain.push_back(std::make_unique<ButterworthFilter>(
                AbstractFilter::LowPass, 4, fs, float(m_lowPass), 0.0f));
        if (m_bandStop > 0)
            chain.push_back(std::make_unique<NotchFilter>(fs, float(m_bandStop), 1.0f));
    }

    const unsigned length = m_reader->lengthSamples();
    QList<QList<float>> block(channels);
    for (unsigned position = 0; position < length; position += unsigned(blockSamples)) {
        for (int channel = 0; channel < channels; ++channel) {
            // Scaling comes before filtering. The last block may be shorter, and its length is
            // taken from what the reader returns.
            const QList<double> samples
                = m_reader->getChannelData(unsigned(channel), position, unsigned(blockSamples));
            QList<float> &out = block[channel];
            out.resize(samples.size());
            for (qsizetype i = 0; i < samples.size(); ++i)
                out[i] = float(samples[i] * m_scale);
            for (const auto &filter : chains[channel])
                filter->Process(out.data(), int(out.size()));
        }
        writer.writeData(block);
    }
    // A close that reports success but leaves an error string still counts as a failure.
    if (!writer.close() || !writer.errorString().isEmpty()) {
        qCWarning(lcSignal) << "EDFDataProvider: working copy incomplete:" << writer.errorString();
        return false;
    }
    // If this open fails, false is returned and applyFilters drops the copy.
    m_filteredReader = std::make_unique<EDFReader>(m_temporaryPath);
    return m_filteredReader->open();
}

bool EDFDataProvider::saveChanges(const QString &newPath)
{
    // Nothing changes without a finished copy on disk, either because no filters were applied or
    // because the copy failed.
    if (!m_reader || m_temporaryPath.isEmpty() || !QFile::exists(m_temporaryPath))
        return false;
    const QString target = newPath.isEmpty() ? m_path : newPath;
    // Another file is never overwritten; the file itself is, but only by the finished copy.
    if (QFileInfo(target).absoluteFilePath() != QFileInfo(m_path).absoluteFilePath()
        && QFile::exists(target))
        return false;
    // Both readers are closed before the move; afterwards m_reader is only given the new path and
    // is not reopened here.
    m_reader->close();
    if (m_filteredReader) {
        m_filteredReader->close();
        m_filteredReader.reset();
    }
    // rename() swaps the directory entry in one step: at every moment the path holds either the
    // whole original or the whole copy, also when the program dies in between.
    if (std::rename(
            QFile::encodeName(m_temporaryPath).constData(), QFile::encodeName(target).constData())
        != 0) {
        qCWarning(lcSignal) << "EDFDataProvider: cannot move" << m_temporaryPath << "to" << target;
        return false;
    }
    m_temporaryPath.clear();
    m_path = target;
    m_reader->setPath(target);
    m_highPass = m_lowPass = m_bandStop = 0;
    m_scale = 1;
    return true;
}

// m_valid becomes false when close succeeds.
void EDFDataProvider::closeFile()
{
    if (m_reader)
        m_valid = !m_reader->close();
}

bool EDFDataProvider::reopenFile()
{
    m_valid = m_reader && m_reader->open();
    return m_valid;
}
