// sysinfo.cpp - exported routines by name, system information and the system version.
#include "internal.h"

#include <sim/wdk/sysinfo.h>

#include <mutex>
#include <set>
#include <string>

namespace {

// Answers a driver's questions about the system from three settings that can be changed at run
// time: the pool zeroing report, the set of hidden routine names and the system version. One mutex
// guards them all, and ResetSysinfo restores their defaults. Routine lookup asks the hidden set
// first and then a constant table, so hiding a name makes a routine look absent without touching
// the table.
constexpr ULONG kSystemPoolZeroingInformation = 227;
constexpr ULONG kDefaultNtDdiVersion = 0x0A00000C;

std::mutex g_mutex;
bool g_poolZeroing = true;               // guarded by g_mutex
std::set<std::u16string> g_hidden;       // guarded by g_mutex
ULONG g_version = kDefaultNtDdiVersion;  // guarded by g_mutex

}  // namespace

// Exported by the kernel but declared by no public header: drivers resolve it by name.
extern "C" NTSTATUS NtQuerySystemInformation(ULONG SystemInformationClass, PVOID SystemInformation,
                                             ULONG SystemInformationLength, PULONG ReturnLength) {
    if (SystemInformationClass != kSystemPoolZeroingInformation) {
        return STATUS_INVALID_INFO_CLASS;
    }
    // Written before the buffer is checked, so a call with a null buffer fails yet still learns
    // the size it needs.
    if (ReturnLength != nullptr) {
        *ReturnLength = sizeof(BOOLEAN);
    }
    if (SystemInformation == nullptr || SystemInformationLength < sizeof(BOOLEAN)) {
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    *static_cast<BOOLEAN*>(SystemInformation) = sim::wdk::PoolZeroingReported() ? TRUE : FALSE;
    return STATUS_SUCCESS;
}

namespace {

struct Export {
    const char16_t* name;
    PVOID address;
};

// The Nt and Zw names share one function. A name without an entry here resolves to null.
const Export kExports[] = {
    {u"NtQuerySystemInformation", reinterpret_cast<PVOID>(&NtQuerySystemInformation)},
    {u"ZwQuerySystemInformation", reinterpret_cast<PVOID>(&NtQuerySystemInformation)},
    {u"ExAllocatePoolWithTag", reinterpret_cast<PVOID>(&ExAllocatePoolWithTag)},
    {u"ExFreePoolWithTag", reinterpret_cast<PVOID>(&ExFreePoolWithTag)},
    {u"RtlIsNtDdiVersionAvailable", reinterpret_cast<PVOID>(&RtlIsNtDdiVersionAvailable)},
};

}  // namespace

extern "C" PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        sim::wdk::internal::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                                     "MmGetSystemRoutineAddress above PASSIVE_LEVEL");
    }
    if (SystemRoutineName == nullptr || SystemRoutineName->Buffer == nullptr) {
        return nullptr;
    }
    // Length counts bytes and the text need not end in a zero: the 24 letters of
    // NtQuerySystemInformation have a Length of 48.
    std::u16string name(reinterpret_cast<const char16_t*>(SystemRoutineName->Buffer),
                        SystemRoutineName->Length / sizeof(WCHAR));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Only this test needs the mutex; the table searched below never changes.
        if (g_hidden.count(name) != 0) {
            return nullptr;
        }
    }
    for (const Export& entry : kExports) {
        if (name == entry.name) {
            return entry.address;
        }
    }
    return nullptr;
}

extern "C" BOOLEAN RtlIsNtDdiVersionAvailable(ULONG Version) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The set version and those below it count as available; one higher gives FALSE.
    return Version <= g_version ? TRUE : FALSE;
}

namespace sim::wdk {

void SetPoolZeroingReported(bool reported) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_poolZeroing = reported;
}

bool PoolZeroingReported() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_poolZeroing;
}

// Making a name available only lifts an earlier hiding; it cannot add a routine that kExports
// lacks. Repeating a call changes nothing.
void SetSystemRoutineAvailable(std::u16string_view name, bool available) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (available) {
        g_hidden.erase(std::u16string(name));
    } else {
        g_hidden.insert(std::u16string(name));
    }
}

void SetNtDdiVersion(ULONG version) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_version = version;
}

namespace internal {

// A setting added under g_mutex needs its default restored here too, or it carries over past a
// reset.
void ResetSysinfo() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_poolZeroing = true;
    g_hidden.clear();
    g_version = kDefaultNtDdiVersion;
}

}  // namespace internal
}  // namespace sim::wdk
