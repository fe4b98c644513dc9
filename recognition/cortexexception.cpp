/*
 * Holds a recogniser failure message as a QString, returned by getMessage(). what() is inherited
 * unchanged from std::exception.
 */
#include "recognition/cortexexception.h"

CortexException::CortexException(const QString &message)
    : m_message(message)
{ }

CortexException::CortexException(const CortexException &other)
    : std::exception(other)
    , m_message(other.m_message)
{ }

CortexException::~CortexException() = default;

QString CortexException::getMessage() const
{
    return m_message;
}
