#pragma once

// The process's peak resident size (Linux), for tests that bound the memory an operation takes:
// reset it, run the operation, read it again. Sanitizer builds count their own shadow memory and
// quarantine too, so bounds should leave room for a few MB of that.

#include <QtGlobal>

#include <fstream>
#include <string>
#include <unistd.h>

namespace PeakMemory {

// False where the system cannot reset the peak (then skip the test).
inline bool reset()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear);
}

// The peak resident size since the last reset in kB; -1 where the system does not report it.
inline qint64 kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return -1;
}

// The resident size now in bytes (/proc/self/statm); -1 where the system does not report it.
inline qint64 residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long long pages = -1;
    if (!(statm >> pages >> pages))
        return -1;
    return pages * sysconf(_SC_PAGESIZE);
}

} // namespace PeakMemory
