// Live-resource counters and the leak report.
#include <sim/leaks.h>

#include <mutex>
#include <string>
#include <vector>

#include <sim/com_object.h>

#include "internal/counters.h"

namespace sim::win32 {
namespace {

// A counter and the level it had when the baseline was last taken; a leak is any difference
// between the two.
struct NamedCounter {
    std::string name;
    std::function<long()> live;
    long baseline = 0;
};

struct Registry {
    std::mutex mutex;
    std::vector<NamedCounter> counters;  // guarded by mutex
};

// Allocated once and not deleted, so it can still be used while other static objects are being
// destroyed. The lambdas hold a reference to the counters, which live as long for the same reason.
Registry& registry() {
    static Registry* instance = [] {
        auto* r = new Registry;
        auto& c = internal::counters();
        r->counters.push_back({"live COM objects", [&c] { return c.com_objects.load(); }});
        r->counters.push_back({"unbalanced COM entries", [&c] { return c.com_entries.load(); }});
        r->counters.push_back({"CoTaskMem blocks", [&c] { return c.task_allocations.load(); }});
        r->counters.push_back({"BSTRs", [&c] { return c.bstrs.load(); }});
        r->counters.push_back({"open handles", [&c] { return c.handles.load(); }});
        r->counters.push_back({"LocalAlloc blocks", [&c] { return c.local_allocations.load(); }});
        return r;
    }();
    return *instance;
}

}  // namespace

namespace internal {

Counters& counters() {
    static Counters* instance = new Counters;
    return *instance;
}

// Makes the present levels the new zero point, so resources already alive are not reported later.
void take_leak_baseline() {
    Registry& r = registry();
    // Copied under the lock: a facet's counter may take its own lock, never this one.
    std::vector<NamedCounter> copy;
    {
        std::lock_guard lock(r.mutex);
        copy = r.counters;
    }
    std::vector<long> values;
    for (auto& counter : copy) {
        values.push_back(counter.live());
    }
    std::lock_guard lock(r.mutex);
    // Counters are only ever appended, so index i still names the same one after the lock was
    // given up. One registered in between has no value here and keeps its baseline of 0.
    for (std::size_t i = 0; i < values.size() && i < r.counters.size(); ++i) {
        r.counters[i].baseline = values[i];
    }
}

}  // namespace internal

// Must be paired with com_object_destroyed() for each object, or the report shows a difference.
void com_object_created() {
    ++internal::counters().com_objects;
}
void com_object_destroyed() {
    --internal::counters().com_objects;
}

long live_com_objects() {
    return internal::counters().com_objects.load();
}
long outstanding_com_entries() {
    return internal::counters().com_entries.load();
}
long live_task_allocations() {
    return internal::counters().task_allocations.load();
}
long live_bstrs() {
    return internal::counters().bstrs.load();
}
long live_handles() {
    return internal::counters().handles.load();
}
long live_local_allocations() {
    return internal::counters().local_allocations.load();
}

// Gives one line for each counter off its baseline, such as "BSTRs: 3 (baseline 1)", and an empty
// string when all match. A level below the baseline is reported too, which points to something
// freed that was alive when the baseline was taken.
std::string leak_report() {
    Registry& r = registry();
    std::vector<NamedCounter> copy;
    {
        // The counters are read from a copy, outside the lock, for the same reason as in
        // take_leak_baseline().
        std::lock_guard lock(r.mutex);
        copy = r.counters;
    }
    std::string report;
    for (auto& counter : copy) {
        long live = counter.live();
        if (live != counter.baseline) {
            report += counter.name + ": " + std::to_string(live) + " (baseline " +
                      std::to_string(counter.baseline) + ")\n";
        }
    }
    return report;
}

// Adds a counter that stays registered, so live must remain callable for the rest of the process.
// Its baseline is 0 until the next take_leak_baseline(), so anything it already counts shows up as
// a leak before then.
LeakCounter::LeakCounter(std::string name, std::function<long()> live) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.counters.push_back({std::move(name), std::move(live), 0});
}

}  // namespace sim::win32
