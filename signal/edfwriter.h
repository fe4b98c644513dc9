#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>

#include "signal/edfannotationfile.h"
#include "signal/edfplusformat.h"
#include <QPair>
#include <QSharedPointer>
#include <QString>

class Montage;
struct iovec;

// Patient subfields of an EDF+/BDF+ header, shared by the writer and the reader.
struct PatientInfo
{
    int gender = 0; // 1 male, 0 female
    int birthYear = 0;
    int birthMonth = 0; // 1 ... 12
    int birthDay = 0; // 1 ... 31
    QString name;
    QString equipment;
    QString code;
    QString additional;
};

// Writes one recording as a continuous EDF+ file, or BDF+ when the path ends with ".bdf" (any
// case), straight to the file in the published layout (EDFPlusFormat). Every signal gets: label
// (at most 15 characters, in ASCII by EDFLabel, the same in every file),
// dimension "uV", physical range -32767 ... 32767 uV, digital range -32768 ... 32767 (BDF+ too),
// samples per record = the sampling rate (a data record lasts one second), and the same
// prefilter text ("BS:50.0Hz HP:1.0Hz LP:30.0Hz ", or "0" without prefilters).
//
// Samples (uV) are stored with their sign inverted; the reader inverts them back. A sample
// outside +-32767 uV is clipped to that range and NaN is stored as 0. Samples are converted to
// digital values as they arrive (the published conversion) into a one-second record buffer,
// allocated once; each full record reaches the file in one write.
//
// Crash safety: the header goes to the file with the first record, and after every record the
// header's record count is brought up to date, so after a crash the file holds a valid header
// and every record written (EDFRepair cuts a record that a crash broke off). Annotations go to
// the file as they come: into the annotation signal of the last record written when it has
// room, otherwise of the next one. The start time (to the millisecond) is the open time unless
// setStartDateTime gives the first sample's; its sub-second part is carried by the time-keeping
// annotations.
//
// At close() an incomplete last record is written padded with zeros, so no sample is lost, and
// a file gets at least one record. Annotations that find no room in any record (more than
// about two a second) make close() copy the file once with an annotation signal as large as
// they need (EDFAnnotationFile), so its duration stays the recorded one.
// Destroying a writer that is still open closes it (unless discard() let go of the file).
//
// Threads: a writer is used by one thread at a time (the recording engine's recording thread,
// the engine serialising its other callers); it shares nothing with other writers but the
// process-wide list of open EDF files, whose lock is held only to look up and register a path,
// never around a file operation, so a hung disk stalls only the writer using it. Signals are
// emitted directly on the calling thread.
// Failures: open() returns false and leaves a reason in errorString(); a writer that is not
// open writes nothing and counts nothing. A failed write (a full disk) stops the writer: the
// file is cut back to the records written completely, with the header counting them, and
// errorString() gives the system's reason.
class EDFWriter : public QObject
{
    Q_OBJECT
public:
    // Labels = the names; rate in Hz (whole samples per second). Opens the file.
    EDFWriter(const QString &path, const QList<QString> &channelNames, int samplingRate,
        const QMap<QString, float> &prefilters = {});
    // Labels "1", "2", ... Opens the file.
    EDFWriter(const QString &path, int channelCount, int samplingRate,
        const QMap<QString, float> &prefilters = {});
    // Set up later with prepareWriter.
    EDFWriter();
    ~EDFWriter() override;

    // Closes a file still open, takes path, labels (the montage's channel names) and rate,
    // then opens. Returns open()'s result.
    bool prepareWriter(const QString &path, QSharedPointer<Montage> montage, int samplingRate);
    // Creates the file and hands it to the engine. False, with errorString() set, when the
    // writer is already open, has no or more than 640 channels, a rate below 1 Hz or records
    // beyond 10 MB, the path is already open (the file is left untouched), the file cannot be
    // created or the engine refuses it.
    bool open();
    // Writes the incomplete last record zero-padded (counted in the duration, with its
    // recordDurationChanged), writes the annotations, closes the file and emits
    // recordStopped(path) in any case. True when the file was completed with every annotation.
    // The annotations it could not take are the last ones taken (annotationsLeftOut()).
    bool close();
    // Lets go of the file without writing anything more (no header, no padded record, no
    // annotation): for a start refused after the file was opened, which must not leave a file
    // that looks like a recording in place of an earlier one. The file is cut to the records
    // written, which gives back the room reserved for the first one (a file reserveFirstRecord()
    // alone touched is left empty, also where that room was written as zeros). Removing a file
    // it created is the caller's. Emits nothing.
    void discard();
    // Only while open and before the first record is written: makes the disk hold room for the
    // header and the first data record (DiskWrite::reserveFirstWrite; the file written in place
    // where the file system would copy it on write), so that the file can be completed however
    // full the disk gets. Where the file system has no fallocate the room is written as zeros:
    // the file holds zeros of the first write's length until the first record overwrites them
    // in place (a crash before it leaves a file of zeros, which EDFRepair removes as it does an
    // empty one). False with errorString() set (the system's reason) when the disk cannot give
    // that room; the file is then empty again and the writer stays open.
    bool reserveFirstRecord();
    // The bytes of the header and the first data record of a file of this shape (rate in Hz;
    // BDF+ or EDF+): the room reserveFirstRecord() asks the disk for.
    static qint64 firstWriteBytes(int channelCount, int samplingRate, bool bdf);
    // After close(): how many of the annotations taken the file lacks (0: it holds every one).
    qsizetype annotationsLeftOut() const { return m_annotationsLeftOut; }
    bool isFileOpen() const { return m_open; }
    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    QString errorString() const { return m_error; }

    void setInternalBuffSize(int samplesPerRecord, unsigned int channelCount);
    // Fixes the header values of the signals 0 ... channelCount - 1 (written with the first
    // record).
    void initCurrentFile(int channelCount);

    // A channel-wise block (uV): one list per channel, all of one length; a block of another
    // channel count or with channels of different lengths is dropped with a debug line.
    void writeData(const QList<QList<float>> &block);
    // The channels one after the other, each run size() / channel count samples long.
    void writeData(const QList<float> &data);
    // count samples per channel; values[i * count + j] is sample j of channel i. Blocks of any
    // length are accepted.
    void writeData(int count, const float *values);
    float getDurationSeconds() const { return float(m_durationSeconds); }
    // Writes the buffered record padded with zeros (even when it is empty), then restarts the
    // record and the duration count.
    void clearShift();

    // Recording clock (ms) for annotation onsets.
    void takeStartTime();
    void resetStartTime();
    void pauseRecord();
    void continueRecord();
    // onset < 0: now on the recording clock; duration < 0: 0. Returns the onset used (ms),
    // whether or not the engine took the annotation. Text in UTF-8, at most 40 bytes kept (cut
    // at a character boundary).
    int addAnnotation(const QString &text, int onsetMs = -1, int durationMs = -1);
    // An annotation now (duration 100 us); (false, 0) while the clock has not been started.
    QPair<bool, qint64> addAnnotationR(const QString &text);

    // Only while open and before the first record completes (the header is written then).
    void setPatientInfo(const PatientInfo &info);
    // The start date and time of the file: the time of its first sample, to the millisecond
    // (years 1985 to 2084). Same window as setPatientInfo. False when not open, too late or out
    // of range.
    bool setStartDateTime(const QDateTime &start);
    QString getPatientName() const { return m_patientName; }

signals:
    void recordStarted(QString path);
    void recordDurationChanged(int seconds);
    void recordStopped(QString path);

protected:
    static bool isFilenameBDF(const QString &path);
    void setChannelLabels(const QList<QString> &labels);
    void setChannelLabels(QSharedPointer<Montage> montage);
    void setPatientName(const QString &name);
    void setPatientCode(const QString &code);
    void setPatientAdditional(const QString &additional);
    void setEquipmentInfo(const QString &equipment);
    void setPatientGender(int gender);
    void setPatientData(int year, int month, int day);
    // Zero-pads the current record from the fill on and hands it to the engine.
    void writeRemainderToFile();

private:
    // channel(i) points to count contiguous samples of channel i.
    template <typename Channel> void appendSamples(int count, Channel channel);
    bool writeRecord();
    bool keepAnnotation(qint64 onset, qint64 duration, const QByteArray &text);
    // Writes the annotations not yet in the file, in order, into the last record while it has
    // room, or with anyRecord into any record with room (latest first); false when some are
    // left over.
    bool placePendingAnnotations(bool anyRecord);
    QByteArray headerBytes(qint64 records, int annotationBytes) const;
    bool writeAt(qint64 offset, const char *data, qint64 size);
    bool writeAllAt(qint64 offset, iovec *parts, int count);
    void writeFailed(const QString &what);
    // The bytes of the header and the records written completely (0 before the first).
    qint64 wholeRecordsBytes() const;
    void releaseFile();
    qint64 now() const;
    qint64 clockNow() const; // onset "now" on the recording clock, ms
    void fail(const QString &reason);

    bool m_open = false;
    QString m_path;
    QString m_patientName;
    QString m_patientCode;
    QString m_patientAdditional;
    QString m_equipment;
    int m_gender = -1;
    QDate m_birthDate;
    QList<QString> m_labels;
    int m_handle = -1; // the file descriptor of the open file
    QByteArray m_heldName; // the path as registered among the open EDF files
    int m_samplesPerRecord = 0;
    int m_fill = 0;
    int m_channelCount = 0;
    quint32 m_durationSeconds = 0;
    qint64 m_runningTotal = 0;
    qint64 m_segmentStart = 0;
    qint64 m_lastAnnotationOnset = 0;
    QList<qint16> m_buffer; // one record of stored digital values, channel after channel
    QByteArray m_packed; // a BDF+ record's samples as written (three bytes each)
    QByteArray m_annotationSignal; // a record's annotation signal as written
    qint64 m_recordBytes = 0; // bytes of one data record in the file
    QMap<QString, float> m_prefilters;
    bool m_paused = false;
    bool m_bdf = false;

    QList<EDFPlusFormat::Signal> m_signals; // header values, set by initCurrentFile
    QDateTime m_start; // of the first sample, local time to the millisecond
    qint64 m_headerSize = 0;
    qint64 m_recordsInFile = 0; // records completely in the file
    // Every annotation of the open file; those from m_placed on are not in the file yet.
    QList<EDFAnnotationFile::Annotation> m_annotations;
    qsizetype m_placed = 0;
    qsizetype m_annotationsLeftOut = 0; // by the last close()
    QList<quint16> m_annotationBytesUsed; // per record written
    bool m_writeFailed = false;
    QString m_error;
};
