/*
 * Loads labelled recordings into per-channel sample lists and replays them on a timer. A load
 * fills m_data and m_samplesPerFile by mode, then expands the per-file labels into one label per
 * sample. startSending restarts the stack count and the timer, and each Send cuts the next window
 * from every channel and emits it with its label. Without loaded data startSending does nothing.
 */
#include "recognition/offlinedatasource.h"

#include "foundation/fileutilities.h"
#include "foundation/wktimer.h"
#include "signal/edfreader.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>

namespace {

// The class label of a file: its base name as a decimal integer.
bool labelOf(const QString &path, int &label)
{
    bool ok = false;
    label = FileUtilities::filename(path, false).toInt(&ok, 10);
    return ok;
}

} // namespace

OfflineDataSource::OfflineDataSource(int rate, double stackSeconds, int mode, QObject *parent)
    : DataSource(stackSeconds, rate, parent)
    , m_mode(mode)
    , m_timer(new WkTimer)
{
    // With any value but 1, Send labels every stack 0; loadFiles switches it to 1.
    m_labelMode = 2;
    connect(m_timer, &QTimer::timeout, this, &OfflineDataSource::Send);
}

OfflineDataSource::~OfflineDataSource()
{
    delete m_timer;
}

bool OfflineDataSource::setTrainingFiles(const QStringList &files, int use, int maxStates)
{
    Q_UNUSED(maxStates)
    QStringList paths;
    QList<QPair<int, bool>> records;
    for (const QString &path : files) {
        int label = 0;
        if (!labelOf(path, label))
            continue;
        paths.append(path);
        records.append({label, use != 0});
    }
    return loadFiles(paths, records);
}

bool OfflineDataSource::loadFiles(const QStringList &files, const QList<QPair<int, bool>> &records)
{
    if (files.isEmpty())
        return false;
    m_files = files;
    if (m_mode == TextFiles)
        loadTextFiles();
    else if (m_mode == EdfFiles)
        loadEdfFiles();

    // Only used records give labels, and they must pair one-to-one with the files that survived
    // the load.
    QList<int> usedLabels;
    for (const auto &record : records) {
        if (record.second)
            usedLabels.append(record.first);
    }
    m_sampleLabels.clear();
    m_labelMode = 1;
    // An unreadable file was dropped from the list: the labels no longer match the files.
    if (m_files.size() != usedLabels.size())
        return false;
    // Each file's label is repeated once per sample of that file: samplesPerFile [3, 2] with
    // labels [1, 4] give 1 1 1 4 4.
    for (qsizetype i = 0; i < m_files.size(); ++i)
        m_sampleLabels.insert(m_sampleLabels.size(), m_samplesPerFile.value(i), usedLabels.at(i));
    m_hasData = !m_sampleLabels.isEmpty();
    return true;
}

void OfflineDataSource::loadEdfFiles()
{
    m_unreadable.clear();
    // i advances only for a kept file, because removeAt moves the next file to position i.
    for (qsizetype i = 0; i < m_files.size();) {
        EDFReader reader(m_files.at(i));
        if (!reader.open()) {
            m_unreadable.append(m_files.at(i));
            m_files.removeAt(i);
            continue;
        }
        if (m_data.isEmpty()) {
            m_channelCount = reader.channelAmount();
            m_data = QList<QList<double>>(m_channelCount);
        }
        const unsigned length = reader.lengthSamples();
        for (int c = 0; c < m_channelCount; ++c) {
            // A later file with fewer channels gives empty lists there; the channel then ends
            // early and the replay stops at the shortest channel.
            m_data[c].append(reader.getChannelData(unsigned(c), 0, length));
        }
        m_samplesPerFile.append(int(length));
        reader.close();
        ++i;
    }
}

void OfflineDataSource::loadTextFiles()
{
    static const QRegularExpression separators(QStringLiteral("\\t+|\\s+"));
    for (const QString &path : std::as_const(m_files)) {
        QFile file(path);
        int lastCount = 0;
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream in(&file);
            int line = 0;
            while (!in.atEnd()) {
                const QStringList parts = in.readLine().split(separators, Qt::SkipEmptyParts);
                // Line numbers restart for each file, so line j of every file extends channel j; a
                // file with more lines than seen so far adds channels.
                if (line >= m_data.size()) {
                    m_data.append(QList<double>());
                    m_channelCount = int(m_data.size());
                }
                for (const QString &part : parts)
                    m_data[line].append(part.trimmed().toDouble());
                lastCount = int(parts.size());
                ++line;
            }
        }
        // Appended even for a file that does not open (then 0), which keeps the list parallel to
        // m_files; the count is the number of values on the file's last line.
        m_samplesPerFile.append(lastCount);
    }
}

void OfflineDataSource::startSending(bool realTime)
{
    if (!m_hasData)
        return;
    m_stackIndex = 0;
    // In real time one stack is sent per stackSeconds (0.5 s gives 500 ms); otherwise one is sent
    // every millisecond.
    m_timer->start(realTime ? int(m_stackSeconds * 1000.0) : 1);
}

int OfflineDataSource::timerInterval() const
{
    return m_timer->interval();
}

bool OfflineDataSource::isSending() const
{
    return m_timer->isActive();
}

void OfflineDataSource::Send()
{
    // Stack i covers samples [start, end): at rate 200 and 0.5 s, stack 2 is samples 200..299.
    const qint64 start = qint64(std::trunc(double(m_stackIndex) * m_stackSeconds * m_rate));
    const qint64 end = qint64(std::trunc(m_rate * m_stackSeconds + double(start)));
    m_stack.clear();
    if (m_data.isEmpty()) {
        m_timer->stop();
        m_stackIndex = 0;
        emit endOfData();
        return;
    }
    for (const QList<double> &channel : std::as_const(m_data)) {
        // The replay ends when a channel has no sample at end, so with 1000 samples in windows of
        // 100 the last stack sent is 800..899.
        if (end >= channel.size()) {
            m_timer->stop();
            m_stackIndex = 0;
            emit endOfData();
            return;
        }
        m_stack.append(channel.mid(start, end - start));
    }
    int label = 0;
    if (m_labelMode == 1)
        label = end - 1 >= 0 && end - 1 < m_sampleLabels.size() ? m_sampleLabels.at(end - 1) : -1;
    emit receivedNewStack(m_stack, label);
    ++m_stackIndex;
}
