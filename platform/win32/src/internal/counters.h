// The layer's own live-resource counters, read by leak_report().
#ifndef PLATFORM_WIN32_SRC_INTERNAL_COUNTERS_H_
#define PLATFORM_WIN32_SRC_INTERNAL_COUNTERS_H_

#include <atomic>

namespace sim::win32::internal {

struct Counters {
    std::atomic<long> com_objects{0};
    std::atomic<long> com_entries{0};
    std::atomic<long> task_allocations{0};
    std::atomic<long> bstrs{0};
    std::atomic<long> handles{0};
    std::atomic<long> local_allocations{0};
};

Counters& counters();

// Takes the baseline of every counter (called by reset()).
void take_leak_baseline();

// True when the calling thread has entered COM (any apartment).
bool thread_in_com();

}  // namespace sim::win32::internal

#endif  // PLATFORM_WIN32_SRC_INTERNAL_COUNTERS_H_
