// usb_isoch.cpp - isochronous transfers on the device's frame clock.
//
// Model: time is counted in microframes (125 us) of the layer's interrupt time; a 32-bit bus frame
// number is the 1 ms frame plus the device's frame offset, so it wraps as the bus's does. A
// transfer's packets take consecutive service intervals of its endpoint from its start (ASAP: right
// after the endpoint's last scheduled packet, or the next frame when the endpoint ran dry;
// explicit: the StartFrame given). A packet whose frame has begun before the transfer arrived is
// late and fails. Queued transfers complete on the device's DPC once the clock has passed the frame
// of their last packet; cancel, ABORT_PIPE, an interface switch and unplugging hand transfers to
// the same DPC, so every completion runs at DISPATCH_LEVEL on the layer's DPC thread. Requests the
// stack refuses complete inside IoCallDriver.
#include "internal.h"

#include <sim/wdk/clock.h>
#include <sim/wdk/usb_isoch.h>
#include <usbdi.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <mutex>

namespace sim::wdk::usb {
namespace {

constexpr int64_t kMicroframe100ns = 1250;
constexpr ULONG kFullSpeedMaxPackets = 255;
constexpr ULONG kHighSpeedMaxPackets = 1024;

struct Pipe {
    USBD_PIPE_INFORMATION info;
    UCHAR interfaceNumber;
};

// A scripted run of failing packets.
struct PacketFailure {
    LONG status = USBD_STATUS_SUCCESS;
    uint32_t after = 0;
    uint32_t count = 0;
};

struct Endpoint {
    int64_t nextMicroframe = 0;  // the first service interval no transfer has taken yet
    IsochRecord record;
    IsochSource source;
    PacketFailure failure;
};

struct Transfer {
    PIRP irp = nullptr;
    PURB urb = nullptr;
    uint8_t endpoint = 0;
    bool in = false;
    int64_t firstMicroframe = 0;
    int64_t period = 8;                // microframes between packets
    int64_t due100ns = 0;              // the end of the frame of the last packet
    LONG ended = USBD_STATUS_SUCCESS;  // set when a cancel, abort or unplug ends the transfer
};

struct Device {
    PDEVICE_OBJECT pdo = nullptr;
    bool highSpeed = false;                       // guarded by the state mutex
    uint32_t frameOffset = 0;                     // guarded
    std::map<PVOID, Pipe> pipes;                  // guarded; by pipe handle
    std::map<uint8_t, Endpoint> endpoints;        // guarded; by endpoint address
    std::list<std::unique_ptr<Transfer>> queued;  // guarded; by due time
    std::list<std::unique_ptr<Transfer>> ending;  // guarded; ended, for the DPC to complete
    KTIMER timer;
    KDPC dpc;
};

struct State {
    std::mutex mutex;
    std::map<PDEVICE_OBJECT, Device*> devices;  // guarded by mutex
    // Guarded by mutex. Records of old worlds stay allocated: a DPC may still name one.
    std::vector<std::unique_ptr<Device>> all;
    uint64_t submitted = 0;  // guarded; transfers accepted on the bus
};

State& S() {
    static State* s = new State;
    return *s;
}

VOID DeviceDpc(PKDPC, PVOID context, PVOID, PVOID);
void CancelTransfer(PDEVICE_OBJECT, PIRP irp);

int64_t NowMicroframe() {
    return Now100ns() / kMicroframe100ns;
}

// The record of the device, created on first use. Caller holds the mutex.
Device* DeviceOf(PDEVICE_OBJECT pdo) {
    auto it = S().devices.find(pdo);
    if (it != S().devices.end()) {
        return it->second;
    }
    auto owned = std::make_unique<Device>();
    Device* device = owned.get();
    device->pdo = pdo;
    KeInitializeTimer(&device->timer);
    KeInitializeDpc(&device->dpc, DeviceDpc, device);
    S().all.push_back(std::move(owned));
    S().devices[pdo] = device;
    return device;
}

// Microframes between the endpoint's packets: one frame at full speed, 2^(bInterval-1)
// microframes at high speed.
int64_t PeriodOf(const Device& device, const USBD_PIPE_INFORMATION& pipe) {
    if (!device.highSpeed) {
        return 8;
    }
    int interval = std::clamp<int>(pipe.Interval, 1, 16);
    return int64_t(1) << (interval - 1);
}

ULONG BusFrame(const Device& device, int64_t microframe) {
    return ULONG(uint64_t(microframe / 8) + device.frameOffset);
}

// Bytes one packet may carry: wMaxPacketSize bits 0-10, times the extra transactions of a
// high-bandwidth high-speed endpoint (bits 11-12).
uint32_t PacketLimit(const Device& device, const USBD_PIPE_INFORMATION& pipe) {
    uint32_t size = pipe.MaximumPacketSize & 0x7FF;
    return device.highSpeed ? size * (1 + ((pipe.MaximumPacketSize >> 11) & 3)) : size;
}

NTSTATUS Finish(PIRP irp, PURB urb, USBD_STATUS usbd) {
    urb->UrbHeader.Status = usbd;
    irp->IoStatus.Status = internal::NtStatusOfUsbd(usbd);
    irp->IoStatus.Information = 0;
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Arms the device's timer for its earliest queued transfer, or queues the DPC when something is
// due already. Caller holds the mutex.
void Schedule(Device* device) {
    if (!device->ending.empty()) {
        KeInsertQueueDpc(&device->dpc, nullptr, nullptr);
        return;
    }
    if (device->queued.empty()) {
        KeCancelTimer(&device->timer);
        return;
    }
    int64_t wait = device->queued.front()->due100ns - Now100ns();
    if (wait <= 0) {
        KeCancelTimer(&device->timer);
        KeInsertQueueDpc(&device->dpc, nullptr, nullptr);
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -wait;
    KeSetTimer(&device->timer, due, &device->dpc);
}

// Moves queued transfers that `match` selects to the ending list with `status`. Caller holds the
// mutex.
template <class Match>
size_t EndQueued(Device* device, LONG status, Match match) {
    size_t n = 0;
    for (auto it = device->queued.begin(); it != device->queued.end();) {
        if (match(**it)) {
            (*it)->ended = status;
            device->ending.push_back(std::move(*it));
            it = device->queued.erase(it);
            n += 1;
        } else {
            ++it;
        }
    }
    if (n > 0) {
        Schedule(device);
    }
    return n;
}

// Whether the endpoint's next packet fails by script, and with which status. Caller holds the
// mutex.
LONG ScriptedFailure(Endpoint& endpoint) {
    PacketFailure& f = endpoint.failure;
    if (f.count == 0) {
        return USBD_STATUS_SUCCESS;
    }
    if (f.after > 0) {
        f.after -= 1;
        return USBD_STATUS_SUCCESS;
    }
    f.count -= 1;
    return f.status;
}

struct PacketView {
    uint32_t offset;
    uint32_t room;  // bytes from this packet's offset to the next one's (the last: to the end)
};

// The packets' extents, checked against the buffer; false when the offsets are out of order or
// past the buffer.
bool PacketExtents(const _URB_ISOCH_TRANSFER& t, std::vector<PacketView>* out) {
    out->resize(t.NumberOfPackets);
    for (ULONG k = 0; k < t.NumberOfPackets; ++k) {
        ULONG begin = t.IsoPacket[k].Offset;
        ULONG end = k + 1 < t.NumberOfPackets ? t.IsoPacket[k + 1].Offset : t.TransferBufferLength;
        if (begin > end || end > t.TransferBufferLength) {
            return false;
        }
        (*out)[k] = {begin, end - begin};
    }
    return true;
}

// Completes a transfer whose time has come or that was ended: the packets reach the device (OUT)
// or are filled (IN), in order, and the IRP completes. Runs on the DPC without the lock.
void CompleteTransfer(Device* device, std::unique_ptr<Transfer> transfer) {
    PURB urb = transfer->urb;
    auto& t = urb->UrbIsochronousTransfer;
    std::vector<PacketView> views;
    PacketExtents(t, &views);  // checked at submission; the driver must not change the URB
    auto* buffer = static_cast<uint8_t*>(t.TransferBuffer);
    int64_t now = NowMicroframe();
    int64_t currentFrame = now / 8;
    ULONG failed = 0;
    IsochSource source;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        source = device->endpoints[transfer->endpoint].source;
    }
    for (ULONG k = 0; k < t.NumberOfPackets; ++k) {
        USBD_ISO_PACKET_DESCRIPTOR& packet = t.IsoPacket[k];
        int64_t microframe = transfer->firstMicroframe + int64_t(k) * transfer->period;
        if (transfer->in) {
            packet.Length = 0;
        }
        if (packet.Status == USBD_STATUS_ISO_NA_LATE_USBPORT) {
            failed += 1;  // its frame had begun when the transfer arrived
            continue;
        }
        if (transfer->ended != USBD_STATUS_SUCCESS && microframe / 8 >= currentFrame) {
            packet.Status = transfer->ended;  // not sent before the transfer ended
            failed += 1;
            continue;
        }
        IsochSlot slot;
        slot.frame = ULONG(uint64_t(microframe / 8) + device->frameOffset);
        slot.microframe = uint8_t(microframe % 8);
        slot.room = views[k].room;
        internal::IsochPacketTime time{device->pdo, transfer->endpoint, microframe,
                                       transfer->period, device->highSpeed};
        std::vector<uint8_t> sent;
        LONG scripted = USBD_STATUS_SUCCESS;
        if (transfer->in) {
            internal::TakenInPacket taken =
                internal::TakeScriptedInPacket(device->pdo, transfer->endpoint);
            if (taken.replaces) {
                sent = std::move(taken.bytes);
                scripted = taken.status;
            } else if (source) {
                sent = source(slot);  // without the lock: the source may call the control API
            } else {
                internal::DeviceInPacket(time, slot.room, &sent);
            }
            sent.resize(std::min<size_t>({sent.size(), slot.room, taken.cutTo}));
        }
        std::lock_guard<std::mutex> lock(S().mutex);
        Endpoint& endpoint = device->endpoints[transfer->endpoint];
        if (USBD_SUCCESS(scripted)) {
            scripted = ScriptedFailure(endpoint);
        }
        if (!USBD_SUCCESS(scripted)) {
            packet.Status = scripted;
            failed += 1;
            continue;
        }
        IsochPacket record;
        record.frame = slot.frame;
        record.microframe = slot.microframe;
        record.offset = uint32_t(endpoint.record.bytes.size());
        if (transfer->in) {
            if (!sent.empty()) {
                memcpy(buffer + views[k].offset, sent.data(), sent.size());
            }
            packet.Length = ULONG(sent.size());
            record.length = uint32_t(sent.size());
        } else {
            record.length = views[k].room;
            internal::DeviceOutPacket(time, views[k].room);
            endpoint.record.bytes.insert(endpoint.record.bytes.end(), buffer + views[k].offset,
                                         buffer + views[k].offset + views[k].room);
        }
        endpoint.record.packets.push_back(record);
        packet.Status = USBD_STATUS_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        Endpoint& endpoint = device->endpoints[transfer->endpoint];
        endpoint.record.transfers += 1;
        endpoint.record.failedPackets += failed;
    }
    t.ErrorCount = failed;
    PIRP irp = transfer->irp;
    __atomic_store_n(&irp->CancelRoutine, nullptr, __ATOMIC_SEQ_CST);
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    LONG scriptedUrb = internal::TakeScriptedUrbStatus(device->pdo, transfer->endpoint);
    if (transfer->ended != USBD_STATUS_SUCCESS) {
        status = transfer->ended;
    } else if (!USBD_SUCCESS(scriptedUrb)) {
        status = scriptedUrb;
    } else if (failed == t.NumberOfPackets) {
        status = USBD_STATUS_ISOCH_REQUEST_FAILED;
    }
    Finish(irp, urb, status);
}

VOID DeviceDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* device = static_cast<Device*>(context);
    std::list<std::unique_ptr<Transfer>> now;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        int64_t time = Now100ns();
        while (!device->queued.empty() && device->queued.front()->due100ns <= time) {
            now.push_back(std::move(device->queued.front()));
            device->queued.pop_front();
        }
        now.splice(now.end(), device->ending);
        now.sort([](const std::unique_ptr<Transfer>& a, const std::unique_ptr<Transfer>& b) {
            return a->due100ns < b->due100ns;
        });
        Schedule(device);
    }
    for (auto& transfer : now) {
        CompleteTransfer(device, std::move(transfer));
    }
}

// The cancel routine of a queued transfer: the DPC completes it with USBD_STATUS_CANCELED.
void CancelTransfer(PDEVICE_OBJECT, PIRP irp) {
    auto* device = static_cast<Device*>(irp->Tail.Overlay.DriverContext[0]);
    std::lock_guard<std::mutex> lock(S().mutex);
    EndQueued(device, USBD_STATUS_CANCELED, [&](const Transfer& t) { return t.irp == irp; });
}

NTSTATUS SubmitTransfer(const internal::UsbBusFacts& bus, PIRP irp, PURB urb) {
    auto& t = urb->UrbIsochronousTransfer;
    std::unique_lock<std::mutex> lock(S().mutex);
    Device* device = DeviceOf(bus.pdo);
    // Written only when they change: the device's DPC reads them while transfers complete.
    if (device->highSpeed != bus.highSpeed) {
        device->highSpeed = bus.highSpeed;
    }
    if (device->frameOffset != bus.frameOffset) {
        device->frameOffset = bus.frameOffset;
    }
    auto pipe = device->pipes.find(t.PipeHandle);
    if (pipe == device->pipes.end()) {
        lock.unlock();
        return Finish(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    const USBD_PIPE_INFORMATION& info = pipe->second.info;
    ULONG packets = t.NumberOfPackets;
    int64_t period = PeriodOf(*device, info);
    ULONG perFrame = ULONG(std::max<int64_t>(1, 8 / period));
    bool countOk = device->highSpeed
                       ? packets >= 1 && packets <= kHighSpeedMaxPackets && packets % perFrame == 0
                       : packets >= 1 && packets <= kFullSpeedMaxPackets;
    size_t needed = offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                    size_t(packets) * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
    std::vector<PacketView> views;
    bool in = (info.EndpointAddress & 0x80) != 0;
    bool valid =
        info.PipeType == UsbdPipeTypeIsochronous && countOk && urb->UrbHeader.Length >= needed &&
        (t.TransferBuffer != nullptr || t.TransferBufferLength == 0) && PacketExtents(t, &views);
    if (valid && !in) {
        uint32_t limit = PacketLimit(*device, info);
        valid = std::all_of(views.begin(), views.end(),
                            [&](const PacketView& v) { return v.room <= limit; });
    }
    if (!valid) {
        lock.unlock();
        return Finish(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    int64_t now = NowMicroframe();
    int64_t currentFrame = now / 8;
    Endpoint& endpoint = device->endpoints[info.EndpointAddress];
    int64_t first;
    if ((t.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) != 0) {
        first = std::max(endpoint.nextMicroframe, (currentFrame + 1) * 8);
        t.StartFrame = BusFrame(*device, first);
    } else {
        // The signed distance from the current frame, across the 32-bit wrap.
        int32_t ahead = int32_t(t.StartFrame - BusFrame(*device, now));
        if (ahead > USBD_ISO_START_FRAME_RANGE) {
            lock.unlock();
            return Finish(irp, urb, USBD_STATUS_BAD_START_FRAME);
        }
        first = (currentFrame + ahead) * 8;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->irp = irp;
    transfer->urb = urb;
    transfer->endpoint = info.EndpointAddress;
    transfer->in = in;
    transfer->firstMicroframe = first;
    transfer->period = period;
    int64_t last = first + int64_t(packets - 1) * period;
    transfer->due100ns = (last / 8 + 1) * 8 * kMicroframe100ns;
    for (ULONG k = 0; k < packets; ++k) {
        int64_t frame = (first + int64_t(k) * period) / 8;
        t.IsoPacket[k].Status =
            frame <= currentFrame ? USBD_STATUS_ISO_NA_LATE_USBPORT : USBD_STATUS_PENDING;
    }
    t.ErrorCount = 0;
    endpoint.nextMicroframe = std::max(endpoint.nextMicroframe, last + period);
    endpoint.record.submits.push_back(++S().submitted);
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    irp->Tail.Overlay.DriverContext[0] = device;
    IoMarkIrpPending(irp);
    __atomic_store_n(&irp->CancelRoutine, &CancelTransfer, __ATOMIC_SEQ_CST);
    auto at = std::find_if(
        device->queued.begin(), device->queued.end(),
        [&](const std::unique_ptr<Transfer>& q) { return q->due100ns > transfer->due100ns; });
    device->queued.insert(at, std::move(transfer));
    Schedule(device);
    lock.unlock();
    if (irp->Cancel) {
        IoCancelIrp(irp);  // cancelled while it was being queued
    }
    return STATUS_PENDING;
}

template <class F>
auto WithDevice(PDEVICE_OBJECT pdo, F f) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return f(*DeviceOf(pdo));
}

}  // namespace

IsochRecord Isoch(PDEVICE_OBJECT pdo, uint8_t endpointAddress) {
    return WithDevice(pdo, [&](Device& d) { return d.endpoints[endpointAddress].record; });
}

void ClearIsochRecord(PDEVICE_OBJECT pdo, uint8_t endpointAddress) {
    WithDevice(pdo, [&](Device& d) {
        d.endpoints[endpointAddress].record = IsochRecord();
        return 0;
    });
}

void SetIsochSource(PDEVICE_OBJECT pdo, uint8_t endpointAddress, IsochSource source) {
    WithDevice(pdo, [&](Device& d) {
        d.endpoints[endpointAddress].source = std::move(source);
        return 0;
    });
}

void FailIsochPackets(PDEVICE_OBJECT pdo, uint8_t endpointAddress, LONG usbdStatus, uint32_t count,
                      uint32_t after) {
    WithDevice(pdo, [&](Device& d) {
        d.endpoints[endpointAddress].failure = {usbdStatus, after, count};
        return 0;
    });
}

size_t PendingIsochTransfers(PDEVICE_OBJECT pdo) {
    return WithDevice(pdo, [](Device& d) { return d.queued.size() + d.ending.size(); });
}

uint32_t IsochBandwidth(PDEVICE_OBJECT pdo) {
    return WithDevice(pdo, [](Device& d) {
        uint32_t total = 0;
        for (const auto& entry : d.pipes) {
            const USBD_PIPE_INFORMATION& info = entry.second.info;
            if (info.PipeType == UsbdPipeTypeIsochronous) {
                total +=
                    PacketLimit(d, info) * uint32_t(std::max<int64_t>(1, 8 / PeriodOf(d, info)));
            }
        }
        return total;
    });
}

}  // namespace sim::wdk::usb

namespace sim::wdk::internal {

NTSTATUS NtStatusOfUsbd(LONG usbd) {
    switch (usbd) {
        case USBD_STATUS_SUCCESS:
            return STATUS_SUCCESS;
        case USBD_STATUS_DEVICE_GONE:
            return STATUS_DEVICE_NOT_CONNECTED;
        case USBD_STATUS_INVALID_PARAMETER:
            return STATUS_INVALID_PARAMETER;
        case USBD_STATUS_INVALID_URB_FUNCTION:
            return STATUS_NOT_SUPPORTED;
        case USBD_STATUS_CANCELED:
            return STATUS_CANCELLED;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS SubmitIsochUrb(const UsbBusFacts& bus, PIRP irp, PURB urb) {
    return usb::SubmitTransfer(bus, irp, urb);
}

void AbortIsochPipe(PDEVICE_OBJECT pdo, PVOID pipeHandle) {
    size_t ended = 0;
    {
        std::lock_guard<std::mutex> lock(usb::S().mutex);
        usb::Device* device = usb::DeviceOf(pdo);
        auto pipe = device->pipes.find(pipeHandle);
        if (pipe == device->pipes.end()) {
            return;
        }
        uint8_t address = pipe->second.info.EndpointAddress;
        ended = usb::EndQueued(device, USBD_STATUS_CANCELED,
                               [&](const usb::Transfer& t) { return t.endpoint == address; });
    }
    // Windows completes the abort once the pipe's transfers are back (a PASSIVE_LEVEL request).
    if (ended > 0 && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        KeFlushQueuedDpcs();
    }
}

void NoteUsbInterface(PDEVICE_OBJECT pdo, const USBD_INTERFACE_INFORMATION& info) {
    std::lock_guard<std::mutex> lock(usb::S().mutex);
    usb::Device* device = usb::DeviceOf(pdo);
    std::vector<uint8_t> dropped;
    for (auto it = device->pipes.begin(); it != device->pipes.end();) {
        if (it->second.interfaceNumber == info.InterfaceNumber) {
            dropped.push_back(it->second.info.EndpointAddress);
            it = device->pipes.erase(it);
        } else {
            ++it;
        }
    }
    // Transfers on the pipes of the earlier setting end: those pipes are gone.
    usb::EndQueued(device, USBD_STATUS_CANCELED, [&](const usb::Transfer& t) {
        return std::find(dropped.begin(), dropped.end(), t.endpoint) != dropped.end();
    });
    std::vector<uint8_t> endpoints;
    for (ULONG i = 0; i < info.NumberOfPipes; ++i) {
        device->pipes[info.Pipes[i].PipeHandle] = {info.Pipes[i], info.InterfaceNumber};
        device->endpoints[info.Pipes[i].EndpointAddress].nextMicroframe = 0;
        endpoints.push_back(info.Pipes[i].EndpointAddress);
    }
    internal::NoteStreamingSetting(pdo, info.InterfaceNumber, endpoints);
}

void EndIsochTransfers(PDEVICE_OBJECT pdo, bool forget) {
    internal::StopAllDeviceStreams(pdo, forget);
    size_t ended = 0;
    {
        std::lock_guard<std::mutex> lock(usb::S().mutex);
        auto it = usb::S().devices.find(pdo);
        if (it == usb::S().devices.end()) {
            return;
        }
        ended = usb::EndQueued(it->second, USBD_STATUS_DEVICE_GONE,
                               [](const usb::Transfer&) { return true; });
        if (forget) {
            usb::S().devices.erase(it);
        }
    }
    if (ended > 0 && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        KeFlushQueuedDpcs();
    }
}

void ResetUsbIsoch() {
    std::lock_guard<std::mutex> lock(usb::S().mutex);
    for (auto& entry : usb::S().devices) {
        KeCancelTimer(&entry.second->timer);
    }
    usb::S().devices.clear();
}

}  // namespace sim::wdk::internal
