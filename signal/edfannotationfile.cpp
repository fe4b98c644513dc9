#include "signal/edfannotationfile.h"

#include "signal/edfengine.h"
#include "signal/edfrecordfile.h"

#include <QFile>
#include <QMutexLocker>

#include <edflib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace EDFAnnotationFile {

namespace {

constexpr int maxAnnotationSignals = 64; // the engine's limit

// Copies every header value the engine lets a writer set from the read header to the new file.
void copyHeader(int handle, const edf_hdr_struct &from)
{
    for (int i = 0; i < from.edfsignals; ++i) {
        const edf_param_struct &signal = from.signalparam[i];
        edf_set_samplefrequency(handle, i, signal.smp_in_datarecord);
        edf_set_physical_maximum(handle, i, signal.phys_max);
        edf_set_physical_minimum(handle, i, signal.phys_min);
        edf_set_digital_maximum(handle, i, signal.dig_max);
        edf_set_digital_minimum(handle, i, signal.dig_min);
        edf_set_label(handle, i, signal.label);
        edf_set_prefilter(handle, i, signal.prefilter);
        edf_set_transducer(handle, i, signal.transducer);
        edf_set_physical_dimension(handle, i, signal.physdimension);
    }
    // The engine counts record durations in 10 us, the header in 100 ns.
    if (from.datarecord_duration != EDFLIB_TIME_DIMENSION)
        edf_set_datarecord_duration(handle, int(from.datarecord_duration / 100));
    edf_set_startdatetime(handle, from.startdate_year, from.startdate_month, from.startdate_day,
        from.starttime_hour, from.starttime_minute, from.starttime_second);
    edf_set_subsecond_starttime(handle, int(from.starttime_subsecond));
    edf_set_patientname(handle, from.patient_name);
    edf_set_patientcode(handle, from.patientcode);
    if (std::strncmp(from.gender, "Male", 4) == 0)
        edf_set_gender(handle, 1);
    else if (std::strncmp(from.gender, "Female", 6) == 0)
        edf_set_gender(handle, 0);
    if (from.birthdate_year > 0)
        edf_set_birthdate(handle, from.birthdate_year, from.birthdate_month, from.birthdate_day);
    edf_set_patient_additional(handle, from.patient_additional);
    edf_set_admincode(handle, from.admincode);
    edf_set_technician(handle, from.technician);
    edf_set_equipment(handle, from.equipment);
    edf_set_recording_additional(handle, from.recording_additional);
}

} // namespace

int signalsNeeded(qint64 count, qint64 records)
{
    if (records <= 0)
        return maxAnnotationSignals;
    return int(std::clamp<qint64>((count + records - 1) / records, 1, maxAnnotationSignals));
}

qint64 recordsToAdd(qint64 count, qint64 records)
{
    const qint64 needed = (count + maxAnnotationSignals - 1) / maxAnnotationSignals;
    return std::max<qint64>(needed - records, 0);
}

bool rewrite(const QString &path, const QList<Annotation> &annotations, QString *error)
{
    auto header = std::make_unique<edf_hdr_struct>();
    std::memset(header.get(), 0, sizeof(edf_hdr_struct));
    const QByteArray name = EDFEngine::enginePath(path);
    const QString copyPath = path + QStringLiteral(".annotations");
    const QByteArray copyName = EDFEngine::enginePath(copyPath);
    EDFRecordFile records;
    int copy = -1;
    {
        QMutexLocker lock(&EDFEngine::tableMutex());
        if (edfopen_file_readonly(name.constData(), header.get(), EDFLIB_DO_NOT_READ_ANNOTATIONS)
            != 0) {
            *error = QStringLiteral("cannot reopen the file: ")
                + EDFEngine::errorText(header->filetype);
            return false;
        }
        const bool readable = records.open(path, *header);
        edfclose_file(header->handle);
        if (!readable) {
            *error = records.error();
            return false;
        }
        copy = edfopen_file_writeonly(copyName.constData(), header->filetype, header->edfsignals);
    }
    if (copy < 0) {
        *error = QStringLiteral("cannot create the copy: ") + EDFEngine::errorText(copy);
        return false;
    }
    copyHeader(copy, *header);
    const qint64 count = annotations.size();
    const qint64 recordCount = records.recordCount();
    edf_set_number_of_annotation_signals(copy, signalsNeeded(count, recordCount));

    // The data signals of a record, one after the other, as the engine's block write takes them.
    const int sampleBytes = records.sampleBytes();
    qint64 dataBytes = 0;
    for (int c = 0; c < records.channelCount(); ++c)
        dataBytes += qint64(records.signal(c).samplesPerRecord) * sampleBytes;
    QByteArray block(dataBytes, '\0');
    bool written = true;
    auto writeBlock = [&]() {
        const int result = sampleBytes == 3
            ? edf_blockwrite_digital_3byte_samples(copy, block.data())
            : edf_blockwrite_digital_short_samples(copy, reinterpret_cast<short *>(block.data()));
        written = written && result == 0;
    };
    const bool read = recordCount == 0
        || records.forEachRecord(0, recordCount - 1, [&](qint64, const char *bytes) {
               char *out = block.data();
               for (int c = 0; c < records.channelCount(); ++c) {
                   const EDFRecordFile::Signal &s = records.signal(c);
                   const qint64 size = qint64(s.samplesPerRecord) * sampleBytes;
                   std::memcpy(out, bytes + s.byteOffset, size_t(size));
                   out += size;
               }
               writeBlock();
           });
    records.close();
    block.fill('\0');
    for (qint64 r = recordsToAdd(count, recordCount); r > 0; --r)
        writeBlock();
    for (const Annotation &annotation : annotations)
        edfwrite_annotation_utf8(
            copy, annotation.onset, annotation.duration, annotation.text.constData());
    int closed = -1;
    {
        QMutexLocker lock(&EDFEngine::tableMutex());
        closed = edfclose_file(copy);
    }
    if (!read || !written || closed != 0) {
        QFile::remove(copyPath);
        *error = QStringLiteral("copying the data records for the annotations failed");
        return false;
    }
    // rename() replaces the file in one step: a reader sees the old file or the new one.
    if (std::rename(copyName.constData(), name.constData()) != 0) {
        QFile::remove(copyPath);
        *error = QStringLiteral("cannot replace the file with its copy");
        return false;
    }
    return true;
}

} // namespace EDFAnnotationFile
