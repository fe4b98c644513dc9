#pragma once

// What the benches with alternated rounds share: a thread's CPU time, the machine's load
// average, and the median of a figure with its range.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace BenchRounds {

// CPU seconds the calling thread has used.
inline double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The 1, 5 and 15 minute load averages, or "unknown".
inline std::string loadAverage()
{
    double one = 0, five = 0, fifteen = 0;
    FILE *file = std::fopen("/proc/loadavg", "r");
    const bool read = file && std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) == 3;
    if (file)
        std::fclose(file);
    if (!read)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

inline void printLoad(const char *when)
{
    std::printf("load average at %s: %s\n", when, loadAverage().c_str());
}

struct Spread
{
    double median, low, high;
};

// values must not be empty.
inline Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

} // namespace BenchRounds
