#pragma once

#include "engine/devices/devicediscovery.h"

// The Bluetooth LE side of a machine without an adapter: every search ends at once.
class NoAdapterDiscovery : public DeviceDiscovery
{
public:
    bool isAdapterReady() override { return false; }
    void start() override { emit errorOccurred(QStringLiteral("no adapter")); }
    void stop() override { }
};
