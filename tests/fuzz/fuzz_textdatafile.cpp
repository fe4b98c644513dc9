// Feeds arbitrary bytes as a text data file: header line, names line and sample lines.

#include "fuzzinput.h"
#include "signal/textdatafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput::quietLogging();
    static const QString path = FuzzInput::scratchPath(".tdf");
    if (!FuzzInput::writeFile(path, data, size))
        return 0;
    TextDataFile file(path);
    if (file.openForRead()) {
        // A window of lines across every channel (the whole file may hold more cells than fit in
        // memory once spread over all channels), and one channel over the whole file.
        const QList<QList<float>> block = file.readChannelWise(-3, 16);
        if (block.size() != file.channels().size())
            __builtin_trap();
        file.readChannel(file.channels().constLast(), 0, file.sampleCount());
    }
    return 0;
}
