#include "recognition/datasource.h"

#include <QMetaType>

DataSource::DataSource(double stackSeconds, int rate, QObject *parent)
    : QThread(parent)
    , m_stackSeconds(stackSeconds)
    , m_rate(rate)
{
    // Queued deliveries of stacks under the names older connection texts use.
    qRegisterMetaType<QList<QList<double>>>("QVector<QVector<double>>");
    qRegisterMetaType<QList<float>>("QVector<float>");
}
