#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// The equipment survey: the processor and the graphics adapters of this machine, each looked up
// in the benchmark tables shipped with the program (":/benchmarks/cpu.txt", ":/benchmarks/gpu.txt",
// a name, a tab and a score per line). The model warns when a score is low.
//
// On Linux the processor is the "model name" of /proc/cpuinfo and the adapters are the display
// devices of /sys/class/drm, named through the PCI ID list when the system has one (otherwise
// none is listed). An empty name scores nothing (-1), rather than matching the first table row.
// An adapter's memory is what its driver reports (amdgpu: VRAM and GTT totals); where the
// driver reports none, the dedicated memory is 0 and the shared memory half of the system's,
// which is what the system lends a graphics adapter by default.
//
// Console statuses: "CPU", "CPUMark", "GPUMark" and per adapter (labels "GPU", "GPU2", ...)
// the label with its description, label + " Shared" and label + " Dedicated" with the memory in
// MiB followed by "Mb".
//
// The survey runs once, on first use of Instance() (any thread before the application object
// exists, then the GUI thread); the results do not change afterwards.
class WindowsSystemInfo : public QObject
{
    Q_OBJECT
public:
    struct GraphicsAdapter
    {
        QString description;
        qint64 dedicatedBytes = 0; // video memory of its own
        qint64 sharedBytes = 0; // system memory it may use
    };

    // What the survey reads; empty fields take the machine's own.
    struct Sources
    {
        QString cpuBrand;
        QList<GraphicsAdapter> adapters; // in enumeration order
        bool useMachine = true;
        QString cpuTablePath = QStringLiteral(":/benchmarks/cpu.txt");
        QString gpuTablePath = QStringLiteral(":/benchmarks/gpu.txt");
    };

    static WindowsSystemInfo *Instance();
    explicit WindowsSystemInfo(const Sources &sources, QObject *parent = nullptr);

    int cpuMark = -1;
    int gpuMark = -1;
    QString cpuName; // set only when the processor scored
    // The adapter that gave gpuMark; when none scored, every adapter's description (CR LF).
    QString gpuName;
    QMap<QString, int> cpuBenchmarks;
    QMap<QString, int> gpuBenchmarks;

    static QMap<QString, int> loadBenchmarkTable(const QString &path);
    // Three passes over the keys in order: equal, key contains name, name contains key (letter
    // case ignored); -1 when none matches or the name is empty.
    static int findBenchmarkScore(const QString &name, const QMap<QString, int> &table);
    static QString normalizeCpuName(const QString &name);
    static QString normalizeGpuName(const QString &name);
    // The machine's processor brand ("model name" of /proc/cpuinfo), empty when unknown.
    static QString cpuBrandString();
    // The machine's display adapters, named from the PCI ID list, with their memory.
    static QList<GraphicsAdapter> graphicsAdapters();

private:
    void survey(const Sources &sources);
};
