#pragma once

#include <QString>

#include <exception>

// The failure of a numeric kernel of the recogniser. The message names the class, the method
// and a four-digit code, as in "DimReduction::ProcessFLD code: 2000". Thrown only on the
// classifier's training path; the training thread is the one place that catches it, so it must
// never be let out of a function that runs on a node thread.
class CortexException : public std::exception
{
public:
    explicit CortexException(const QString &message);
    CortexException(const CortexException &other);
    ~CortexException() override;

    QString getMessage() const;

private:
    QString m_message;
};
