// sim/wdk/power.h - control API of the power manager and of the system timer resolution.
//
// Thread-safe. Records reset with the world.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <vector>

namespace sim::wdk::power {

// One ExSetTimerResolution call.
struct TimerResolutionCall {
    ULONG desiredTime = 0;
    bool set = false;
};
std::vector<TimerResolutionCall> TimerResolutionCalls();
// Requests made (SetResolution TRUE) and not yet withdrawn (FALSE); a withdrawal without a request
// is counted in UnmatchedWithdrawals instead.
int OutstandingTimerResolutionRequests();
int UnmatchedWithdrawals();

// One device power request made through PoRequestPowerIrp.
struct PowerRequest {
    PDEVICE_OBJECT pdo = nullptr;
    UCHAR minorFunction = 0;
    DEVICE_POWER_STATE state = PowerDeviceUnspecified;
    NTSTATUS status = STATUS_PENDING;  // the IRP's final status once it completed
};
std::vector<PowerRequest> PowerRequests();
// Waits until every requested power IRP has completed and its completion routine returned.
void DrainPowerRequests();

}  // namespace sim::wdk::power
