// Feeds arbitrary bytes as an EDF/BDF file to the reader: header parsing, the prefilter field,
// the annotation list and sample reads of every signal.

#include "fuzzinput.h"
#include "signal/edfreader.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput::quietLogging();
    static const QString path = FuzzInput::scratchPath(".edf");
    if (!FuzzInput::writeFile(path, data, size))
        return 0;
    // One reader for every input, as a player reopens files: open() after close() must start
    // from a clean state.
    static EDFReader reader(path);
    if (reader.open()) {
        const int channels = reader.channelAmount();
        for (int c = 0; c < channels && c < 16; ++c) {
            reader.getChannelData(unsigned(c), 0, 64);
            reader.getChannelDataFloat(unsigned(c), reader.lengthSamples() / 2, 16);
        }
        double buffer[8 * 16];
        if (channels <= 16)
            reader.getBuffData(1, 8, buffer);
        reader.getAnnotations();
        reader.getChannelNames();
        reader.getFilters();
        reader.infoShort();
        reader.infoFull();
        PatientInfo info;
        reader.getPatientInfo(info);
        reader.close();
    }
    return 0;
}
