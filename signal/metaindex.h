#pragma once

#include "signal/rhythmnormalizer.h"
#include "signal/signaltypes.h"

#include <QList>
#include <QString>

// One mental-state index of the engine (index 0 meditation, index 1 concentration): its
// normaliser, the montage channels that feed it and the samples kept in data-grab mode.
// Plain value record; copies carry the normaliser with all its histories.
class MetaIndex
{
public:
    RhythmNormalizer normalizer {0, 100, 0, 100, 1000, 0, 100, 10, 1000, 16, true};
    QList<int> channels; // montage channel indexes; empty switches the index off
    QList<RhythmNormSample> history; // kept in data-grab mode
    qint64 noDataSince = -1; // ms since the epoch since which no channel contributed; -1 = data
    qint64 noDataTimeoutMs = 1000; // the result drops to 0 after this long without data
    QString name;
};
