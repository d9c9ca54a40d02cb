// sim/wdk/usb.h - control API of the USB stack: devices on the layer's bus built from raw
// descriptor bytes (a composite device as one PDO per function), a control-request handler that
// a test scripts, interrupt IN data a test posts, the port, the frame clock, unplugging, and the
// record of what crossed the wire.
//
// Thread-safe. A device belongs to its PDO until DeletePdo or ResetWorld; everything here applies
// to requests sent after the call. The control handler runs on the thread that submitted the URB,
// without the layer's lock held, and may call back into this API.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim::wdk::usb {

// A device as the bus sees it: its descriptors exactly as the device would send them.
struct DeviceModel {
    std::vector<uint8_t> deviceDescriptor;             // 18 bytes
    std::vector<std::vector<uint8_t>> configurations;  // whole blocks, index 0 first
    // String descriptors by (index, language id), bytes as sent (bLength, 3, UTF-16LE text).
    // Index 0 (the language table) is answered from the languages used here unless given.
    std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> strings;
    bool highSpeed = false;
};

// A string descriptor for the text (cut to 126 characters, the most a descriptor holds).
std::vector<uint8_t> StringDescriptor(const std::u16string& text);

// A PDO on the layer's bus (sim/wdk/io.h) whose hardware IDs and instance path follow the
// device descriptor's vendor, product and release, with the device plugged in.
PDEVICE_OBJECT CreateDevicePdo(const DeviceModel& model);

// One function of a composite device: its interface numbers, the first one naming it (MI_xx).
struct Function {
    uint8_t firstInterface = 0;
    std::vector<uint8_t> interfaces;
    bool operator==(const Function&) const = default;
};
// How the Windows generic parent splits a configuration block into functions: interface
// association descriptors first, then each AudioControl interface with the interfaces its class
// 1.0 header collects, then every other interface alone; ordered by first interface.
std::vector<Function> SplitFunctions(const std::vector<uint8_t>& configuration);
// The configuration block a function's device sees: the configuration descriptor (its
// bNumInterfaces and wTotalLength counted anew) and the function's interface associations,
// interfaces and the descriptors that follow them.
std::vector<uint8_t> FunctionConfiguration(const std::vector<uint8_t>& configuration,
                                           const Function& function);
// Whether the generic parent takes the device: class 0 (or the association class EF/02/01) and
// more than one interface in the first configuration.
bool IsComposite(const DeviceModel& model);
// One PDO per function of the first configuration when the device is composite (hardware IDs
// with "&MI_xx", each device seeing only its function's configuration block), else the one PDO
// of CreateDevicePdo. Each PDO is a device of its own for the rest of this API.
std::vector<PDEVICE_OBJECT> CreateFunctionPdos(const DeviceModel& model);
// Puts a device behind an existing PDO (replacing one that was there) and plugs it in.
void Plug(PDEVICE_OBJECT pdo, const DeviceModel& model);
// The device leaves the bus: URBs and pending requests end with STATUS_DEVICE_NOT_CONNECTED
// (USBD_STATUS_DEVICE_GONE) and the port reports no device.
void Unplug(PDEVICE_OBJECT pdo);

// One control transfer as it crossed the wire. Data: the OUT payload, or the IN bytes returned.
struct ControlRequest {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    std::vector<uint8_t> data;
};

// What the device does with a request the handler sees.
struct ControlReply {
    enum class Kind {
        Ack,    // completes with the data (IN: up to wLength bytes are returned)
        Stall,  // USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL
        Pend,   // never completes; only a cancel or an unplug ends it
        Fail,   // completes with `status` and `usbdStatus`
    };
    Kind kind = Kind::Ack;
    std::vector<uint8_t> data;
    // With Ack: complete this many milliseconds later on the layer's clock (0: at once).
    uint32_t delayMs = 0;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    LONG usbdStatus = LONG(0xC0000005);  // USBD_STATUS_DEV_NOT_RESPONDING
};
using ControlHandler = std::function<ControlReply(const ControlRequest&)>;

// Requests the device model does not answer itself (every request but the standard
// GET_DESCRIPTOR, and GET_DESCRIPTOR of a string the model does not hold) go to the handler;
// without one they stall. The handler also sees a standard request first when
// ScriptStandardRequests(pdo, true) was called.
void SetControlHandler(PDEVICE_OBJECT pdo, ControlHandler handler);
void ScriptStandardRequests(PDEVICE_OBJECT pdo, bool scripted);

// Every control transfer since the device was plugged, oldest first; ClearControlLog empties it.
std::vector<ControlRequest> ControlLog(PDEVICE_OBJECT pdo);
void ClearControlLog(PDEVICE_OBJECT pdo);

// Interrupt and bulk IN transfers on a selected pipe pend until the device has data: each post
// is one transfer's worth for the endpoint (its address, bit 7 set), completing the oldest
// pending transfer there or the next one submitted (up to its buffer length; a shorter post is a
// short transfer). URB_FUNCTION_ABORT_PIPE ends the pipe's pending transfers with
// STATUS_CANCELLED (USBD_STATUS_CANCELED). OUT transfers complete at once.
void PostInterruptData(PDEVICE_OBJECT pdo, uint8_t endpointAddress, std::vector<uint8_t> data);
// Posts not yet read by a transfer on the endpoint.
size_t PostedDataWaiting(PDEVICE_OBJECT pdo, uint8_t endpointAddress);

// Requests that are pending in the device now, and a wait (real time, at most timeoutMs) until
// at least `count` are: a test that lets a driver thread block on a pending URB calls this before
// it advances the clock.
size_t PendingRequests(PDEVICE_OBJECT pdo);
bool WaitForPendingRequests(PDEVICE_OBJECT pdo, size_t count, int timeoutMs = 10000);

// The port. Status queries answer USBD_PORT_ENABLED | USBD_PORT_CONNECTED while plugged, 0 once
// unplugged; FailPortStatus makes the next `count` queries fail with `status`.
void FailPortStatus(PDEVICE_OBJECT pdo, NTSTATUS status, int count = 1);
struct PortRecord {
    int statusQueries = 0;
    int resets = 0;
    int cycles = 0;
};
PortRecord Port(PDEVICE_OBJECT pdo);

// The configuration the driver selected (bConfigurationValue, 0: none) and the alternate setting
// of each interface it selected since.
uint8_t SelectedConfiguration(PDEVICE_OBJECT pdo);
std::map<uint8_t, uint8_t> SelectedAlternateSettings(PDEVICE_OBJECT pdo);

// The frame number is the layer's interrupt time in milliseconds plus this offset (32-bit wrap).
void SetFrameOffset(PDEVICE_OBJECT pdo, uint32_t offset);
// References the driver holds on the device's bus interface.
int BusInterfaceReferences(PDEVICE_OBJECT pdo);

}  // namespace sim::wdk::usb
