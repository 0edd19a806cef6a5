#pragma once
// The standard process figures, named as Prometheus' own clients name them:
// process_cpu_seconds_total, process_open_fds, process_max_fds,
// process_virtual_memory_bytes, process_resident_memory_bytes and
// process_start_time_seconds, read from /proc when the figures are asked for.

#include <prometheus/collectable.h>

class ProcessCollector : public prometheus::Collectable
{
public:
    std::vector<prometheus::MetricFamily> Collect() const override;
};
