// irql.cpp - the IRQL of each thread and its checks.
#include "internal.h"

namespace {

// Keeps a separate simulated IRQL for each thread and turns illegal level changes into bug checks.
// Raising returns the previous level, which the caller later passes to the lowering call; both
// compare with the current level before they store the new one. The paged-code check reads the
// same variable.
thread_local KIRQL t_irql = PASSIVE_LEVEL;

std::string LevelText(const char* what, KIRQL to, KIRQL from) {
    return std::string(what) + " to " + std::to_string(to) + " from " + std::to_string(from);
}

}  // namespace

using sim::wdk::internal::BugCheck;

extern "C" KIRQL KeGetCurrentIrql(VOID) {
    return t_irql;
}

extern "C" KIRQL KfRaiseIrql(KIRQL NewIrql) {
    KIRQL old = t_irql;
    // Staying at the current level is legal: at DISPATCH_LEVEL (2) a request for 2 passes, while 1
    // bug checks.
    if (NewIrql < old || NewIrql > HIGH_LEVEL) {
        BugCheck(IRQL_NOT_GREATER_OR_EQUAL, old, NewIrql, 0, 0,
                 LevelText("KeRaiseIrql", NewIrql, old));
    }
    t_irql = NewIrql;
    return old;
}

extern "C" VOID KeLowerIrql(KIRQL NewIrql) {
    KIRQL old = t_irql;
    if (NewIrql > old) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, old, NewIrql, 0, 0,
                 LevelText("KeLowerIrql", NewIrql, old));
    }
    t_irql = NewIrql;
}

extern "C" KIRQL KeRaiseIrqlToDpcLevel(VOID) {
    return KfRaiseIrql(DISPATCH_LEVEL);
}

extern "C" VOID SimWdkCheckPagedCode(PCSTR File, ULONG Line) {
    if (t_irql > APC_LEVEL) {
        BugCheck(DRIVER_IRQL_NOT_LESS_OR_EQUAL, 0, t_irql, 0, 0,
                 "paged code at IRQL " + std::to_string(t_irql) + " at " + File + ":" +
                     std::to_string(Line));
    }
}

namespace sim::wdk::internal {

// Puts the thread back without the checks, whatever level it was left at.
void ResetIrqlOfThisThread() {
    t_irql = PASSIVE_LEVEL;
}

}  // namespace sim::wdk::internal
