#pragma once

// Mental-state files for the recognition tests, written straight through EDFlib: every channel
// carries a sine of the state's own frequency plus a little deterministic noise, so two states
// differ in their dominant rhythm as recordings of two mental states would.

#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <edflib.h>

#include <cmath>

namespace StateFiles {

struct Spec
{
    int channels = 4;
    // Samples per data record and record length in seconds: rate = samples / recordSeconds.
    int samplesPerRecord = 125;
    double recordSeconds = 1.0;
    int records = 10;
    double frequencyHz = 10.0; // dominant rhythm
    double amplitude = 50.0; // uV
    double noise = 5.0; // uV, uniform
    quint32 seed = 1;
};

inline bool write(const QString &path, const Spec &spec)
{
    const int handle = edfopen_file_writeonly(
        QFile::encodeName(path).constData(), EDFLIB_FILETYPE_EDFPLUS, spec.channels);
    if (handle < 0)
        return false;
    for (int i = 0; i < spec.channels; ++i) {
        edf_set_samplefrequency(handle, i, spec.samplesPerRecord);
        edf_set_physical_maximum(handle, i, 3000);
        edf_set_physical_minimum(handle, i, -3000);
        edf_set_digital_maximum(handle, i, 32767);
        edf_set_digital_minimum(handle, i, -32768);
        edf_set_physical_dimension(handle, i, "uV");
        edf_set_label(handle, i, QByteArray("C" + QByteArray::number(i + 1)).constData());
    }
    const long long duration = std::llround(spec.recordSeconds * 100000.0);
    if (duration != 100000)
        edf_set_datarecord_duration(handle, int(duration));
    const double rate = spec.samplesPerRecord / spec.recordSeconds;
    QRandomGenerator random(spec.seed);
    QList<double> buffer(spec.samplesPerRecord);
    for (int r = 0; r < spec.records; ++r) {
        for (int c = 0; c < spec.channels; ++c) {
            for (int j = 0; j < spec.samplesPerRecord; ++j) {
                const double t = (double(r) * spec.samplesPerRecord + j) / rate;
                buffer[j] = spec.amplitude * std::sin(2 * M_PI * spec.frequencyHz * t + c)
                    + spec.noise * (2 * random.generateDouble() - 1);
            }
            if (edfwrite_physical_samples(handle, buffer.data()) != 0) {
                edfclose_file(handle);
                return false;
            }
        }
    }
    return edfclose_file(handle) == 0;
}

} // namespace StateFiles
