/*
 * Reads the process's own figures from the system at each Collect and returns them as finished
 * families, keeping nothing between calls. The fields of /proc/self/stat come in clock ticks,
 * bytes and pages, and Collect turns them into seconds and bytes with the units sysconf gives.
 * When the stat file or the descriptor limit cannot be read, the families that depend on it are
 * left out.
 */
#include "metrics/ProcessCollector.h"

#include <prometheus/metric_family.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <sys/resource.h>
#include <unistd.h>

namespace {
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily figure(const char *name, const char *help, MetricType type, double value)
{
    MetricFamily family{name, help, type, {prometheus::ClientMetric{}}};
    // ClientMetric has a slot for each type and the serializer reads the one the family's type
    // names, so the value must go into the matching slot.
    if (type == MetricType::Counter)
        family.metric.front().counter.value = value;
    else
        family.metric.front().gauge.value = value;
    return family;
}

QByteArray readProcFile(const char *path)
{
    QFile file(QString::fromLatin1(path));
    // An unreadable file looks like an empty one to the callers.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of /proc/self/stat after the program's name (which may hold
// spaces), numbered as proc(5) numbers them from field 3 on.
QList<QByteArray> statFields()
{
    const QByteArray stat = readProcFile("/proc/self/stat");
    // The last parenthesis is the one that counts, as the name may hold some itself: "42 (a) b) S
    // 1" is cut after "b)", and skipping ") " leaves "S" as the first entry, field 3.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    return stat.mid(nameEnd + 2).split(' ');
}

// The system's boot time, seconds since the epoch (/proc/stat btime).
double bootTime()
{
    for (const QByteArray &line : readProcFile("/proc/stat").split('\n')) {
        if (line.startsWith("btime "))
            return line.mid(6).trimmed().toDouble();
    }
    return 0;
}
} // namespace

std::vector<MetricFamily> ProcessCollector::Collect() const
{
    std::vector<MetricFamily> families;
    // Field 14 is thus at index 11. An index past the end yields an empty value, which reads as 0.
    const QList<QByteArray> fields = statFields();
    // proc(5): utime 14, stime 15, starttime 22, vsize 23, rss 24.
    const auto field = [&fields](int number) { return fields.value(number - 3).toDouble(); };
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    const double pageSize = double(::sysconf(_SC_PAGESIZE));
    if (!fields.isEmpty()) {
        // With 100 ticks a second, a utime of 250 and an stime of 50 make 3 seconds.
        families.push_back(figure("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                                  MetricType::Counter, (field(14) + field(15)) / ticks));
        // starttime counts ticks from boot, so the boot time is added to reach the epoch.
        families.push_back(figure("process_start_time_seconds",
                                  "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
                                  bootTime() + field(22) / ticks));
        families.push_back(figure("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
                                  field(23)));
        // rss counts pages, unlike vsize, which is in bytes already: 2560 pages of 4096 bytes are
        // 10,485,760 bytes.
        families.push_back(figure("process_resident_memory_bytes", "Resident memory size in bytes.",
                                  MetricType::Gauge, field(24) * pageSize));
    }
    // Descriptors of sockets and pipes are links to no real file, and QDir lists such entries only
    // with the System filter.
    const auto descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    families.push_back(figure("process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
                              double(descriptors.size())));
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        families.push_back(figure("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
                                  double(limit.rlim_cur)));
    return families;
}
