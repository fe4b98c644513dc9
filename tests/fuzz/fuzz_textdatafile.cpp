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
        const QList<QList<float>> block = file.readChannelWise(-3, 200);
        if (block.size() != file.channels().size())
            __builtin_trap();
        file.readChannel(file.channels().constLast(), 0, file.sampleCount());
    }
    return 0;
}
