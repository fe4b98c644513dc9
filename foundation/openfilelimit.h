#pragma once

#include <QString>

// The process's limit of open file descriptors (RLIMIT_NOFILE). Every network connection costs
// one; a desktop session's soft limit of 1024 is reached by a thousand idle clients of the API.
// Any thread; the raise belongs at start-up, before threads and sockets exist.
namespace OpenFileLimit {

// The current soft limit; -1 when it cannot be read or is unlimited.
long long softLimit();

// Raises the soft limit to the hard limit. Returns the line to log: what the limits were and
// what was done ("Open-file limit raised from 1024 to 524288", "... is 524288 already", or the
// reason it could not be raised).
QString raiseToHardLimit();

} // namespace OpenFileLimit
