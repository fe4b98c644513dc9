#pragma once

// What the benches of the API server read of their own process while it serves: resident
// memory, open descriptors, CPU time. Any thread.

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace ProcessFigures {

using SteadyClock = std::chrono::steady_clock;

inline double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Resident bytes of the process (/proc/self/statm), 0 when unreadable.
inline qint64 residentBytes()
{
    long pages = 0, resident = 0;
    FILE *file = std::fopen("/proc/self/statm", "r");
    const bool read = file && std::fscanf(file, "%ld %ld", &pages, &resident) == 2;
    if (file)
        std::fclose(file);
    return read ? qint64(resident) * sysconf(_SC_PAGESIZE) : 0;
}

// Open descriptors of the process (entries of /proc/self/fd, without the one reading them).
inline int openDescriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1;
}

// TCP connections of this machine whose local port is port and which its owner has not closed:
// established, half-open or closed by the peer only (/proc/net/tcp states 01, 03, 08), whether
// accepted or still waiting in the listener's queue, where /proc/self/fd does not see them.
inline int unclosedConnections(int port)
{
    FILE *file = std::fopen("/proc/net/tcp", "r");
    if (!file)
        return -1;
    int count = 0;
    char line[256];
    unsigned localPort = 0, state = 0;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, " %*u: %*x:%x %*x:%*x %x", &localPort, &state) == 2
            && int(localPort) == port && (state == 0x01 || state == 0x03 || state == 0x08))
            ++count;
    std::fclose(file);
    return count;
}

// CPU seconds (user and system) of the whole process.
inline double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double worst(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace ProcessFigures
