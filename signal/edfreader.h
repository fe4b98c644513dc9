#pragma once

#include "signal/edfrecordfile.h"
#include "signal/edfwriter.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <edflib.h>

#include <functional>
#include <memory>

class Montage;

// The short description of an EDF file (EDFReader::fileInfo).
struct EDFInfo
{
    bool valid = false; // the file exists
    QString path;
    QDateTime start;
    int channelCount = 0;
    float samplingRate = 0; // Hz, of signal 0
    float duration = 0; // whole seconds
    QString dimension;
};

// Opens an EDF, EDF+, BDF or BDF+ file through the EDF engine (EDFlib) and offers its header,
// a montage of its signals, the prefilters written into it, its annotations and its samples
// with the writer's sign inversion undone. Rate, length and dimension are those of signal 0;
// each channel's own rate and length are offered too (a file may mix rates).
//
// Units: samples of a channel in V, mV, uV (µV) or nV come back in microvolts; other units
// (degrees, bpm ...) come back unchanged. channelDimension() keeps each channel's unit as written,
// channelUnit() says in which unit its values come back.
//
// Samples are read straight from the data records in one sequential pass (EDFRecordFile), not
// signal by signal through the engine; annotations are read on demand in the same way, so an
// open reader holds no more than one chunk of records whatever the file holds.
//
// Files are chosen by users: a missing, malformed or truncated file makes open() return false
// (openResult() holds the engine's code, or -1 when the data records do not match the header);
// reads then give zeros or -2.
//
// One thread at a time uses a reader. The EDF engine holds the file only while open() reads the
// header (serialised with every other EDF file of the process); afterwards the reader holds the
// file by itself, so several readers may have one file open (writers still refuse it). Destroying
// an open reader closes its file.
class EDFReader : public QObject
{
    Q_OBJECT
public:
    EDFReader();
    explicit EDFReader(const QString &path, QObject *parent = nullptr);
    ~EDFReader() override;

    // Opens the file when not yet open; returns whether it is open.
    bool open();
    bool isFileOpened() const { return m_opened; }
    // Clears the montage's channels and closes the file; true when it was open.
    bool close();
    int openResult() const { return m_openResult; }
    // Why the last open() failed, for the user ("discontinuous ..." for an EDF+D file); empty
    // after a successful open.
    QString openError() const { return m_openError; }

    // valid = the file exists; the other fields stay empty when it does not open.
    static EDFInfo fileInfo(const QString &path);

    int channelAmount() const { return int(m_channelCount); }
    QString dimension() const { return m_dimension; }
    // Prefilter key ("HP", "LP", "BS") to frequency in Hz, from signal 0; keys of three
    // characters fold onto two ("BS2" -> "BS"), the later entry winning.
    QMap<QString, float> getFilters() const { return m_prefilters; }
    QString getPath() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    double getSeconds() const { return m_seconds; }
    unsigned int lengthSamples() const { return unsigned(m_lengthSamples); }
    float samplingRate() const { return m_samplingRate; }
    QDateTime startDate() const { return m_start; } // local time
    QSharedPointer<Montage> getFileMontage() const { return m_montage; }

    QString getChannelName(int i) const; // the label; empty outside the montage
    QList<QString> getChannelNames() const; // trimmed labels

    // count values of the channel from the start sample, sign restored; positions past the end
    // of the signal, and every position of a failed read, are 0.
    QList<double> getChannelData(unsigned channel, unsigned start, unsigned count);
    QList<float> getChannelDataFloat(unsigned channel, unsigned start, unsigned count);
    // The same into the caller's memory (count values). 0 on success, -2 when the file is not
    // open or the channel does not exist, -1 when the engine refuses the seek or the read.
    int getChannelBuffData(unsigned channel, unsigned start, unsigned count, double *values);
    // count samples of every channel, channel i at values + i * count; stops at the first
    // failing channel and returns its code.
    int getBuffData(unsigned start, unsigned count, double *values);

    // Every annotation, read from the file on demand (empty when it is not open). The engine's
    // record keeps up to 512 bytes of text per annotation: for a file of very many annotations
    // prefer getAnnotations or forEachAnnotation.
    void getAnnotationList(QList<edf_annotation_struct> &list);
    // Onset in ms (100 ns units / 10,000) to text; a later annotation of the same millisecond
    // replaces an earlier one. Read from the file on demand.
    QMap<qint64, QString> getAnnotations();
    // Hands every annotation to visit in file order; false when the file is not open or cannot
    // be read.
    bool forEachAnnotation(const std::function<void(const EDFRecordFile::Annotation &)> &visit);

    // Per channel (0 for a channel that does not exist): rate in Hz, samples in the file, the
    // unit as written (trimmed) and the unit of the values the reads return.
    double channelSamplingRate(int channel) const;
    qint64 channelLengthSamples(int channel) const;
    QString channelDimension(int channel) const;
    QString channelUnit(int channel) const;

    // Reads several channels in one pass: for each request, count samples of its channel from
    // its start (in that channel's own samples) into out, as getChannelBuffData does. 0 on
    // success, -2 when not open or a channel does not exist, -1 when the file cannot be read.
    struct Request
    {
        int channel = 0;
        qint64 start = 0;
        qint64 count = 0;
        float *out = nullptr;
        double *outDouble = nullptr; // used when out is null
    };
    int read(const QList<Request> &requests);

    // False when not open; else name = the patient field, equipment, gender (1 for a text
    // beginning with "M", else 0).
    bool getPatientInfo(PatientInfo &info) const;

    // "05:12, 8ch, 250.00Hz" (Hz translated).
    QString infoShort() const;
    // Duration, channels, sampling rate, subject and start time, one aligned line each.
    QString infoFull() const;
    // "mm:ss" ("hh:mm:ss" from one hour on), ".zzz" with milliseconds.
    static QString timeToText(double seconds, bool withMilliseconds);

protected:
    bool internalOpen();
    QString getPatientName() const { return m_patient; }
    QString getPatientData() const { return m_birthDate; }
    QString getPatientGender() const { return m_gender; }
    QString getEquipmentInfo() const { return m_equipment; }

private:
    void readPrefilters(const QString &field);
    double channelFactor(int channel) const; // sign and unit

    int m_openResult = 0;
    QString m_openError;
    QSharedPointer<Montage> m_montage;
    QDateTime m_start;
    quint32 m_channelCount = 0;
    float m_samplingRate = 0;
    QString m_dimension;
    EDFRecordFile m_records;
    QByteArray m_heldPath; // the engine path registered while open
    QList<double> m_unitFactors; // per channel: to microvolts, or 1
    std::unique_ptr<edf_hdr_struct> m_header; // large (one entry per possible signal): on the heap
    QString m_path;
    QString m_patient;
    QString m_birthDate;
    QString m_gender;
    QString m_equipment;
    double m_seconds = 0;
    int m_lengthSamples = 0;
    bool m_opened = false;
    QMap<QString, float> m_prefilters;
};
