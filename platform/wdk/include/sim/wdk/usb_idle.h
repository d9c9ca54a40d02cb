// sim/wdk/usb_idle.h - control API of the USB hub's idle notification
// (IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION), served per PDO as the hub serves it: one request
// per device (a second one while it pends: STATUS_DEVICE_BUSY); the callback runs at PASSIVE_LEVEL
// on the hub's own thread after the scripted delay on the layer's clock; the request pends until it
// is cancelled (STATUS_CANCELLED, at once when cancelled before it arrived), until a D0 request
// reaches the PDO (STATUS_SUCCESS) or until surprise removal or removal (STATUS_CANCELLED).
//
// Thread-safe. State resets with the world.
#pragma once

#include <wdm.h>

#include <cstdint>

namespace sim::wdk::usb {

// Delay between the request's arrival and the callback (default 0: at the next clock step).
void SetIdleCallbackDelayMs(PDEVICE_OBJECT pdo, uint32_t delayMs);
// Every later request completes at once with this status (STATUS_SUCCESS: served again).
void RefuseIdleNotifications(PDEVICE_OBJECT pdo, NTSTATUS status);

struct IdleRecord {
    int submitted = 0;  // requests that reached the PDO
    int busy = 0;       // completed with STATUS_DEVICE_BUSY
    int refused = 0;    // completed with the refusal status
    int callbacks = 0;  // callbacks that returned
    int cancelled = 0;  // completed with STATUS_CANCELLED
    int woken = 0;      // completed with STATUS_SUCCESS by a D0 request
    bool pending = false;
    bool inCallback = false;
};
IdleRecord Idle(PDEVICE_OBJECT pdo);

// Bounded waits (a safety net of timeoutMs real milliseconds, not a timing assumption): until the
// PDO holds a pending request, until `count` callbacks have returned, until none pends.
bool WaitForIdleRequest(PDEVICE_OBJECT pdo, int timeoutMs = 5000);
bool WaitForIdleCallbacks(PDEVICE_OBJECT pdo, int count, int timeoutMs = 5000);
bool WaitForNoIdleRequest(PDEVICE_OBJECT pdo, int timeoutMs = 5000);

}  // namespace sim::wdk::usb
