/*
 * Implements the signal layer's shared static helpers. StandardRhythms builds a fixed table of
 * five bands once and returns copies of it. The other helpers format a file-name time stamp,
 * create folders through FileUtilities and write durations through TextHelper. The band table is
 * the only state.
 */
#include "signal/cortexcommon.h"

#include "foundation/fileutilities.h"
#include "foundation/texthelper.h"

CortexCommon::CortexCommon(QObject *parent)
    : QObject(parent)
{ }

QList<RhythmRef> CortexCommon::StandardRhythms()
{
    // A function-local static is initialised exactly once even under concurrent first calls.
    static const QList<RhythmRef> rhythms {
        RhythmRef(QStringLiteral("alpha"), QStringLiteral("\u03B1"), 8, 14, QStringLiteral("#7C2")),
        RhythmRef(QStringLiteral("beta"), QStringLiteral("\u03B2"), 14, 35, QStringLiteral("#C21")),
        RhythmRef(
            QStringLiteral("gamma"), QStringLiteral("\u03B3"), 35, 50, QStringLiteral("#EB0")),
        RhythmRef(
            QStringLiteral("delta"), QStringLiteral("\u03B4"), 0.5, 4, QStringLiteral("#657")),
        RhythmRef(QStringLiteral("theta"), QStringLiteral("\u03B8"), 4, 8, QStringLiteral("#28D")),
    };
    return rhythms;
}

QString CortexCommon::dateTimeFileString(const QDateTime &time, bool withMilliseconds)
{
    // An invalid QDateTime, such as a default-constructed one, stands for now, so callers can pass
    // {} to stamp the current local time.
    const QDateTime t = time.isValid() ? time : QDateTime::currentDateTime();
    return t.toString(withMilliseconds ? QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz")
                                       : QStringLiteral("yyyy.MM.dd-hh.mm.ss"));
}

bool CortexCommon::CreateDirIfNotExists(const QString &path)
{
    // An empty path would be the current folder to Qt, which always exists: it is refused.
    return !path.isEmpty() && FileUtilities::createIfNotExists(path);
}

QString CortexCommon::timeToText(double seconds, bool withMilliseconds)
{
    // Delegates entirely to TextHelper, so the format rules are decided there.
    return TextHelper::TimeToText(seconds, withMilliseconds);
}
