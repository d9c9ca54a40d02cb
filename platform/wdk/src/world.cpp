// world.cpp - resetting the whole simulated kernel between tests.
#include "internal.h"

#include <sim/wdk/world.h>

namespace sim::wdk {

void ResetWorld() {
    internal::ResetDebug();
    internal::ResetPool();
    internal::ResetSysinfo();
    internal::ResetIrqlOfThisThread();
}

}  // namespace sim::wdk
