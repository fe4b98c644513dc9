// Loads arbitrary bytes as the file of the EDF player and plays a few ticks of it on a
// hand-moved clock: the header checks, the rate bound, the loading of every signal and the
// playback position must hold for any file.

#include "engine/devices/edfvirtualdevice.h"
#include "engine/devices/manualdeviceclock.h"
#include "fuzzinput.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInput::makeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput::quietLogging();
    static const QString path = FuzzInput::scratchPath(".edf");
    if (!FuzzInput::writeFile(path, data, size))
        return 0;
    static const auto clock = std::make_shared<ManualDeviceClock>();
    EDFVirtualDevice player;
    player.setClock(clock);
    player.setPath(path);
    if (!player.lastError().isEmpty() || player.channelCount() == 0)
        return 0;
    player.open();
    for (int tick = 0; tick < 4; ++tick) {
        clock->advance(EDFVirtualDevice::timerIntervalMs);
        QMetaObject::invokeMethod(&player, "onDataTimer", Qt::DirectConnection);
    }
    player.close();
    return 0;
}
