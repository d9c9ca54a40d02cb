// sim/wdk/debug.h - control API: captured debugger output and bug checks.
//
// Thread-safe. For tests and tools only; product code never includes a sim/ header.
#pragma once

#include <ntdef.h>

#include <string>

namespace sim::wdk {

struct BugCheckInfo {
    ULONG code = 0;
    ULONG_PTR parameters[4] = {};
    std::string reason;  // what the layer saw, e.g. "KeLowerIrql to 2 from 0"
};

// Called for every bug check. The process ends after it returns: a bug check is never survived.
// The default handler writes "*** BUGCHECK 0x%08X (...) reason" and the last debugger output to
// stderr, so a death test can match the code. Returns the previous handler.
using BugCheckHandler = void (*)(const BugCheckInfo& info);
BugCheckHandler SetBugCheckHandler(BugCheckHandler handler);

// Everything DbgPrint and DbgPrintEx wrote since the last clear (or world reset), in order.
std::string DebugOutput();
void ClearDebugOutput();
// Also copy debugger output to stderr as it is written (off by default; SV_WDK_DBGPRINT=1 in the
// environment switches it on at start).
void SetDebugEcho(bool on);

}  // namespace sim::wdk
