/*
 * Surveys the processor and the display adapters and scores each against the shipped benchmark
 * tables. The constructor runs survey at once. It loads both tables, takes the processor brand and
 * the adapters from the machine or from the given Sources, normalizes each name, looks it up, and
 * publishes every finding as a console status. The adapters come from sysfs ids, resolved to names
 * through the system's PCI ID list, with memory sizes read beside them. The helpers are static and
 * only read files; the results are plain public fields.
 */
#include "app/equipment/windowssysteminfo.h"

#include "foundation/globalconsole.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTextStream>

namespace {

// "0x10de" -> "10de"
QString readHexId(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Example: "0x10DE" with a trailing newline trims and lowers to "0x10de", then loses the
    // prefix to give "10de". An unreadable file gives an empty id.
    QString text = QString::fromLatin1(file.readAll()).trimmed().toLower();
    if (text.startsWith(QLatin1String("0x")))
        text.remove(0, 2);
    return text;
}

// Vendor and device names of the PCI ID list for the wanted (vendor, device) pairs.
QHash<QString, QString> pciNames(const QSet<QString> &wanted)
{
    QHash<QString, QString> names;
    // Only the first list that opens is read; the second path is tried only when the first cannot
    // be opened.
    for (const char *path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QString vendor;
        QTextStream in(&file);
        QString line;
        while (in.readLineInto(&line)) {
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            if (line.startsWith(QLatin1String("C ")))
                break; // device classes follow the vendors
            if (!line.startsWith(QLatin1Char('\t'))) {
                // A vendor line such as "10de  NVIDIA Corporation" sets the vendor for the device
                // lines below it.
                vendor = line.left(4).toLower();
                continue;
            }
            // Two tabs mark a subsystem line, which names no device of its own.
            if (line.startsWith(QLatin1String("\t\t")))
                continue;
            // A device line is a tab, the four-digit device id, two spaces, then the name. Under
            // vendor 10de, device 1c82 gives the key "10de:1c82", and the name starts at character
            // 7.
            const QString key = vendor + QLatin1Char(':') + line.mid(1, 4).toLower();
            if (wanted.contains(key))
                names.insert(key, line.mid(7).trimmed());
        }
        break;
    }
    return names;
}

// A number of bytes from a sysfs file, 0 when absent.
qint64 readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Non-numeric contents also give 0, since toLongLong fails on them.
    return file.readAll().trimmed().toLongLong();
}

// Half of the physical memory (MemTotal of /proc/meminfo, in KiB), 0 when unknown.
qint64 defaultSharedBytes()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        // Example: "MemTotal:       16384000 kB" gives 16384000 KiB; times 1024, halved, that is
        // 8388608000 bytes.
        if (line.startsWith(QLatin1String("MemTotal:")))
            return line.section(QLatin1Char(':'), 1)
                       .trimmed()
                       .section(QLatin1Char(' '), 0, 0)
                       .toLongLong()
                * 1024 / 2;
    }
    return 0;
}

QString mebibytes(qint64 bytes)
{
    // Whole MiB, rounded down: 3221225472 bytes shifts to 3072 and shows as "3072Mb".
    return QString::number(bytes >> 20) + QStringLiteral("Mb");
}

QString vendorPrefix(const QString &vendor)
{
    // Only these three vendor ids get a prefix. Any other gives an empty one, which the caller
    // never prepends, because every name starts with an empty string.
    if (vendor == QLatin1String("8086"))
        return QStringLiteral("Intel ");
    if (vendor == QLatin1String("10de"))
        return QStringLiteral("NVIDIA ");
    if (vendor == QLatin1String("1002"))
        return QStringLiteral("AMD ");
    return {};
}

} // namespace

WindowsSystemInfo *WindowsSystemInfo::Instance()
{
    // Initialized once even when several threads make the first call; never deleted.
    static WindowsSystemInfo *instance = new WindowsSystemInfo(Sources()); // lives to the end
    return instance;
}

WindowsSystemInfo::WindowsSystemInfo(const Sources &sources, QObject *parent)
    : QObject(parent)
{
    survey(sources);
}

QMap<QString, int> WindowsSystemInfo::loadBenchmarkTable(const QString &path)
{
    QMap<QString, int> table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return table;
    // Lines are split at CR LF only. A line without exactly one tab, such as a trailing empty
    // line, is skipped.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 2)
            continue;
        // Keys are normalized the same way as the processor names looked up. A later row with the
        // same normalized name replaces the earlier one.
        table.insert(normalizeCpuName(fields.at(0)), fields.at(1).toInt());
    }
    return table;
}

int WindowsSystemInfo::findBenchmarkScore(const QString &name, const QMap<QString, int> &table)
{
    const QString wanted = name.toLower();
    if (wanted.isEmpty())
        return -1;
    // Each pass walks the whole table in key order before the next, looser pass starts, so an
    // exact match beats a containment match even when it sorts later.
    for (int pass = 0; pass < 3; ++pass) {
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const QString key = it.key().toLower();
            const bool found = pass == 0 ? key == wanted
                : pass == 1              ? key.contains(wanted)
                                         : wanted.contains(key) && !key.isEmpty();
            if (found)
                return it.value();
        }
    }
    return -1;
}

QString WindowsSystemInfo::normalizeCpuName(const QString &name)
{
    // Example: "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" becomes "Intel Core i7-8700": the clock
    // after '@' goes first, then the marks and " CPU".
    QString text = name.section(QLatin1Char('@'), 0, 0);
    text.remove(QStringLiteral("(R)"))
        .remove(QStringLiteral("(TM)"))
        .remove(QStringLiteral(" CPU"));
    text.remove(QChar(0));
    return text.trimmed();
}

QString WindowsSystemInfo::normalizeGpuName(const QString &name)
{
    QString text = name;
    // Example: "NVIDIA GeForce GTX 1050 Ti" becomes "GeForce GTX 1050 Ti", and "Intel(R) UHD
    // Graphics 630" becomes "Intel UHD 630".
    text.remove(QStringLiteral("(R)"))
        .remove(QStringLiteral("(TM)"))
        .remove(QStringLiteral(" Graphics"))
        .remove(QStringLiteral("NVIDIA"));
    return text.trimmed();
}

QString WindowsSystemInfo::cpuBrandString()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        // The first matching line is taken, and the text after its first colon is the brand.
        if (line.startsWith(QLatin1String("model name")))
            return line.section(QLatin1Char(':'), 1).trimmed();
    }
    return {};
}

QList<WindowsSystemInfo::GraphicsAdapter> WindowsSystemInfo::graphicsAdapters()
{
    const QDir drm(QStringLiteral("/sys/class/drm"));
    struct Found
    {
        QString vendor;
        QString model;
        QString device; // its sysfs folder
    };
    QList<Found> ids;
    QSet<QString> wanted;
    for (const QString &card :
        drm.entryList({QStringLiteral("card*")}, QDir::Dirs | QDir::System)) {
        if (card.contains(QLatin1Char('-')))
            continue; // a connector, not a device
        // Every card's ids are gathered first, so that the PCI list is read only once for all of
        // them.
        const QString device = drm.filePath(card) + QStringLiteral("/device/");
        const QString vendor = readHexId(device + QStringLiteral("vendor"));
        const QString model = readHexId(device + QStringLiteral("device"));
        if (vendor.isEmpty() || model.isEmpty())
            continue;
        ids.append({vendor, model, device});
        wanted.insert(vendor + QLatin1Char(':') + model);
    }
    const QHash<QString, QString> names = pciNames(wanted);
    QList<GraphicsAdapter> adapters;
    // Half of the system memory is read only when some card was found.
    const qint64 sharedByDefault = ids.isEmpty() ? 0 : defaultSharedBytes();
    for (const auto &[vendor, model, device] : std::as_const(ids)) {
        QString name = names.value(vendor + QLatin1Char(':') + model);
        // An adapter that the PCI list cannot name is left out.
        if (name.isEmpty())
            continue;
        // The marketing name in brackets, where the list gives one ("GP107 [GeForce GTX 1050 Ti]").
        const qsizetype open = name.indexOf(QLatin1Char('['));
        const qsizetype close = name.lastIndexOf(QLatin1Char(']'));
        if (open >= 0 && close > open)
            name = name.mid(open + 1, close - open - 1);
        const QString prefix = vendorPrefix(vendor);
        // Example: "GeForce GTX 1050 Ti" from vendor 10de becomes "NVIDIA GeForce GTX 1050 Ti". A
        // name that already starts with the vendor word is kept as it is.
        if (!name.startsWith(prefix.trimmed()))
            name.prepend(prefix);
        GraphicsAdapter adapter;
        adapter.description = name;
        adapter.dedicatedBytes = readBytes(device + QStringLiteral("mem_info_vram_total"));
        const qint64 gtt = readBytes(device + QStringLiteral("mem_info_gtt_total"));
        // A GTT total above zero wins; otherwise the default half of system memory applies.
        adapter.sharedBytes = gtt > 0 ? gtt : sharedByDefault;
        adapters.append(adapter);
    }
    return adapters;
}

void WindowsSystemInfo::survey(const Sources &sources)
{
    cpuBenchmarks = loadBenchmarkTable(sources.cpuTablePath);
    gpuBenchmarks = loadBenchmarkTable(sources.gpuTablePath);

    // When useMachine is false, Sources supply the brand and the adapters, and the machine is not
    // read.
    const QString brand = sources.useMachine ? cpuBrandString() : sources.cpuBrand;
    const QString candidate = normalizeCpuName(brand);
    GlobalConsole::setStatus(QStringLiteral("CPU"), candidate);
    const int cpuScore = findBenchmarkScore(candidate, cpuBenchmarks);
    // A score of 0 counts as no match, just like -1.
    if (cpuScore > 0) {
        GlobalConsole::setStatus(QStringLiteral("CPUMark"), QString::number(cpuScore));
        cpuName = candidate;
        cpuMark = cpuScore;
    }

    const QList<GraphicsAdapter> adapters
        = sources.useMachine ? graphicsAdapters() : sources.adapters;
    QStringList descriptions;
    for (int i = 0; i < adapters.size(); ++i) {
        const GraphicsAdapter &adapter = adapters.at(i);
        // Labels count from 1 after the first: index 0 is "GPU", index 1 is "GPU2".
        const QString label = i == 0 ? QStringLiteral("GPU") : QStringLiteral("GPU%1").arg(i + 1);
        GlobalConsole::setStatus(label, adapter.description);
        GlobalConsole::setStatus(label + QStringLiteral(" Shared"), mebibytes(adapter.sharedBytes));
        GlobalConsole::setStatus(
            label + QStringLiteral(" Dedicated"), mebibytes(adapter.dedicatedBytes));
        descriptions.append(adapter.description);
    }
    // Until an adapter scores, gpuName lists them all; with no adapters it is empty.
    gpuName = descriptions.join(QStringLiteral("\r\n")).trimmed();
    int best = -1;
    for (const QString &adapter : std::as_const(descriptions)) {
        const int score = findBenchmarkScore(normalizeGpuName(adapter), gpuBenchmarks);
        // Only a strictly higher score wins. Of equal scores the earlier adapter is kept, and
        // "GPUMark" ends at the best score.
        if (score > 0 && score > best) {
            gpuName = adapter;
            GlobalConsole::setStatus(QStringLiteral("GPUMark"), QString::number(score));
            best = score;
        }
    }
    gpuMark = best;
}
