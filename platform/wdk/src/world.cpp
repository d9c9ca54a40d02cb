// world.cpp - resetting the whole simulated kernel between tests.
#include "internal.h"
#include "power_internal.h"
#include "process_internal.h"

#include <sim/wdk/world.h>

namespace sim::wdk {

// Returns the simulated kernel to its starting state by running the resets of its parts one after
// another; KernelTest::SetUp calls it before each test, so a fixture must create its devices after
// the base SetUp, and a new part with lasting state needs its reset added here.
void ResetWorld() {
    internal::ResetCallHooks();
    internal::ResetPower();
    internal::ResetUsbIdle();
    internal::ResetProcesses();
    internal::ResetIo();
    internal::ResetUsb();
    internal::ResetUsbIsoch();
    internal::ResetUsbDeviceClock();
    internal::ResetPortcls();
    internal::ResetPortclsDrm();
    internal::ResetKsClient();
    internal::ResetDispatcher();
    internal::ResetFaults();
    internal::ResetRegistry();
    internal::ResetFiles();
    internal::ResetCallbacks();
    internal::ResetObjects();
    internal::ResetDebug();
    internal::ResetLookaside();
    internal::ResetMdl();
    internal::ResetPool();
    internal::ResetSysinfo();
    internal::ResetIrqlOfThisThread();
}

}  // namespace sim::wdk
