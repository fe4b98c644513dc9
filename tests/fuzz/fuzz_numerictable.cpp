// Feeds arbitrary bytes to the numeric table loader, in its text and its typed ("[Binary]") form.

#include "fuzzinput.h"
#include "signal/numerictablecsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput::quietLogging();
    static const QString path = FuzzInput::scratchPath(".csv");
    if (!FuzzInput::writeFile(path, data, size))
        return 0;
    NumericTableCSV table;
    if (table.load(path)) {
        for (int column = 0; column < table.headerCount() && column < 8; ++column) {
            table.doubleValuesAt(column, 0, 64);
            table.valuesAt(column, table.count() - 4, -1);
        }
    }
    return 0;
}
