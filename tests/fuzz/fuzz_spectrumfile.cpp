// Feeds arbitrary bytes to the spectrum file reader: counts, header length and records must
// never be trusted beyond the bytes that are there.

#include "fuzzinput.h"
#include "signal/spectrumfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput::quietLogging();
    SpectrumFile reader(QString {});
    reader.readBytes(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    qint64 values = 0;
    for (const SpectrumFileRecord &record : reader.records())
        for (const QList<float> &spectrum : record.spectra)
            values += spectrum.size();
    // Every value read came from two bytes of the input.
    if (values * 2 > qint64(size))
        __builtin_trap();
    return 0;
}
