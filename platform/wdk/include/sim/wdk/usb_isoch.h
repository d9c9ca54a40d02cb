// sim/wdk/usb_isoch.h - control API of isochronous transfers on the device's frame clock: what
// reached each OUT endpoint, the source that feeds each IN endpoint, injected packet failures and
// the bandwidth the selected alternate settings reserve.
//
// Model: a transfer's packets occupy consecutive bus intervals of its endpoint (full speed: one
// 1 ms frame each; high speed: one every 2^(bInterval-1) microframes). Packets reach the device
// (and IN packets are filled) when the transfer completes, on the layer's DPC at DISPATCH_LEVEL,
// once the clock has passed the frame of its last packet. Cancel, ABORT_PIPE, selecting another
// alternate setting and unplugging end transfers on the DPC too; the packets of frames already
// gone count as sent. Thread-safe.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::wdk::usb {

// One packet that reached an endpoint: its frame number (32-bit, as the bus counts), the
// microframe inside it (0 at full speed), its bytes at `offset` of the record's bytes.
struct IsochPacket {
    ULONG frame = 0;
    uint8_t microframe = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct IsochRecord {
    std::vector<uint8_t> bytes;        // OUT: every byte that reached the endpoint, in order
    std::vector<IsochPacket> packets;  // packets that reached it (IN: that the device filled)
    uint64_t transfers = 0;            // transfers completed or ended on the endpoint
    uint64_t failedPackets = 0;        // packets that did not get through (late, failed, ended)
    // Each transfer the endpoint accepted, in order, by its place in the order of every transfer
    // accepted on the bus (from 1): which endpoint a driver started first.
    std::vector<uint64_t> submits;
};

// What the device sends in one IN packet: the frame, the microframe and the room the transfer
// gave the packet. The source returns the bytes (at most `room` are used; an empty answer is a
// zero-length packet). It runs at DISPATCH_LEVEL on the layer's DPC, without the layer's lock.
struct IsochSlot {
    ULONG frame = 0;
    uint8_t microframe = 0;
    uint32_t room = 0;
};
using IsochSource = std::function<std::vector<uint8_t>(const IsochSlot&)>;

// The endpoint's record since the device was plugged (or since ClearIsochRecord).
IsochRecord Isoch(PDEVICE_OBJECT pdo, uint8_t endpointAddress);
void ClearIsochRecord(PDEVICE_OBJECT pdo, uint8_t endpointAddress);

// IN endpoint: the source of its packets (none: every packet is zero-length).
void SetIsochSource(PDEVICE_OBJECT pdo, uint8_t endpointAddress, IsochSource source);

// After `after` more packets of the endpoint, the next `count` packets fail with `usbdStatus`
// (for example USBD_STATUS_XACT_ERROR): they do not reach the device and their descriptors
// report the status.
void FailIsochPackets(PDEVICE_OBJECT pdo, uint8_t endpointAddress, LONG usbdStatus,
                      uint32_t count = 1, uint32_t after = 0);

// Isochronous transfers queued on the device now.
size_t PendingIsochTransfers(PDEVICE_OBJECT pdo);
// Bytes per 1 ms frame that the isochronous endpoints of the selected alternate settings reserve
// (0 once every streaming interface is back at a setting without isochronous endpoints).
uint32_t IsochBandwidth(PDEVICE_OBJECT pdo);

}  // namespace sim::wdk::usb
