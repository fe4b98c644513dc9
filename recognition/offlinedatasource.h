#pragma once

#include "recognition/datasource.h"

#include <QList>
#include <QPair>
#include <QStringList>

class WkTimer;

// Replays recorded files as labelled training stacks. Each file's class label is its base name
// read as a decimal integer (3.edf and 03.edf give 3; rest.edf is not used). The files are read
// whole into memory at load time, concatenated channel by channel in the given order, and sent
// in stacks of stackSeconds by a timer on the owning thread (the caller's; the QThread is never
// started). A stack carries the label of its last sample; endOfData follows the last stack that
// ends before the last sample.
//
// Formats (mode): 0 text (one channel per line, values separated by blanks or tabs), 1 EDF;
// another mode loads nothing. Later files are read with the channel count of the first one.
// Failures show only in results: setTrainingFiles returns false and startSending does nothing.
class OfflineDataSource : public DataSource
{
    Q_OBJECT
public:
    enum Mode { TextFiles = 0, EdfFiles = 1 };

    OfflineDataSource(int rate, double stackSeconds, int mode, QObject *parent = nullptr);
    ~OfflineDataSource() override;

    // Loads the paths whose base names read as integers; use 0 marks them unused, which makes
    // the load fail. maxStates has no effect. False when nothing usable was loaded.
    bool setTrainingFiles(const QStringList &files, int use, int maxStates);
    // Loads files by mode and labels their samples from records (label, used) in file order.
    bool loadFiles(const QStringList &files, const QList<QPair<int, bool>> &records);

    void startSending(bool realTime) override;
    int channelCount() const { return m_channelCount; }
    bool hasData() const { return m_hasData; }
    // Loaded samples of each channel (double precision, as read).
    const QList<QList<double>> &data() const { return m_data; }
    const QList<int> &samplesPerFile() const { return m_samplesPerFile; }
    const QStringList &files() const { return m_files; }
    // Files of the last load that did not open (EDF mode), in the order given.
    const QStringList &unreadableFiles() const { return m_unreadable; }
    int timerInterval() const;
    bool isSending() const;

public slots:
    void Send() override;

private:
    void loadEdfFiles();
    void loadTextFiles();

    int m_stackIndex = 0;
    int m_channelCount = 0;
    bool m_hasData = false;
    int m_mode = EdfFiles;
    QList<QList<double>> m_data;
    WkTimer *m_timer = nullptr;
    QStringList m_files;
    QStringList m_unreadable;
    QList<int> m_samplesPerFile;
};
