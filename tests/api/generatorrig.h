#pragma once

// A node whose engine offers the signal generator when searched, records into a temporary data
// folder and runs the generator on real timers of the test thread: what the application sets up
// for a node, without Bluetooth.

#include "fakeapicontext.h"

#include "engine/devices/generatorvirtualdevice.h"
#include "engine/devices/virtualdevicessettings.h"

#include <QObject>
#include <QTemporaryDir>

class GeneratorRig
{
public:
    explicit GeneratorRig(const QString &channelNames = QStringLiteral("Fp1,Fp2,O1,O2"))
        : virtualDevices(dir.filePath(QStringLiteral("VirtualDevices.xml")))
    {
        virtualDevices.setIsEnabled(true);
        virtualDevices.setGeneratorChannelNames(channelNames);
        context.folder = dir.path() + QLatin1Char('/');
        context.virtualDevices = &virtualDevices;
        CortexCore *core = context.engine.get();
        core->setDataFolder(context.folder);
        core->setVirtualDeviceSettings(&virtualDevices);
        // As the model does when a device starts: spectra and both indices.
        QObject::connect(core, &CortexCore::deviceStarted, core, [core] {
            core->startSpectrumCalculation(1, 0.25, 10);
            for (int index : {0, 1})
                core->startMetaIndexMetering(
                    index, QList<int>({0, 1}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 1, true);
        });
    }

    CortexCore *core() const { return context.engine.get(); }

    QTemporaryDir dir;
    VirtualDevicesSettings virtualDevices;
    FakeApiContext context;
};
