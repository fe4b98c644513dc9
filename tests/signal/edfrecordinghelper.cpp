// A recording process for the crash tests: records an EDF+ and a BDF+ file side by side with
// EDFWriter, one annotation "mark N" per second, and reports every second written on stdout
// ("records N"). It never ends by itself: the test kills it with SIGKILL.
//
//   edfrecordinghelper <base path> <seconds> idle|run
// idle: stops writing after <seconds> and waits; run: goes on writing at 100 times real time.

#include "signal/edfwriter.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString base = QString::fromLocal8Bit(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const bool idle = QByteArray(argv[3]) == "idle";
    constexpr int rate = 250;
    constexpr int channels = 4;
    constexpr int block = 25;
    EDFWriter edf(base + QStringLiteral(".edf"), channels, rate);
    EDFWriter bdf(base + QStringLiteral(".raw.bdf"), channels, rate);
    if (!edf.isFileOpen() || !bdf.isFileOpen())
        return 3;
    float values[channels * block];
    for (long second = 0;; ++second) {
        if (idle && second == seconds) {
            std::printf("ready\n");
            std::fflush(stdout);
            char c = 0;
            while (::read(0, &c, 1) != 0) { }
            return 0;
        }
        for (int b = 0; b < rate / block; ++b) {
            for (int i = 0; i < channels * block; ++i)
                values[i] = float(100.0 * std::sin(0.01 * double(i + b * block)));
            edf.writeData(block, values);
            bdf.writeData(block, values);
            if (!idle)
                ::usleep(400);
        }
        const QString mark = QStringLiteral("mark %1").arg(second);
        edf.addAnnotation(mark, int(second * 1000), 0);
        bdf.addAnnotation(mark, int(second * 1000), 0);
        std::printf("records %ld\n", second + 1);
        std::fflush(stdout);
    }
}
