#pragma once

#include "signal/signaltypes.h"

#include <QDateTime>
#include <QObject>

// Holder of shared static operations of the signal layer: the standard EEG bands, the file-name
// time stamp and folder creation. Every operation may be called from any thread.
class CortexCommon : public QObject
{
    Q_OBJECT
public:
    explicit CortexCommon(QObject *parent = nullptr);

    // Highest sampling rate (Hz) the program accepts from any source. Every buffer sized by a
    // rate stays bounded through it; a device or file above it is refused with a clear error.
    static constexpr double MaxSamplingRate = 10000.0;

    // The five standard bands alpha, beta, gamma, delta, theta (in this order). The process-wide
    // list is built once, on the first call, and never changes; callers get a copy.
    static QList<RhythmRef> StandardRhythms();

    // "yyyy.MM.dd-hh.mm.ss" (+ ".zzz") of the time in its own time zone; an invalid time stands
    // for the current local time.
    static QString dateTimeFileString(const QDateTime &time, bool withMilliseconds = false);

    // True when the folder exists afterwards; missing parent folders are created too.
    static bool CreateDirIfNotExists(const QString &path);

    // Duration as "mm:ss" ("hh:mm:ss" from one hour on, ".zzz" appended with milliseconds).
    static QString timeToText(double seconds, bool withMilliseconds = false);
};
