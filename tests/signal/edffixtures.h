#pragma once

// Small helpers for the EDF tests: write fixture files straight through the EDF engine (so the
// reader is tested against files the writer cannot produce) and read back header fields.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <edflib.h>

#include <cstring>
#include <memory>

namespace EdfFixtures {

struct Annotation
{
    long long onset = 0; // 100 us units, as the engine takes them
    QByteArray text;
};

struct Spec
{
    int fileType = EDFLIB_FILETYPE_EDFPLUS;
    int signalCount = 1;
    int samplesPerRecord = 10;
    int recordDuration10us = 100000; // 1 s (the engine counts in 10 us)
    int records = 1;
    QByteArray prefilter = "0";
    QByteArray patientField; // whole field for EDF / BDF; patient name for EDF+ / BDF+
    int gender = -1; // EDF+ only: 1 "M", 0 "F"
    QList<Annotation> annotations;
    double value = 0; // physical value of every sample
    int startYear = 2024; // start date and time written into the header
    QList<QByteArray> dimensions; // per signal; "uV" for those not given
    QList<int> signalSamplesPerRecord; // per signal; samplesPerRecord for those not given
    // Physical minimum; with -32768 one digital step is exactly one physical unit.
    double physicalMinimum = -32767;
    // Sample n of signal i (counted over the whole file) is n + 1000 i instead of value.
    bool ramp = false;
    int annotationSignals = 1;
    int subsecond = 0; // start time's fraction of a second, 100 ns units
};

inline bool write(const QString &path, const Spec &spec)
{
    const int handle = edfopen_file_writeonly(
        QFile::encodeName(path).constData(), spec.fileType, spec.signalCount);
    if (handle < 0)
        return false;
    auto samplesOf
        = [&spec](int i) { return spec.signalSamplesPerRecord.value(i, spec.samplesPerRecord); };
    for (int i = 0; i < spec.signalCount; ++i) {
        edf_set_samplefrequency(handle, i, samplesOf(i));
        edf_set_physical_maximum(handle, i, 32767);
        edf_set_physical_minimum(handle, i, spec.physicalMinimum);
        edf_set_digital_maximum(handle, i, 32767);
        edf_set_digital_minimum(handle, i, -32768);
        edf_set_physical_dimension(handle, i, spec.dimensions.value(i, "uV").constData());
        edf_set_prefilter(handle, i, spec.prefilter.constData());
        edf_set_label(handle, i, QByteArray("S" + QByteArray::number(i + 1)).constData());
    }
    if (spec.recordDuration10us != 100000)
        edf_set_datarecord_duration(handle, spec.recordDuration10us);
    edf_set_startdatetime(handle, spec.startYear, 3, 5, 7, 8, 9);
    if (spec.subsecond != 0)
        edf_set_subsecond_starttime(handle, spec.subsecond);
    if (!spec.patientField.isEmpty())
        edf_set_patientname(handle, spec.patientField.constData());
    if (spec.gender >= 0)
        edf_set_gender(handle, spec.gender);
    if (spec.annotationSignals != 1)
        edf_set_number_of_annotation_signals(handle, spec.annotationSignals);
    for (const Annotation &annotation : spec.annotations)
        edfwrite_annotation_utf8(handle, annotation.onset, 0, annotation.text.constData());
    for (int r = 0; r < spec.records; ++r) {
        for (int i = 0; i < spec.signalCount; ++i) {
            const int samples = samplesOf(i);
            QList<double> buffer(samples, spec.value);
            if (spec.ramp) {
                for (int j = 0; j < samples; ++j)
                    buffer[j] = double(qint64(r) * samples + j + 1000 * i);
            }
            edfwrite_physical_samples(handle, buffer.data());
        }
    }
    return edfclose_file(handle) == 0;
}

// A plain EDF file (no "+"): the engine writes only EDF+ and BDF+, so the header is made here
// as the published format lays it out. Every sample is digital 0.
inline QByteArray plainEdf(const QByteArray &patient, int signalCount, int samplesPerRecord,
    int records, const QByteArray &prefilter = "0")
{
    auto field = [](const QByteArray &text, int width) {
        return text.left(width).leftJustified(width, ' ');
    };
    QByteArray bytes;
    bytes += field("0", 8) + field(patient, 80) + field("Startdate X X X X", 80);
    bytes += field("05.03.24", 8) + field("07.08.09", 8);
    bytes += field(QByteArray::number(256 * (signalCount + 1)), 8) + field("", 44);
    bytes += field(QByteArray::number(records), 8) + field("1", 8);
    bytes += field(QByteArray::number(signalCount), 4);
    auto each = [&](const QByteArray &text, int width) {
        for (int i = 0; i < signalCount; ++i)
            bytes += field(text, width);
    };
    for (int i = 0; i < signalCount; ++i)
        bytes += field("S" + QByteArray::number(i + 1), 16);
    each("", 80);
    each("uV", 8);
    each("-32767", 8);
    each("32767", 8);
    each("-32768", 8);
    each("32767", 8);
    each(prefilter, 80);
    each(QByteArray::number(samplesPerRecord), 8);
    each("", 32);
    bytes += QByteArray(qsizetype(records) * signalCount * samplesPerRecord * 2, '\0');
    return bytes;
}

// The engine's view of a file's header; filetype holds the error code when it does not open.
inline std::unique_ptr<edf_hdr_struct> header(const QString &path)
{
    auto hdr = std::make_unique<edf_hdr_struct>();
    std::memset(hdr.get(), 0, sizeof(edf_hdr_struct));
    if (edfopen_file_readonly(
            QFile::encodeName(path).constData(), hdr.get(), EDFLIB_READ_ALL_ANNOTATIONS)
        == 0)
        edfclose_file(hdr->handle);
    return hdr;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

} // namespace EdfFixtures
