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
    // Channels are walked only when records hold values: a file without values may claim any
    // channel count, and only the values are bounded by the bytes there.
    const int channels = reader.valuesPerChannel() > 0 ? reader.channelCount() : 0;
    for (int r = 0; r < reader.recordCount(); ++r) {
        reader.recordTime(r);
        for (int c = 0; c < channels; ++c)
            values += reader.spectrum(r, c).size();
    }
    if (reader.recordCount() > 0)
        reader.record(reader.recordCount() - 1);
    // Every value read came from two bytes of the input.
    if (values * 2 > qint64(size))
        __builtin_trap();
    return 0;
}
