// sim/wdk/world.h - control API: the whole simulated kernel.
#pragma once

namespace sim::wdk {

// Restores every facility to its start state: debugger output, injected failures, pool counters
// (blocks still live are no longer counted, freeing them later stays valid), system settings and
// the calling thread's IRQL. Call it between tests (KernelTest does).
void ResetWorld();

}  // namespace sim::wdk
