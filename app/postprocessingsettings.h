#pragma once

#include "app/settingskeys.h"
#include "foundation/wktsettings.h"

// Settings of an offline post-processing step (filters and a scale). Declared for completeness;
// nothing in the program creates it yet.
class PostProcessingSettings : public WkTSettings
{
    Q_OBJECT
public:
    using Self = PostProcessingSettings;

private:
    ORVEX_NUMBER_KEY(float, HPF, 0, 0, 200, 0.1f)
    Q_CLASSINFO("HPFSuffix", "Hz")
    Q_CLASSINFO("HPFDescription", "High pass filter")

    ORVEX_NUMBER_KEY(float, LPF, 0, 0, 200, 0.1f)
    Q_CLASSINFO("LPFSuffix", "Hz")
    Q_CLASSINFO("LPFDescription", "Low pass filter")

    ORVEX_NUMBER_KEY(float, BSF, 0, 0, 200, 0.1f)
    Q_CLASSINFO("BSFSuffix", "Hz")
    Q_CLASSINFO("BSFDescription", "Band stop filter")

    ORVEX_NUMBER_KEY(float, Scale, 1, -100, 200, 0.1f)

public:
    explicit PostProcessingSettings(const QString &filepath = QString(), QObject *parent = nullptr)
        : WkTSettings(filepath, true, parent, XML)
    { }
};
