// sim/wdk/hooks.h - control API: code run when the driver reaches a named routine, to force the
// interleavings that races need.
//
// Thread-safe. Hooked routines: "KeCancelTimer" and "KeSetTimerEx" (at entry),
// "KeDelayExecutionThread" (once its deadline is taken, before it waits), "KeReleaseSpinLock"
// (after the release, back at the old IRQL), "PoRequestPowerIrp" and "PcRegisterSubdevice" (at
// entry), "IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION" (when the request reaches the PDO, before
// the hub looks at it), "IdleCallback" (on the hub's thread, just before the driver's callback). A
// hook runs on the thread that called the routine; one hook per routine; hooks reset with the
// world.
#pragma once

#include <functional>
#include <string>

namespace sim::wdk {

void SetCallHook(const std::string& routine, std::function<void()> hook);
void ClearCallHook(const std::string& routine);

}  // namespace sim::wdk
