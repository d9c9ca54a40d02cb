// usb_device_clock.cpp - the device's own sample clock behind its isochronous endpoints: the FIFO
// an asynchronous OUT endpoint drains, the feedback values the device measures, capture packets at
// the clock, and the IN packets and URB statuses tests script.
#include "internal.h"

#include <sim/wdk/clock.h>
#include <sim/wdk/usb_device_clock.h>
#include <usbdi.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace sim::wdk::usb {
namespace {

using U128 = unsigned __int128;
using I128 = __int128;

// Dividing Now100ns() by kMicroframeUs * 10 (1250 units of 100 ns) gives the microframe index that
// all times here are counted in.
constexpr int64_t kMicroframeUs = 125;
constexpr U128 kPpmScale = 1000000;
constexpr U128 kUsPerSecond = 1000000;

// Levels and totals count audio frames, not bytes. startMicroframe and drainedSinceStart belong
// together: the drain is worked out from the start each time, so whoever moves one must reset the
// other.
struct Fifo {
    FifoSettings settings;
    FifoState state;
    int64_t startMicroframe = 0;     // when the device began playing
    int64_t lastMicroframe = 0;      // the drain has been computed up to here
    uint64_t drainedSinceStart = 0;  // frames the clock consumed since it began playing
    int64_t ignoreBefore = 0;        // packets of frames before a stop were emptied with it
    // Set once the clock has asked for more than the FIFO held, so that a dry spell counts as one
    // underrun however many drains fall in it.
    bool starved = false;
};

struct Capture {
    CaptureSettings settings;
    CaptureState state;
    bool started = false;
    int64_t startMicroframe = 0;
    // Position in the endless sample stream. It also advances over frames that did not fit a
    // packet, so lost audio shows as a gap in the data.
    uint64_t byteIndex = 0;
};

struct Device {
    std::map<uint8_t, DeviceClock> clocks;  // by interface number
    std::map<uint8_t, Fifo> fifos;          // by OUT endpoint address
    std::map<uint8_t, uint8_t> feedbackOf;  // feedback IN endpoint -> its OUT endpoint
    std::map<uint8_t, Capture> captures;    // by IN endpoint address
    std::map<uint8_t, std::deque<ScriptedPacket>> packetScripts;
    std::map<uint8_t, std::deque<LONG>> urbScripts;
    // Rebuilt by NoteStreamingSetting. An endpoint missing here runs on the default clock, and
    // SetDeviceClock does not rebase its FIFO.
    std::map<uint8_t, uint8_t> interfaceOf;  // endpoint -> interface of its selected setting
};

struct State {
    std::mutex mutex;
    std::map<PDEVICE_OBJECT, Device> devices;  // guarded by mutex
};

// Allocated once and never deleted, so the state stays usable while other static objects are being
// destroyed.
State& S() {
    static State* s = new State;
    return *s;
}

// The clock of an endpoint's interface (nominal 48 kHz when the test set none). Caller holds the
// mutex.
DeviceClock ClockOf(const Device& device, uint8_t endpoint) {
    auto iface = device.interfaceOf.find(endpoint);
    if (iface == device.interfaceOf.end()) {
        return DeviceClock{};
    }
    auto it = device.clocks.find(iface->second);
    return it != device.clocks.end() ? it->second : DeviceClock{};
}

bool OnInterface(const Device& device, uint8_t endpoint, uint8_t interfaceNumber) {
    auto it = device.interfaceOf.find(endpoint);
    return it != device.interfaceOf.end() && it->second == interfaceNumber;
}

// The clock's rate in millionths of a sample per second.
U128 RateMicroHz(const DeviceClock& clock) {
    // Nominal rate times (1e6 + ppm): 48000 Hz at +100 ppm gives 48,004,800,000, which is 48004.8
    // Hz. A ppm below -1,000,000 would turn negative and is held at zero.
    int64_t scaled = int64_t(clock.nominalHz) * (1000000 + int64_t(clock.ppm));
    return U128(std::max<int64_t>(scaled, 0));
}

// Frames the clock produces (or consumes) in `microframes` from a start.
uint64_t FramesIn(const DeviceClock& clock, int64_t microframes) {
    if (microframes <= 0) {
        return 0;
    }
    // 128 bits are needed: at 48 kHz the product with the rate passes 64 bits after about 384
    // seconds of streaming.
    U128 us = U128(microframes) * kMicroframeUs;
    // Rounds down, so callers take differences of totals from a fixed start and the fractions are
    // not lost. At 44100 Hz, 8 microframes give 44 frames, but 80 give 441.
    return uint64_t(RateMicroHz(clock) * us / (kPpmScale * kUsPerSecond));
}

// The FIFO level at a time, without moving the drain: what the device sees then.
uint64_t LevelAt(const Device& device, uint8_t endpoint, const Fifo& fifo, int64_t microframe) {
    if (!fifo.state.playing || microframe <= fifo.lastMicroframe) {
        return fifo.state.level;
    }
    DeviceClock clock = ClockOf(device, endpoint);
    // Only the frames due since the last drain. The subtraction relies on the total never falling
    // below drainedSinceStart, which is why a clock change rebases both.
    uint64_t due = FramesIn(clock, microframe - fifo.startMicroframe) - fifo.drainedSinceStart;
    return fifo.state.level > due ? fifo.state.level - due : 0;
}

// Drains the FIFO up to a time. Caller holds the mutex.
void DrainTo(const Device& device, uint8_t endpoint, Fifo* fifo, int64_t microframe) {
    // The drain only moves forward; a time at or before the last one changes nothing.
    if (!fifo->state.playing || microframe <= fifo->lastMicroframe) {
        return;
    }
    DeviceClock clock = ClockOf(device, endpoint);
    uint64_t total = FramesIn(clock, microframe - fifo->startMicroframe);
    uint64_t due = total - fifo->drainedSinceStart;
    // Records what the clock asked for, not what was there to play, so frames missed while dry are
    // not taken from later packets.
    fifo->drainedSinceStart = total;
    fifo->lastMicroframe = microframe;
    // With 10 frames held and 48 due, 10 are played, the level drops to 0 and one underrun is
    // counted.
    uint64_t played = std::min(due, fifo->state.level);
    fifo->state.level -= played;
    fifo->state.playedFrames += played;
    if (played < due && !fifo->starved) {
        fifo->starved = true;
        fifo->state.underruns += 1;
    }
}

// The feedback value the device reports for its OUT endpoint's FIFO at a time: (rate + half
// depth - level) samples per second, per frame (10.14) or per microframe (16.16).
uint32_t FeedbackValue(const Device& device, uint8_t endpoint, const Fifo& fifo, int64_t microframe,
                       bool highSpeed) {
    DeviceClock clock = ClockOf(device, endpoint);
    // Signed, since a FIFO more than half full must ask for less. With depth 480 and level 200 the
    // correction is +40, so a 48000 Hz clock asks for 48040 samples per second.
    I128 correction =
        (I128(fifo.settings.depthFrames / 2) - I128(LevelAt(device, endpoint, fifo, microframe))) *
        I128(kPpmScale);
    I128 microHz = I128(RateMicroHz(clock)) + correction;
    if (microHz < 0) {
        microHz = 0;
    }
    // value = microHz / 1e6 / packetsPerSecond x 2^fractionBits, rounded to nearest.
    const I128 packetsPerSecond = highSpeed ? 8000 : 1000;
    const int fractionBits = highSpeed ? 16 : 14;
    I128 denominator = I128(kPpmScale) * packetsPerSecond;
    // Adding half the denominator gives the rounding. An uncorrected 48000 Hz comes out as 48 x
    // 2^14 = 0xC0000 at full speed and 6 x 2^16 = 0x60000 at high speed.
    I128 value = ((microHz << fractionBits) + denominator / 2) / denominator;
    // The largest values that fit the 3 or 4 bytes LittleEndian writes for the two speeds.
    const I128 limit = highSpeed ? I128(0xFFFFFFFFu) : I128(0xFFFFFF);
    return uint32_t(std::min(value, limit));
}

// Least significant byte first: 0xC0000 in 3 bytes becomes 00 00 0C. At most 4 bytes may be asked
// for, or the shift would reach the width of the value.
std::vector<uint8_t> LittleEndian(uint32_t value, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = uint8_t(value >> (8 * i));
    }
    return out;
}

// A capture packet serving [time, time + period). Caller holds the mutex.
std::vector<uint8_t> CapturePacket(const Device& device, Capture* capture,
                                   const internal::IsochPacketTime& time, uint32_t room) {
    // The stream's time origin is its first packet, both at the beginning and after a stop.
    if (!capture->started) {
        capture->started = true;
        capture->startMicroframe = time.microframe;
    }
    DeviceClock clock = ClockOf(device, time.endpoint);
    int64_t begin = time.microframe - capture->startMicroframe;
    // The difference of two running totals spreads the fraction over packets: at 44100 Hz, 1 ms
    // packets carry 44 frames and each tenth carries 45.
    uint64_t frames = FramesIn(clock, begin + time.period) - FramesIn(clock, begin);
    // A frame size of zero counts as one byte, which keeps the division below defined.
    uint32_t frameBytes = std::max<uint32_t>(capture->settings.bytesPerFrame, 1);
    uint64_t fits = std::min<uint64_t>(frames, room / frameBytes);
    std::vector<uint8_t> out(size_t(fits) * frameBytes);
    for (size_t i = 0; i < out.size(); ++i) {
        uint64_t index = capture->byteIndex + i;
        // Without a byteAt callback the data is the low byte of the stream position, a ramp that
        // repeats after 256 bytes.
        out[i] = capture->settings.byteAt ? capture->settings.byteAt(index) : uint8_t(index);
    }
    // Advances by the frames the clock produced rather than those that fit.
    capture->byteIndex += frames * frameBytes;
    capture->state.sentFrames += fits;
    capture->state.lostFrames += frames - fits;
    return out;
}

// Stops and empties the FIFOs and capture streams of the endpoints `match` selects: packets of
// frames before now were emptied with them. Caller holds the mutex.
template <class Match>
void StopStreams(Device& device, Match match) {
    // Start of the next whole 1 ms frame, in microframes: 17 gives 24, and so does 16, because the
    // current frame always counts as emptied.
    int64_t nextFrame = (sim::wdk::Now100ns() / (kMicroframeUs * 10) / 8 + 1) * 8;
    for (auto& entry : device.fifos) {
        if (match(entry.first)) {
            Fifo& fifo = entry.second;
            fifo.state.level = 0;
            fifo.state.playing = false;
            fifo.starved = false;
            fifo.ignoreBefore = nextFrame;
        }
    }
    for (auto& entry : device.captures) {
        if (match(entry.first)) {
            // Only the time origin is dropped. byteIndex and the sent and lost totals run on into
            // the next start.
            entry.second.started = false;
        }
    }
}

// Creates the device's entry on first use. f runs with the mutex held, and the mutex is not
// recursive, so neither f nor a byteAt callback it reaches may call a function that locks it.
template <class F>
auto WithDevice(PDEVICE_OBJECT pdo, F f) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return f(S().devices[pdo]);
}

}  // namespace

void SetDeviceClock(PDEVICE_OBJECT pdo, uint8_t interfaceNumber, DeviceClock clock) {
    WithDevice(pdo, [&](Device& d) {
        // A running FIFO keeps its drained count consistent across the change.
        for (auto& entry : d.fifos) {
            Fifo& fifo = entry.second;
            if (OnInterface(d, entry.first, interfaceNumber) && fifo.state.playing) {
                // Time already elapsed must be drained at the old rate, before the new clock is
                // stored. After one second, going from 48000 to 44100 Hz would otherwise give a
                // total of 44100 against 48000 already drained, and the unsigned difference would
                // wrap.
                DrainTo(d, entry.first, &fifo, sim::wdk::Now100ns() / (kMicroframeUs * 10));
                fifo.startMicroframe = fifo.lastMicroframe;
                fifo.drainedSinceStart = 0;
            }
        }
        d.clocks[interfaceNumber] = clock;
        return 0;
    });
}

void SetOutFifo(PDEVICE_OBJECT pdo, uint8_t outEndpoint, FifoSettings settings) {
    WithDevice(pdo, [&](Device& d) {
        Fifo& fifo = d.fifos[outEndpoint];
        // Setting a FIFO again starts it afresh: empty, not playing, with its counters reset.
        fifo = Fifo();
        fifo.settings = settings;
        if (settings.feedbackEndpoint != 0) {
            d.feedbackOf[settings.feedbackEndpoint] = outEndpoint;
        }
        return 0;
    });
}

// Returns a copy without draining, so the level is the one left by the last update;
// FeedbackValueNow does allow for the time since then.
FifoState OutFifo(PDEVICE_OBJECT pdo, uint8_t outEndpoint) {
    return WithDevice(pdo, [&](Device& d) { return d.fifos[outEndpoint].state; });
}

void SetCaptureEndpoint(PDEVICE_OBJECT pdo, uint8_t inEndpoint, CaptureSettings settings) {
    WithDevice(pdo, [&](Device& d) {
        Capture& capture = d.captures[inEndpoint];
        capture = Capture();
        capture.settings = std::move(settings);
        return 0;
    });
}

CaptureState CaptureOf(PDEVICE_OBJECT pdo, uint8_t inEndpoint) {
    return WithDevice(pdo, [&](Device& d) { return d.captures[inEndpoint].state; });
}

ScriptedPacket PacketBytes(std::vector<uint8_t> bytes) {
    ScriptedPacket p;
    p.kind = ScriptedPacket::Kind::Bytes;
    p.bytes = std::move(bytes);
    return p;
}

ScriptedPacket PacketEmpty() {
    return ScriptedPacket();
}

ScriptedPacket PacketShort(uint32_t length) {
    ScriptedPacket p;
    p.kind = ScriptedPacket::Kind::Short;
    p.length = length;
    return p;
}

ScriptedPacket PacketFailed(LONG usbdStatus) {
    ScriptedPacket p;
    p.kind = ScriptedPacket::Kind::Failed;
    p.status = usbdStatus;
    return p;
}

ScriptedPacket PacketFeedback(uint32_t rawValue, bool highSpeed) {
    return PacketBytes(LittleEndian(rawValue, highSpeed ? 4 : 3));
}

// Appends, so repeated calls queue up behind packets not yet taken.
void ScriptInPackets(PDEVICE_OBJECT pdo, uint8_t inEndpoint, std::vector<ScriptedPacket> packets) {
    WithDevice(pdo, [&](Device& d) {
        auto& script = d.packetScripts[inEndpoint];
        script.insert(script.end(), packets.begin(), packets.end());
        return 0;
    });
}

// Queues one entry per transfer; zero transfers queue nothing.
void ScriptUrbStatus(PDEVICE_OBJECT pdo, uint8_t endpoint, LONG usbdStatus, uint32_t transfers) {
    WithDevice(pdo, [&](Device& d) {
        d.urbScripts[endpoint].insert(d.urbScripts[endpoint].end(), transfers, usbdStatus);
        return 0;
    });
}

uint32_t FeedbackValueNow(PDEVICE_OBJECT pdo, uint8_t outEndpoint, bool highSpeed) {
    return WithDevice(pdo, [&](Device& d) {
        return FeedbackValue(d, outEndpoint, d.fifos[outEndpoint],
                             sim::wdk::Now100ns() / (kMicroframeUs * 10), highSpeed);
    });
}

}  // namespace sim::wdk::usb

namespace sim::wdk::internal {

using usb::StopStreams;

// Each call uses up one scripted packet. With none left, the result keeps its defaults and
// scripted is not set here.
TakenInPacket TakeScriptedInPacket(PDEVICE_OBJECT pdo, uint8_t endpoint) {
    return usb::WithDevice(pdo, [&](usb::Device& d) {
        TakenInPacket taken;
        auto it = d.packetScripts.find(endpoint);
        if (it == d.packetScripts.end() || it->second.empty()) {
            return taken;
        }
        usb::ScriptedPacket p = std::move(it->second.front());
        it->second.pop_front();
        taken.scripted = true;
        switch (p.kind) {
            case usb::ScriptedPacket::Kind::Bytes:
                taken.replaces = true;
                taken.bytes = std::move(p.bytes);
                break;
            case usb::ScriptedPacket::Kind::Empty:
                taken.replaces = true;
                break;
            case usb::ScriptedPacket::Kind::Short:
                // replaces is left alone: a short packet only passes on a length limit and
                // supplies no bytes of its own.
                taken.cutTo = p.length;
                break;
            case usb::ScriptedPacket::Kind::Failed:
                taken.replaces = true;
                taken.status = p.status;
                break;
        }
        return taken;
    });
}

bool DeviceInPacket(const IsochPacketTime& time, uint32_t room, std::vector<uint8_t>* bytes) {
    return usb::WithDevice(time.pdo, [&](usb::Device& d) {
        // Feedback is looked up first, so an endpoint registered for both feedback and capture
        // sends feedback.
        auto feedback = d.feedbackOf.find(time.endpoint);
        if (feedback != d.feedbackOf.end()) {
            const usb::Fifo& fifo = d.fifos[feedback->second];
            // Computed for the packet's own microframe rather than the current time, and without
            // moving the drain.
            uint32_t value =
                usb::FeedbackValue(d, feedback->second, fifo, time.microframe, time.highSpeed);
            *bytes = usb::LittleEndian(value, time.highSpeed ? 4 : 3);
            return true;
        }
        auto capture = d.captures.find(time.endpoint);
        if (capture != d.captures.end()) {
            *bytes = usb::CapturePacket(d, &capture->second, time, room);
            return true;
        }
        return false;
    });
}

void DeviceOutPacket(const IsochPacketTime& time, uint32_t length) {
    usb::WithDevice(time.pdo, [&](usb::Device& d) {
        auto it = d.fifos.find(time.endpoint);
        if (it == d.fifos.end()) {
            return 0;
        }
        usb::Fifo& fifo = it->second;
        // A packet scheduled before the stop took effect must not refill the emptied FIFO.
        if (time.microframe < fifo.ignoreBefore) {
            return 0;
        }
        // Has to come before room is measured; otherwise frames already played would still take up
        // space and cause false overruns.
        usb::DrainTo(d, time.endpoint, &fifo, time.microframe);
        uint32_t frameBytes = std::max<uint32_t>(fifo.settings.bytesPerFrame, 1);
        uint64_t frames = length / frameBytes;
        // Bytes beyond the last whole frame are counted here but never enter the level.
        if (length % frameBytes != 0) {
            fifo.state.partialFrames += 1;
        }
        uint64_t room = fifo.settings.depthFrames > fifo.state.level
                            ? fifo.settings.depthFrames - fifo.state.level
                            : 0;
        if (frames > room) {
            fifo.state.overruns += 1;
        }
        // What does not fit is dropped from the end of the packet, and the packet counts as one
        // overrun however many frames it loses.
        uint64_t kept = std::min(frames, room);
        fifo.state.level += kept;
        fifo.state.receivedFrames += kept;
        if (kept > 0) {
            fifo.starved = false;
        }
        // Playing begins at half depth: with depth 480 and 48-frame packets, on the fifth. The
        // test for a level above zero matters for depths 0 and 1, whose half is 0. A FIFO that
        // runs dry later keeps playing and does not wait for half depth again.
        if (!fifo.state.playing && fifo.state.level >= fifo.settings.depthFrames / 2 &&
            fifo.state.level > 0) {
            fifo.state.playing = true;
            fifo.startMicroframe = time.microframe;
            fifo.lastMicroframe = time.microframe;
            fifo.drainedSinceStart = 0;
        }
        return 0;
    });
}

LONG TakeScriptedUrbStatus(PDEVICE_OBJECT pdo, uint8_t endpoint) {
    return usb::WithDevice(pdo, [&](usb::Device& d) {
        auto it = d.urbScripts.find(endpoint);
        if (it == d.urbScripts.end() || it->second.empty()) {
            // An endpoint with no script, or one used up, reports success.
            return LONG(USBD_STATUS_SUCCESS);
        }
        LONG status = it->second.front();
        it->second.pop_front();
        return status;
    });
}

void NoteStreamingSetting(PDEVICE_OBJECT pdo, uint8_t interfaceNumber,
                          const std::vector<uint8_t>& endpoints) {
    std::lock_guard<std::mutex> lock(usb::S().mutex);
    usb::Device& d = usb::S().devices[pdo];
    // Must run before the mapping changes, since the match reads interfaceOf to find the endpoints
    // of the old setting.
    StopStreams(d,
                [&](uint8_t endpoint) { return usb::OnInterface(d, endpoint, interfaceNumber); });
    // Endpoints the new setting lacks lose their mapping; an empty list leaves the interface with
    // none.
    for (auto it = d.interfaceOf.begin(); it != d.interfaceOf.end();) {
        it = it->second == interfaceNumber ? d.interfaceOf.erase(it) : std::next(it);
    }
    for (uint8_t endpoint : endpoints) {
        d.interfaceOf[endpoint] = interfaceNumber;
    }
}

void StopAllDeviceStreams(PDEVICE_OBJECT pdo, bool forget) {
    std::lock_guard<std::mutex> lock(usb::S().mutex);
    // Uses find rather than WithDevice, so stopping an unknown device does not create an entry for
    // it.
    auto device = usb::S().devices.find(pdo);
    if (device == usb::S().devices.end()) {
        return;
    }
    if (forget) {
        usb::S().devices.erase(device);  // a later PDO at this address is another device
    } else {
        // Clocks, settings, counters and pending scripts survive a plain stop.
        StopStreams(device->second, [](uint8_t) { return true; });
    }
}

void ResetUsbDeviceClock() {
    std::lock_guard<std::mutex> lock(usb::S().mutex);
    usb::S().devices.clear();
}

}  // namespace sim::wdk::internal
