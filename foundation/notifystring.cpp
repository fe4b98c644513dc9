/*
 * Stores the text before emitting, so a slot that reads getValue during changedValue sees the new
 * text.
 */
#include "foundation/notifystring.h"

NotifyString::NotifyString(const QString &value, QObject *parent)
    : QObject(parent)
    , m_value(value)
{ }

QString NotifyString::getValue() const
{
    return m_value;
}

void NotifyString::setValue(const QString &value)
{
    m_value = value;
    emit changedValue(m_value);
}
