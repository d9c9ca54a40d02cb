// debug.cpp - DbgPrint capture and bug checks.
#include "internal.h"

#include <sim/wdk/debug.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sim::wdk {
namespace {

// Collects debug prints in one string and ends the process on a bug check after calling a
// replaceable handler. DbgPrint and DbgPrintEx format their text and pass it to Append, which
// stores it and may echo it to stderr. The break point, bug check and assertion entry points all
// lead to BugCheck, whose default handler prints the code, the reason and the tail of the captured
// text.
std::mutex g_debugMutex;
std::string g_debugOutput;  // guarded by g_debugMutex
// Read once at start-up, and only the first character counts: "1" and "10" turn the echo on, "0"
// or an unset variable leaves it off. SetDebugEcho overrides it later.
bool g_debugEcho = [] {
    const char* env = std::getenv("SV_WDK_DBGPRINT");
    return env != nullptr && env[0] == '1';
}();  // guarded by g_debugMutex

void DefaultBugCheckHandler(const BugCheckInfo& info) {
    std::string tail;
    {
        std::lock_guard<std::mutex> lock(g_debugMutex);
        // Keeps the last 2000 characters; with 5000 captured, the copy starts at offset 3000.
        tail = g_debugOutput.size() > 2000 ? g_debugOutput.substr(g_debugOutput.size() - 2000)
                                           : g_debugOutput;
    }
    std::fprintf(stderr,
                 "*** BUGCHECK 0x%08X (0x%016llX, 0x%016llX, 0x%016llX, 0x%016llX) %s\n"
                 "--- last debugger output:\n%s\n",
                 info.code, (unsigned long long)info.parameters[0],
                 (unsigned long long)info.parameters[1], (unsigned long long)info.parameters[2],
                 (unsigned long long)info.parameters[3], info.reason.c_str(), tail.c_str());
    std::fflush(stderr);
}

// Atomic, so a bug check can load the handler without taking a lock that the failing thread may
// hold.
std::atomic<BugCheckHandler> g_bugCheckHandler{DefaultBugCheckHandler};

void Append(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_debugMutex);
    g_debugOutput += text;
    if (g_debugEcho) {
        // Written under the lock, so stderr shows the texts in the order in which they were
        // captured.
        std::fputs(text.c_str(), stderr);
    }
}

}  // namespace

// Returns the handler that was active, so a caller can put it back later; null selects the default
// one.
BugCheckHandler SetBugCheckHandler(BugCheckHandler handler) {
    return g_bugCheckHandler.exchange(handler != nullptr ? handler : DefaultBugCheckHandler);
}

std::string DebugOutput() {
    std::lock_guard<std::mutex> lock(g_debugMutex);
    return g_debugOutput;
}

void ClearDebugOutput() {
    std::lock_guard<std::mutex> lock(g_debugMutex);
    g_debugOutput.clear();
}

void SetDebugEcho(bool on) {
    std::lock_guard<std::mutex> lock(g_debugMutex);
    g_debugEcho = on;
}

namespace internal {

// Clears the text only; the echo setting and the installed handler stay as they are.
void ResetDebug() {
    ClearDebugOutput();
}

void BugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
              const std::string& reason) {
    BugCheckInfo info;
    info.code = code;
    info.parameters[0] = p1;
    info.parameters[1] = p2;
    info.parameters[2] = p3;
    info.parameters[3] = p4;
    info.reason = reason;
    g_bugCheckHandler.load()(info);
    // Reached when the handler returns. A handler that wants the process to go on has to leave
    // another way, such as by throwing.
    std::abort();
}

}  // namespace internal
}  // namespace sim::wdk

using sim::wdk::internal::BugCheck;

extern "C" ULONG DbgPrint(PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    std::string text = sim::wdk::internal::FormatNarrow(Format, args);
    va_end(args);
    sim::wdk::Append(text);
    return STATUS_SUCCESS;
}

// ComponentId and Level filter nothing: the text is captured whatever they are.
extern "C" ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    std::string text = sim::wdk::internal::FormatNarrow(Format, args);
    va_end(args);
    sim::wdk::Append(text);
    return STATUS_SUCCESS;
}

extern "C" VOID DbgBreakPoint(VOID) {
    BugCheck(KMODE_EXCEPTION_NOT_HANDLED, 0x80000003, 0, 0, 0, "DbgBreakPoint without a debugger");
}

extern "C" VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3,
                             ULONG_PTR P4) {
    BugCheck(BugCheckCode, P1, P2, P3, P4, "KeBugCheckEx called by the driver");
}

extern "C" VOID KeBugCheck(ULONG BugCheckCode) {
    BugCheck(BugCheckCode, 0, 0, 0, 0, "KeBugCheck called by the driver");
}

// Uses the same code and first parameter as DbgBreakPoint; the reason text, such as "assertion
// failed: n > 0 at a.cpp:12", tells the two apart.
extern "C" VOID SimWdkAssertionFailed(PCSTR Expression, PCSTR File, ULONG Line) {
    BugCheck(KMODE_EXCEPTION_NOT_HANDLED, 0x80000003, 0, 0, 0,
             std::string("assertion failed: ") + Expression + " at " + File + ":" +
                 std::to_string(Line));
}
