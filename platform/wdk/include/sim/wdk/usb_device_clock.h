// sim/wdk/usb_device_clock.h - control API of the device's own sample clock: one clock per
// streaming interface, set in ppm off its nominal rate; an asynchronous OUT endpoint drains a FIFO
// at that clock, its feedback IN endpoint reports the rate the device measures (FIFO correction
// included), and capture IN endpoints deliver samples at that clock. Tests also script single IN
// packets (raw feedback values, empty, short, odd-length or failed packets) and URB statuses.
//
// Model (time is the layer's virtual clock, in 125 us microframes):
// - The clock runs at nominalHz x (1 + ppm / 1 000 000) samples per second, exactly (the frames
//   due by a time are floor(rate x elapsed), so no rounding drifts).
// - OUT FIFO: each packet's frames enter at the start of its (micro)frame. The device starts
//   playing once the FIFO holds half its depth and then drains continuously. A packet that finds
//   less room than it carries is an overrun (the excess is lost); a drain that finds the FIFO
//   short is an underrun (one per episode: the next packet that brings data ends it). Selecting
//   an alternate setting of the interface and unplugging stop and empty it (the counts stay).
// - Feedback: the value of a packet at time t is (rate + (depth / 2 - level(t))) samples per
//   second (the device asks to restore its FIFO to half within one second), expressed per 1 ms
//   frame as 10.14 in 3 bytes at full speed, per 125 us microframe as 16.16 in 4 bytes at high
//   speed, rounded to nearest, little-endian. A packet with less room carries the first bytes.
// - Capture: a packet serving the interval [t, t + period) carries the frames the clock produced
//   in it (from the first packet after the interface was selected), whole frames only, cut to the
//   room the transfer gave; the bytes are `byteAt` of the running byte index of the stream (the
//   index of frames that did not fit is skipped, so the loss shows).
// Precedence for one IN packet: a scripted packet, then the endpoint's IsochSource
// (sim/wdk/usb_isoch.h), then feedback or capture, else a zero-length packet.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::wdk::usb {

struct DeviceClock {
    uint32_t nominalHz = 48000;
    int32_t ppm = 0;  // positive: the device runs fast
};

// The clock of a streaming interface (by interface number); replaces an earlier one.
void SetDeviceClock(PDEVICE_OBJECT pdo, uint8_t interfaceNumber, DeviceClock clock);

struct FifoSettings {
    uint32_t depthFrames = 0;      // capacity in audio frames
    uint32_t bytesPerFrame = 0;    // nBlockAlign of the stream
    uint8_t feedbackEndpoint = 0;  // its explicit feedback IN endpoint (0: none)
};

struct FifoState {
    uint64_t level = 0;           // frames in the FIFO after the last packet
    uint64_t receivedFrames = 0;  // frames that entered it
    uint64_t playedFrames = 0;    // frames drained while data was there
    uint64_t underruns = 0;
    uint64_t overruns = 0;
    uint64_t partialFrames = 0;  // packets whose length was not a whole number of frames
    bool playing = false;
};

// Makes an OUT endpoint of the interface asynchronous with a FIFO (and names its feedback IN
// endpoint). The endpoint's interface is the one whose selected setting holds it.
void SetOutFifo(PDEVICE_OBJECT pdo, uint8_t outEndpoint, FifoSettings settings);
// The FIFO as of the last packet that reached it.
FifoState OutFifo(PDEVICE_OBJECT pdo, uint8_t outEndpoint);

struct CaptureSettings {
    uint32_t bytesPerFrame = 0;
    std::function<uint8_t(uint64_t byteIndex)> byteAt;  // none: the low byte of the index
};

// Makes an IN endpoint a capture endpoint that delivers samples at its interface's clock.
void SetCaptureEndpoint(PDEVICE_OBJECT pdo, uint8_t inEndpoint, CaptureSettings settings);
// Frames the capture endpoint produced, and those lost to packets with too little room.
struct CaptureState {
    uint64_t sentFrames = 0;
    uint64_t lostFrames = 0;
};
CaptureState CaptureOf(PDEVICE_OBJECT pdo, uint8_t inEndpoint);

// One scripted IN packet, taken by the endpoint's next packet.
struct ScriptedPacket {
    enum class Kind { Bytes, Empty, Short, Failed };
    Kind kind = Kind::Empty;
    std::vector<uint8_t> bytes;  // Bytes: exactly these (cut to the room)
    uint32_t length = 0;         // Short: what the device would send, cut to this many bytes
    LONG status = 0;             // Failed: the packet's USBD status
};
ScriptedPacket PacketBytes(std::vector<uint8_t> bytes);
ScriptedPacket PacketEmpty();
ScriptedPacket PacketShort(uint32_t length);
ScriptedPacket PacketFailed(LONG usbdStatus);
// A raw feedback value as the device's speed sends it (3 bytes of 10.14 or 4 of 16.16).
ScriptedPacket PacketFeedback(uint32_t rawValue, bool highSpeed);

// Appends packets to the endpoint's script.
void ScriptInPackets(PDEVICE_OBJECT pdo, uint8_t inEndpoint, std::vector<ScriptedPacket> packets);
// The endpoint's next `transfers` transfers complete with this URB status (their packets as
// they were served).
void ScriptUrbStatus(PDEVICE_OBJECT pdo, uint8_t endpoint, LONG usbdStatus, uint32_t transfers = 1);

// What the device would report now (the value in its wire format, before any cut): for tests
// that compare a driver's rate with the device's.
uint32_t FeedbackValueNow(PDEVICE_OBJECT pdo, uint8_t outEndpoint, bool highSpeed);

}  // namespace sim::wdk::usb
