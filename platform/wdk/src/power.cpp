// power.cpp - the power manager: PoRequestPowerIrp and the system timer resolution.
//
// Model: a requested device power IRP is queued to the power manager's own thread, which sends it
// to the top of the PDO's stack (through the function driver, Port Class, down to the bus) and runs
// the requester's completion routine when the IRP completes. Every thread that dispatches an
// IRP_MJ_POWER request is marked for that time: ExSetTimerResolution there bug-checks, because on
// Windows it waits for the power request that the thread itself holds up (a deadlock).
#include <sim/wdk/power.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "internal.h"
#include "power_internal.h"

namespace sim::wdk::power {
namespace {

struct Request {
    PDEVICE_OBJECT pdo;
    UCHAR minor;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
    PIRP irp;
    PDEVICE_OBJECT top;  // referenced until the IRP was sent
    size_t index;        // into the record of requests
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TimerResolutionCall> resolutionCalls;  // guarded by mutex
    int outstandingResolution = 0;                     // guarded by mutex
    int unmatchedWithdrawals = 0;                      // guarded by mutex
    std::vector<PowerRequest> requests;                // guarded by mutex
    std::deque<Request*> queue;                        // guarded by mutex
    size_t inFlight = 0;                               // guarded by mutex; queued or running
    bool threadStarted = false;                        // guarded by mutex
};

State& S() {
    static State* s = new State;  // never destroyed: its thread outlives main
    return *s;
}

thread_local int t_powerDepth = 0;

NTSTATUS OnPowerIrpDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* request = static_cast<Request*>(context);
    IO_STATUS_BLOCK status = irp->IoStatus;
    if (request->completion != nullptr) {
        request->completion(request->pdo, request->minor, request->state, request->context,
                            &status);
    }
    IoFreeIrp(irp);
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().requests[request->index].status = status.Status;
        S().inFlight -= 1;
        S().changed.notify_all();
    }
    delete request;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void Send(Request* request) {
    PDEVICE_OBJECT top = request->top;
    PIRP irp = request->irp;
    // The power manager owns the IRP's first location; the stack gets the one below it.
    IoSetNextIrpStackLocation(irp);
    IoSetCompletionRoutine(irp, OnPowerIrpDone, request, TRUE, TRUE, TRUE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = request->minor;
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = request->state;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PoCallDriver(top, irp);
    ObDereferenceObject(top);
}

void* PowerThreadMain(void*) {
    std::unique_lock<std::mutex> lock(S().mutex);
    for (;;) {
        S().changed.wait(lock, [] { return !S().queue.empty(); });
        Request* request = S().queue.front();
        S().queue.pop_front();
        lock.unlock();
        Send(request);
        lock.lock();
    }
    return nullptr;
}

}  // namespace

std::vector<TimerResolutionCall> TimerResolutionCalls() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().resolutionCalls;
}

int OutstandingTimerResolutionRequests() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().outstandingResolution;
}

int UnmatchedWithdrawals() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().unmatchedWithdrawals;
}

std::vector<PowerRequest> PowerRequests() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().requests;
}

void DrainPowerRequests() {
    std::unique_lock<std::mutex> lock(S().mutex);
    S().changed.wait(lock, [] { return S().inFlight == 0; });
}

}  // namespace sim::wdk::power

namespace sim::wdk::internal {

PowerIrpScope::PowerIrpScope(bool power) : m_power(power) {
    if (m_power) {
        power::t_powerDepth += 1;
    }
}

PowerIrpScope::~PowerIrpScope() {
    if (m_power) {
        power::t_powerDepth -= 1;
    }
}

bool ThreadHandlesPowerIrp() {
    return power::t_powerDepth > 0;
}

void ResetPower() {
    power::DrainPowerRequests();
    std::lock_guard<std::mutex> lock(power::S().mutex);
    power::S().resolutionCalls.clear();
    power::S().requests.clear();
    power::S().outstandingResolution = 0;
    power::S().unmatchedWithdrawals = 0;
}

}  // namespace sim::wdk::internal

using namespace sim::wdk;

extern "C" ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution) {
    if (internal::ThreadHandlesPowerIrp()) {
        internal::BugCheck(DRIVER_POWER_STATE_FAILURE, DesiredTime, SetResolution, 0, 0,
                           "ExSetTimerResolution on a thread that handles IRP_MJ_POWER "
                           "(it deadlocks on Windows)");
    }
    std::lock_guard<std::mutex> lock(power::S().mutex);
    power::S().resolutionCalls.push_back({DesiredTime, SetResolution != FALSE});
    if (SetResolution) {
        power::S().outstandingResolution += 1;
        return DesiredTime < 5000 ? 5000 : DesiredTime;
    }
    if (power::S().outstandingResolution > 0) {
        power::S().outstandingResolution -= 1;
    } else {
        power::S().unmatchedWithdrawals += 1;
    }
    return power::S().outstandingResolution > 0 ? 10000 : 156250;
}

extern "C" NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                      POWER_STATE PowerState,
                                      PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context,
                                      PIRP* Irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        internal::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                           "PoRequestPowerIrp above DISPATCH_LEVEL");
    }
    internal::RunCallHooks("PoRequestPowerIrp");
    if (Irp != nullptr) {
        *Irp = nullptr;
    }
    NTSTATUS injected = internal::InjectedStatus("PoRequestPowerIrp");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER) {
        return STATUS_INVALID_PARAMETER_2;
    }
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
    PIRP irp = IoAllocateIrp(CCHAR(top->StackSize + 1), FALSE);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* request = new power::Request{DeviceObject, MinorFunction, PowerState, CompletionFunction,
                                       Context,      irp,           top,        0};
    if (Irp != nullptr) {
        *Irp = irp;
    }
    std::lock_guard<std::mutex> lock(power::S().mutex);
    request->index = power::S().requests.size();
    power::S().requests.push_back({DeviceObject, MinorFunction, PowerState.DeviceState});
    power::S().queue.push_back(request);
    power::S().inFlight += 1;
    if (!power::S().threadStarted) {
        power::S().threadStarted = true;
        internal::StartLayerThread(power::PowerThreadMain, nullptr);
    }
    power::S().changed.notify_all();
    return STATUS_PENDING;
}
