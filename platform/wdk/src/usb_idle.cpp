// usb_idle.cpp - the USB hub's idle notification (IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION).
//
// Model: the hub holds at most one idle request per PDO. When one arrives it arms a timer on the
// layer's clock; the timer's DPC hands the callback to the hub's own thread, which calls it at
// PASSIVE_LEVEL (the driver then asks for a low-power state and waits for it there). The request
// stays pending until a cancel, a D0 request at the PDO (success) or a surprise removal or removal
// of the PDO (cancelled) ends it.
#include <sim/wdk/usb_idle.h>
#include <usbioctl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal.h"
#include "power_internal.h"

namespace sim::wdk::usb {
namespace {

struct Hub;

// One PDO's idle state. Records are retired with the world, never freed while it lives: a timer
// or DPC of the hub may still name one.
struct Port {
    PDEVICE_OBJECT pdo = nullptr;
    uint32_t delayMs = 0;                   // guarded by the hub mutex
    NTSTATUS refusal = STATUS_SUCCESS;      // guarded
    PIRP irp = nullptr;                     // guarded; the pending request
    USB_IDLE_CALLBACK_INFO info = {};       // guarded; of the pending request
    bool callbackDue = false;               // guarded; the timer fired, the callback not run
    NTSTATUS deferredEnd = STATUS_PENDING;  // guarded; an end that came during the callback
    IdleRecord record;                      // guarded
    KTIMER timer;
    KDPC dpc;
};

struct Hub {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<PDEVICE_OBJECT, Port*> ports;       // guarded by mutex
    std::vector<std::unique_ptr<Port>> retired;  // guarded by mutex
    std::deque<Port*> callbacks;                 // guarded by mutex; due on the hub's thread
    bool threadStarted = false;                  // guarded by mutex
};

Hub& H() {
    static Hub* h = new Hub;  // never destroyed: its thread outlives main
    return *h;
}

VOID CallbackDue(PKDPC, PVOID context, PVOID, PVOID);
void* HubThreadMain(void*);

Port* PortLocked(PDEVICE_OBJECT pdo) {
    auto it = H().ports.find(pdo);
    if (it != H().ports.end()) {
        return it->second;
    }
    auto port = std::make_unique<Port>();
    port->pdo = pdo;
    KeInitializeTimer(&port->timer);
    KeInitializeDpc(&port->dpc, CallbackDue, port.get());
    Port* raw = port.get();
    H().retired.push_back(std::move(port));
    H().ports[pdo] = raw;
    return raw;
}

NTSTATUS Finish(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Takes the pending request out of the port when it is still `irp`; the caller completes what it
// got with `status`. While the callback runs, the hub holds the end back until it returns.
PIRP TakeLocked(Port* port, PIRP irp, NTSTATUS status) {
    if (port->irp == nullptr || port->irp != irp) {
        return nullptr;
    }
    if (port->record.inCallback) {
        if (port->deferredEnd == STATUS_PENDING) {
            port->deferredEnd = status;
        }
        return nullptr;
    }
    PIRP taken = port->irp;
    port->irp = nullptr;
    port->callbackDue = false;
    port->record.pending = false;
    H().changed.notify_all();
    return taken;
}

void CompleteTaken(Port* port, PIRP irp, NTSTATUS status) {
    KeCancelTimer(&port->timer);
    {
        std::lock_guard<std::mutex> lock(H().mutex);
        (status == STATUS_SUCCESS ? port->record.woken : port->record.cancelled) += 1;
    }
    Finish(irp, status);
}

VOID CancelIdle(PDEVICE_OBJECT, PIRP irp) {
    Port* port = static_cast<Port*>(irp->Tail.Overlay.DriverContext[0]);
    PIRP taken;
    {
        std::lock_guard<std::mutex> lock(H().mutex);
        taken = TakeLocked(port, irp, STATUS_CANCELLED);
    }
    if (taken != nullptr) {
        CompleteTaken(port, taken, STATUS_CANCELLED);
    }
}

// Ends the pending request of the port (if any) with status; the cancel routine is taken first so
// that a cancel and this never both complete it.
void EndPending(Port* port, NTSTATUS status) {
    PIRP irp;
    {
        std::lock_guard<std::mutex> lock(H().mutex);
        irp = port->irp;
    }
    if (irp == nullptr ||
        __atomic_exchange_n(&irp->CancelRoutine, nullptr, __ATOMIC_SEQ_CST) == nullptr) {
        return;  // none, or the cancel routine runs and completes it
    }
    PIRP taken;
    {
        std::lock_guard<std::mutex> lock(H().mutex);
        taken = TakeLocked(port, irp, status);
    }
    if (taken != nullptr) {
        CompleteTaken(port, taken, status);
    }
}

VOID CallbackDue(PKDPC, PVOID context, PVOID, PVOID) {
    auto* port = static_cast<Port*>(context);
    std::lock_guard<std::mutex> lock(H().mutex);
    if (port->irp == nullptr) {
        return;
    }
    port->callbackDue = true;
    H().callbacks.push_back(port);
    if (!H().threadStarted) {
        H().threadStarted = true;
        internal::StartLayerThread(HubThreadMain, nullptr);
    }
    H().changed.notify_all();
}

void* HubThreadMain(void*) {
    std::unique_lock<std::mutex> lock(H().mutex);
    for (;;) {
        H().changed.wait(lock, [] { return !H().callbacks.empty(); });
        Port* port = H().callbacks.front();
        H().callbacks.pop_front();
        if (port->irp == nullptr || !port->callbackDue) {
            continue;  // ended before its callback came
        }
        port->callbackDue = false;
        USB_IDLE_CALLBACK_INFO info = port->info;
        port->record.inCallback = true;
        lock.unlock();
        internal::RunCallHooks("IdleCallback");
        info.IdleCallback(info.IdleContext);
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
            internal::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                               "the idle callback returned above PASSIVE_LEVEL");
        }
        lock.lock();
        port->record.inCallback = false;
        port->record.callbacks += 1;
        NTSTATUS end = port->deferredEnd;
        port->deferredEnd = STATUS_PENDING;
        PIRP taken = end != STATUS_PENDING ? TakeLocked(port, port->irp, end) : nullptr;
        H().changed.notify_all();
        if (taken != nullptr) {
            lock.unlock();
            CompleteTaken(port, taken, end);
            lock.lock();
        }
    }
    return nullptr;
}

NTSTATUS Submit(Port* port, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* info =
        static_cast<PUSB_IDLE_CALLBACK_INFO>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
    uint32_t delayMs;
    {
        std::lock_guard<std::mutex> lock(H().mutex);
        port->record.submitted += 1;
        if (!NT_SUCCESS(port->refusal)) {
            port->record.refused += 1;
            NTSTATUS refusal = port->refusal;
            return Finish(irp, refusal);
        }
        if (port->irp != nullptr) {
            port->record.busy += 1;
            return Finish(irp, STATUS_DEVICE_BUSY);
        }
        if (info == nullptr || info->IdleCallback == nullptr ||
            stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(USB_IDLE_CALLBACK_INFO)) {
            return Finish(irp, STATUS_INVALID_PARAMETER);
        }
        port->irp = irp;
        port->info = *info;
        port->callbackDue = false;
        port->deferredEnd = STATUS_PENDING;
        port->record.pending = true;
        delayMs = port->delayMs;
    }
    irp->Tail.Overlay.DriverContext[0] = port;
    IoMarkIrpPending(irp);
    __atomic_store_n(&irp->CancelRoutine, &CancelIdle, __ATOMIC_SEQ_CST);
    if (irp->Cancel) {
        IoCancelIrp(irp);  // cancelled before it arrived: ends at once
    } else {
        LARGE_INTEGER due;
        due.QuadPart = -LONGLONG(delayMs) * 10000;
        KeSetTimer(&port->timer, due, &port->dpc);
    }
    std::lock_guard<std::mutex> lock(H().mutex);
    H().changed.notify_all();
    return STATUS_PENDING;
}

template <class Predicate>
bool WaitFor(PDEVICE_OBJECT pdo, int timeoutMs, Predicate predicate) {
    std::unique_lock<std::mutex> lock(H().mutex);
    Port* port = PortLocked(pdo);
    return H().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return predicate(*port); });
}

}  // namespace

void SetIdleCallbackDelayMs(PDEVICE_OBJECT pdo, uint32_t delayMs) {
    std::lock_guard<std::mutex> lock(H().mutex);
    PortLocked(pdo)->delayMs = delayMs;
}

void RefuseIdleNotifications(PDEVICE_OBJECT pdo, NTSTATUS status) {
    std::lock_guard<std::mutex> lock(H().mutex);
    PortLocked(pdo)->refusal = status;
}

IdleRecord Idle(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(H().mutex);
    return PortLocked(pdo)->record;
}

bool WaitForIdleRequest(PDEVICE_OBJECT pdo, int timeoutMs) {
    return WaitFor(pdo, timeoutMs, [](const Port& p) { return p.irp != nullptr; });
}

bool WaitForIdleCallbacks(PDEVICE_OBJECT pdo, int count, int timeoutMs) {
    return WaitFor(pdo, timeoutMs, [count](const Port& p) { return p.record.callbacks >= count; });
}

bool WaitForNoIdleRequest(PDEVICE_OBJECT pdo, int timeoutMs) {
    return WaitFor(pdo, timeoutMs, [](const Port& p) { return p.irp == nullptr; });
}

}  // namespace sim::wdk::usb

namespace sim::wdk::internal {

bool UsbIdleBusFilter(PDEVICE_OBJECT pdo, PIRP irp, NTSTATUS* result) {
    using namespace sim::wdk::usb;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
        stack->Parameters.DeviceIoControl.IoControlCode ==
            IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION) {
        RunCallHooks("IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION");
        Port* port;
        {
            std::lock_guard<std::mutex> lock(H().mutex);
            port = PortLocked(pdo);
        }
        NTSTATUS injected = InjectedStatus("IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION");
        *result = NT_SUCCESS(injected) ? Submit(port, irp) : Finish(irp, injected);
        return true;
    }
    bool wake = stack->MajorFunction == IRP_MJ_POWER && stack->MinorFunction == IRP_MN_SET_POWER &&
                stack->Parameters.Power.Type == DevicePowerState &&
                stack->Parameters.Power.State.DeviceState == PowerDeviceD0;
    bool gone =
        stack->MajorFunction == IRP_MJ_PNP && (stack->MinorFunction == IRP_MN_SURPRISE_REMOVAL ||
                                               stack->MinorFunction == IRP_MN_REMOVE_DEVICE);
    if (wake || gone) {
        Port* port;
        {
            std::lock_guard<std::mutex> lock(H().mutex);
            auto it = H().ports.find(pdo);
            port = it != H().ports.end() ? it->second : nullptr;
        }
        if (port != nullptr) {
            EndPending(port, wake ? STATUS_SUCCESS : STATUS_CANCELLED);
        }
    }
    return false;  // the bus completes the power or PnP request itself
}

void ResetUsbIdle() {
    std::lock_guard<std::mutex> lock(usb::H().mutex);
    usb::H().ports.clear();  // records of the old world stay allocated (timers, DPCs)
    usb::H().callbacks.clear();
}

}  // namespace sim::wdk::internal
