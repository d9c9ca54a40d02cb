// power_internal.h - the pieces that the power manager, the USB idle notification, the call hooks
// and the per-object kernel counts share with the rest of the layer (not part of its API).
#pragma once

#include <wdm.h>

#include <cstddef>

#ifndef DRIVER_POWER_STATE_FAILURE
#define DRIVER_POWER_STATE_FAILURE 0x0000009F
#endif

namespace sim::wdk::internal {

// Marks the calling thread as handling an IRP_MJ_POWER request for the scope's life (IoCallDriver
// opens one around every dispatch of a power IRP).
class PowerIrpScope {
  public:
    explicit PowerIrpScope(bool power);
    ~PowerIrpScope();
    PowerIrpScope(const PowerIrpScope&) = delete;
    PowerIrpScope& operator=(const PowerIrpScope&) = delete;

  private:
    bool m_power;
};
bool ThreadHandlesPowerIrp();

// Runs the hooks a test set for the routine (sim/wdk/hooks.h); called where the routine names it.
void RunCallHooks(const char* routine);

// The USB hub's part of a request that reaches a PDO: serves the idle notification and watches
// D0, surprise-removal and removal requests. True when it completed the IRP (result in *result).
bool UsbIdleBusFilter(PDEVICE_OBJECT pdo, PIRP irp, NTSTATUS* result);

// Bug-checks when an armed timer, a queued DPC or the running DPC lies inside [block, block+size):
// pool that holds them must not be freed.
void CheckNoTimerOrDpcWithin(const void* block, size_t size);

// Starts a detached thread of the layer's own (bug check when none can be had).
void StartLayerThread(void* (*main)(void*), void* argument);

void ResetPower();
void ResetUsbIdle();
void ResetCallHooks();

}  // namespace sim::wdk::internal
