// faults.cpp - failures injected into named routines, and their call counts.
#include "internal.h"

#include <sim/wdk/faults.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace sim::wdk {
namespace {

struct Fault {
    NTSTATUS status;
    uint64_t fromCall;  // absolute call number of the first failing call
    int remaining;      // < 0: every call from then on
};

std::mutex g_mutex;
std::map<std::string, uint64_t> g_calls;  // guarded by g_mutex
std::map<std::string, Fault> g_faults;    // guarded by g_mutex

// A test that names a routine outside the table would arm or count nothing: it is stopped.
void RequireFaultInjectionRoutine(const char* caller, const std::string& routine) {
    if (!IsFaultInjectionRoutine(routine)) {
        std::fprintf(stderr,
                     "%s(\"%s\"): no such injection point; the routines are listed in "
                     "kFaultInjectionRoutines (sim/wdk/faults.h)\n",
                     caller, routine.c_str());
        std::abort();
    }
}

}  // namespace

void FailCall(const std::string& routine, NTSTATUS status, uint64_t nth, int count) {
    RequireFaultInjectionRoutine("FailCall", routine);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults[routine] = Fault{status, g_calls[routine] + (nth == 0 ? 1 : nth), count};
}

void ClearCallFailures() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.clear();
}

uint64_t CallCount(const std::string& routine) {
    RequireFaultInjectionRoutine("CallCount", routine);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_calls.find(routine);
    return it == g_calls.end() ? 0 : it->second;
}

namespace internal {

NTSTATUS InjectedStatus(FaultInjectionPoint point) {
    const char* routine = point.Routine();
    std::lock_guard<std::mutex> lock(g_mutex);
    uint64_t call = ++g_calls[routine];
    auto it = g_faults.find(routine);
    if (it == g_faults.end() || call < it->second.fromCall || it->second.remaining == 0) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = it->second.status;
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        g_faults.erase(it);
    }
    return status;
}

void ResetFaults() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.clear();
    g_calls.clear();
}

}  // namespace internal
}  // namespace sim::wdk
