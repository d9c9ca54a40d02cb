// sim/leaks.h: live-object counters and the leak report.
//
// Every counter is counted against a baseline taken by reset(), so a leak in one test does not
// spill into the next. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_LEAKS_H_
#define PLATFORM_WIN32_INCLUDE_SIM_LEAKS_H_

#include <functional>
#include <string>

namespace sim::win32 {

// Live counts, not relative to the baseline.
long live_com_objects();         // objects built on ComObject (sim/com_object.h)
long outstanding_com_entries();  // successful CoInitializeEx not yet balanced, over all threads
long live_task_allocations();    // CoTaskMemAlloc blocks not freed
long live_bstrs();               // SysAllocString* results not freed
long live_handles();             // kernel32 handles not closed
long live_local_allocations();   // LocalAlloc blocks (FormatMessageW buffers) not freed

// One line per counter that differs from its baseline ("live COM objects: 2 (baseline 0)"), or an
// empty text when nothing leaked and every COM entry was balanced.
std::string leak_report();

// A facet with its own resources (registry keys, HID handles ...) adds a counter; it is read by
// leak_report() and its baseline is taken by reset(). Register at static initialisation:
//   static const sim::win32::LeakCounter keys{"open registry keys", [] { return open_keys(); }};
struct LeakCounter {
    LeakCounter(std::string name, std::function<long()> live);
};

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_LEAKS_H_
