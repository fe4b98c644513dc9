/*
 * Adds debug traces to QTimer: a named timer reports each stop() before stopping, and every
 * destruction is reported.
 */
#include "foundation/wktimer.h"

#include "foundation/foundationlog.h"

WkTimer::WkTimer(QObject *parent)
    : QTimer(parent)
{ }

WkTimer::~WkTimer()
{
    qCDebug(lcFoundation) << "Destroy wktimer";
}

void WkTimer::stop()
{
    if (!objectName().isEmpty())
        qCDebug(lcFoundation).noquote() << objectName() << "stopped";
    QTimer::stop();
}
