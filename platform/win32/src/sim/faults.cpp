// Failure injection and the call log.
#include <sim/faults.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include <oleauto.h>
#include <sim/error_info.h>

namespace sim::win32 {
namespace {

struct Rule {
    std::string function;
    unsigned calls_to_skip = 0;  // calls that pass before the rule fires
    unsigned times = 1;          // kEveryCall: never runs out
    Fault fault;
    IErrorInfo* error_info = nullptr;  // one reference held by the rule, or null

    void drop() {
        if (error_info != nullptr) {
            error_info->Release();
            error_info = nullptr;
        }
    }
};

struct FaultState {
    std::mutex mutex;
    std::vector<Rule> rules;  // guarded by mutex
    bool log_on = false;      // guarded by mutex
    // The most recent calls, oldest first, at most kCallLogCapacity.
    std::deque<CallRecord> log;  // guarded by mutex
    // Every call logged since the last clear, by function; bounded by the number of names.
    std::map<std::string, std::size_t, std::less<>> counts;  // guarded by mutex

    // REQUIRES: mutex held.
    void log_call(std::string_view function, std::string detail, DWORD thread) {
        if (!log_on) {
            return;
        }
        if (log.size() == kCallLogCapacity) {
            log.pop_front();
        }
        log.push_back({std::string(function), std::move(detail), thread});
        auto count = counts.find(function);
        if (count == counts.end()) {
            count = counts.emplace(std::string(function), 0).first;
        }
        ++count->second;
    }
};

FaultState& state() {
    static FaultState* instance = new FaultState;
    return *instance;
}

void arm(std::string_view function, unsigned nth, unsigned times, Fault fault,
         IErrorInfo* error_info = nullptr) {
    require_fault_injection_point("arming a rule", function);
    if (error_info != nullptr) {
        error_info->AddRef();
    }
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    s.rules.push_back({std::string(function), nth == 0 ? 0 : nth - 1, times, fault, error_info});
}

}  // namespace

void fail_call(std::string_view function, HRESULT hr, unsigned nth, unsigned times) {
    arm(function, nth, times, Fault{hr, false});
}

void return_null(std::string_view function, unsigned nth, unsigned times) {
    arm(function, nth, times, Fault{S_OK, true});
}

void fail_call_with_error_info(std::string_view function, HRESULT hr, IErrorInfo* info,
                               unsigned nth, unsigned times) {
    arm(function, nth, times, Fault{hr, false}, info);
}

void clear_faults() {
    std::vector<Rule> rules;
    {
        FaultState& s = state();
        std::lock_guard lock(s.mutex);
        rules.swap(s.rules);
    }
    for (auto& rule : rules) {  // released outside the lock: Release may call into the layer
        rule.drop();
    }
}

void set_call_log(bool on) {
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    s.log_on = on;
    if (!on) {
        s.log.clear();
        s.counts.clear();
    }
}

bool call_log_on() {
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    return s.log_on;
}

std::vector<CallRecord> calls() {
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    return {s.log.begin(), s.log.end()};
}

std::vector<std::string> call_names() {
    std::vector<std::string> names;
    for (auto& call : calls()) {
        names.push_back(call.function);
    }
    return names;
}

std::size_t call_count(std::string_view function) {
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    const auto count = s.counts.find(function);
    return count == s.counts.end() ? 0 : count->second;
}

void clear_calls() {
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.counts.clear();
}

std::optional<Fault> record_call(std::string_view function, std::string detail) {
    DWORD thread = GetCurrentThreadId();
    std::optional<Fault> fired;
    IErrorInfo* info = nullptr;  // one reference, for the thread's slot
    Rule spent;                  // a rule that ran out, released outside the lock
    {
        FaultState& s = state();
        std::lock_guard lock(s.mutex);
        s.log_call(function, std::move(detail), thread);
        // Every armed rule for this function sees the call; the first one due fires.
        for (auto it = s.rules.begin(); it != s.rules.end();) {
            if (it->function != function) {
                ++it;
                continue;
            }
            if (it->calls_to_skip > 0) {
                --it->calls_to_skip;
                ++it;
                continue;
            }
            if (fired) {
                ++it;
                continue;
            }
            fired = it->fault;
            if (it->error_info != nullptr) {
                info = it->error_info;
                info->AddRef();
            }
            if (it->times != kEveryCall && --it->times == 0) {
                spent = std::move(*it);
                it = s.rules.erase(it);
            } else {
                ++it;
            }
        }
    }
    spent.drop();
    if (info != nullptr) {
        SetErrorInfo(0, info);
        info->Release();
    }
    return fired;
}

HRESULT injected_failure(std::string_view function, std::string detail) {
    require_fault_injection_point("injected_failure", function);
    std::optional<Fault> fault = record_call(function, std::move(detail));
    return fault && !fault->null_interface ? fault->hr : S_OK;
}

}  // namespace sim::win32
