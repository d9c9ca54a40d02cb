// sim/faults.h: failure injection and call logs, shared by every facet of the layer.
//
// Functions are named "Interface::Method" ("IMMDevice::Activate", "IPropertyStore::GetValue") or by
// their plain name ("CoInitializeEx", "PropVariantClear"); the names a rule may name are those of
// kFaultInjectionPoints (sim/fault_points.h), any other aborts the test. A rule counts the calls of
// its function from the moment it is armed: nth = 1 is the next call. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_FAULTS_H_
#define PLATFORM_WIN32_INCLUDE_SIM_FAULTS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <sim/fault_points.h>

namespace sim::win32 {

inline constexpr unsigned kEveryCall = 0;  // `times` value: the rule never runs out

// The nth call from now, and the `times - 1` calls after it, fail with hr.
void fail_call(std::string_view function, HRESULT hr, unsigned nth = 1, unsigned times = 1);
// The nth call from now (and `times - 1` after it) succeeds with S_OK but hands back a null
// interface.
void return_null(std::string_view function, unsigned nth = 1, unsigned times = 1);
void clear_faults();

// The call log is for tests. It is off in a program that never called reset() (so a long-running
// program keeps nothing per call), and reset() turns it on. While on, it keeps the most recent
// kCallLogCapacity records (older ones drop out first); call_count still counts every call logged
// since the last clear_calls(). Turning the log off clears it.
inline constexpr std::size_t kCallLogCapacity = 65536;
void set_call_log(bool on);
bool call_log_on();

struct CallRecord {
    std::string function;
    std::string detail;  // arguments worth checking, as the facet wrote them; may be empty
    DWORD thread_id = 0;
};
std::vector<CallRecord> calls();  // oldest first, at most kCallLogCapacity
std::vector<std::string> call_names();
std::size_t call_count(std::string_view function);
void clear_calls();

// ---- for facet implementations ----

struct Fault {
    HRESULT hr = S_OK;            // the failure, or S_OK with null_interface
    bool null_interface = false;  // succeed but hand back no interface
};
// When a fault fires whose rule carries error information, record_call has already put it into the
// calling thread's error-information slot.

// Logs the call (while the log is on) and returns the fault armed for it, if any.
std::optional<Fault> record_call(std::string_view function, std::string detail = {});

// The usual opening of a simulated method with an interface out pointer:
//   HRESULT hr;
//   if (sim::win32::injected("IMMDevice::OpenPropertyStore", ppProperties, &hr)) return hr;
// Logs the call; when a fault is armed it writes null to *out (when out is not null), sets *hr and
// returns true.
template <class T>
bool injected(std::string_view function, T** out, HRESULT* hr, std::string detail = {}) {
    require_fault_injection_point("injected", function);
    std::optional<Fault> fault = record_call(function, std::move(detail));
    if (!fault) {
        return false;
    }
    if (out != nullptr) {
        *out = nullptr;
    }
    *hr = fault->null_interface ? S_OK : fault->hr;
    return true;
}

// For methods without an interface out pointer: the armed failure, or S_OK when none is armed (a
// null-interface rule on such a function counts as no fault).
HRESULT injected_failure(std::string_view function, std::string detail = {});

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_FAULTS_H_
