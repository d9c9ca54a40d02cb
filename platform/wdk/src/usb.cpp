// usb.cpp - the USB stack behind a PDO: URB submission, the port requests and the bus interface,
// over a device model built from raw descriptor bytes.
//
// Model: every request runs on the submitting thread. Standard GET_DESCRIPTOR requests are
// answered from the model's bytes; other control transfers go to the test's handler. A request
// the handler pends stays in the device's pending list (cancellable) until a cancel, an unplug or
// its delayed completion on the layer's clock (a kernel timer and DPC) ends it. Interrupt and bulk
// IN transfers wait in the same list for data a test posts, or for an abort of their pipe. The
// model's descriptors are walked with the USBD helpers within the bytes the model holds.
#include "internal.h"

#include <sim/wdk/clock.h>
#include <sim/wdk/io.h>
#include <sim/wdk/registry.h>
#include <sim/wdk/usb.h>
#include <usbbusif.h>
#include <usbdi.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

namespace sim::wdk::usb {
namespace {

// Turns a driver's IRPs and URBs into completions against a scripted device, and gives tests the
// calls to plug, feed and inspect it. Dispatch looks up the Device for a PDO and passes URBs to
// SubmitUrb, whose handlers either complete the IRP or park it through HoldRequest. A parked
// record leaves its device's list through FinishPending or CancelPending, and the path that
// removes it completes the IRP. One mutex that is not recursive guards the shared state, so code
// that holds it must not call helpers that lock it again.
struct Pending;

// A pipe the driver selected, by its handle.
struct Pipe {
    // Lets FillInterface drop the pipes of an interface that is selected again while other
    // interfaces keep theirs.
    UCHAR interfaceNumber = 0;
    UCHAR address = 0;  // bit 7: IN
    USBD_PIPE_TYPE type = UsbdPipeTypeControl;
};

// One device. Objects are retired, never freed, while the world lives: a bus context handed to a
// driver stays valid after an unplug.
struct Device {
    PDEVICE_OBJECT pdo = nullptr;
    DeviceModel model;                                         // guarded by the state mutex
    bool plugged = false;                                      // guarded
    ControlHandler handler;                                    // guarded
    // When true, the model no longer answers GET_DESCRIPTOR and the handler gets those requests as
    // well.
    bool scriptStandard = false;                               // guarded
    std::vector<ControlRequest> log;                           // guarded
    // These pointers own nothing: State::done holds the records, so erasing one here does not free
    // it.
    std::list<Pending*> pending;                               // guarded
    // Returned by the next portFailures status queries, each of which lowers that count by one.
    NTSTATUS portFailure = STATUS_SUCCESS;                     // guarded
    int portFailures = 0;                                      // guarded
    PortRecord port;                                           // guarded
    uint8_t configuration = 0;                                 // guarded
    std::map<uint8_t, uint8_t> alternates;                     // guarded
    uint32_t frameOffset = 0;                                  // guarded
    int busReferences = 0;                                     // guarded
    // Shared by interface and pipe handles and never set back, so a handle from an earlier
    // selection cannot match a newer pipe of this Device.
    ULONG nextHandle = 1;                                      // guarded
    std::map<PVOID, Pipe> pipes;                               // guarded
    // Keyed by endpoint address and not by pipe handle, so data posted before the driver selects
    // the interface waits until a transfer reads it.
    std::map<UCHAR, std::deque<std::vector<uint8_t>>> posted;  // guarded; IN data not yet read
};

// A request held by the device: pended by the handler, or waiting for its delayed completion.
struct Pending {
    Device* device = nullptr;
    PIRP irp = nullptr;
    PURB urb = nullptr;
    std::vector<uint8_t> data;  // IN bytes to deliver on completion (when `deliver`)
    bool delayed = false;
    bool deliver = false;
    PVOID pipe = nullptr;  // an interrupt or bulk IN transfer's pipe; NULL for control requests
    UCHAR endpoint = 0;
    bool visible = false;  // guarded; counted as pending once its timer and cancel routine are set
    // ServePosted and PipeRequest set this under the mutex when they choose a record, so neither
    // picks one that the other is about to finish.
    bool claimed = false;  // guarded; data or an abort is on its way to it
    // Timer and DPC are part of the record because the DPC gets the record as its context. They
    // are initialised for delayed replies only.
    KTIMER timer;
    KDPC dpc;
};

struct State {
    std::mutex mutex;
    // Signalled when a record becomes visible or leaves a list; WaitForPendingRequests sleeps on
    // it.
    std::condition_variable changed;
    // Leads from a PDO to its newest Device. Earlier ones are reachable only through a bus context
    // or the vector below.
    std::map<PDEVICE_OBJECT, Device*> devices;   // guarded by mutex
    std::vector<std::unique_ptr<Device>> all;    // guarded by mutex
    // A record is stored here as soon as it is parked. It stays allocated after its IRP completes,
    // because a timer DPC or a copied list may still point to it.
    std::vector<std::unique_ptr<Pending>> done;  // guarded by mutex; finished pending records
};

// Created on first use and never deleted, so static destructors at exit cannot take the mutex away
// from a thread that still runs.
State& S() {
    static State* s = new State;
    return *s;
}

// Takes no lock itself: the caller must hold the state mutex for the lookup.
Device* Find(PDEVICE_OBJECT pdo) {
    auto it = S().devices.find(pdo);
    return it != S().devices.end() ? it->second : nullptr;
}

// The status is returned from the argument because the IRP may already be freed once
// IoCompleteRequest comes back.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS StatusOf(USBD_STATUS usbd) {
    return internal::NtStatusOfUsbd(usbd);
}

// The URB status is written before completion, since the driver may free or reuse the URB in its
// completion routine. The IRP carries the same result as an NTSTATUS.
NTSTATUS FinishUrb(PIRP irp, PURB urb, USBD_STATUS usbd) {
    urb->UrbHeader.Status = usbd;
    return Complete(irp, StatusOf(usbd));
}

// The transfer-buffer fields of the control and bulk URBs share their offsets; read them through
// one.
struct TransferView {
    // A pointer into the URB, because a transfer writes back the number of bytes it moved.
    PULONG length;
    PVOID buffer;
};

TransferView ViewOf(PURB urb) {
    auto& r = urb->UrbControlVendorClassRequest;
    // The view reads several URB kinds through the vendor request's layout; if one of these fields
    // sat at another offset, the build would stop here.
    static_assert(offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBufferLength) ==
                          offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBufferLength) &&
                      offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBuffer) ==
                          offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBuffer) &&
                      offsetof(_URB_CONTROL_TRANSFER, TransferBuffer) ==
                          offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBuffer) &&
                      offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferBufferLength) ==
                          offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBufferLength) &&
                      offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferBuffer) ==
                          offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBuffer),
                  "control and bulk URBs share their transfer fields");
    return {&r.TransferBufferLength, r.TransferBuffer};
}

void DeliverIn(PURB urb, const std::vector<uint8_t>& data) {
    TransferView view = ViewOf(urb);
    // Copies no more than fits and reports that count: 18 bytes into a length of 8 gives 8, while
    // 4 bytes into 8 gives 4.
    size_t n = std::min<size_t>(data.size(), *view.length);
    if (n > 0 && view.buffer != nullptr) {
        memcpy(view.buffer, data.data(), n);
    }
    *view.length = ULONG(n);
}

// The model's own answer to a standard GET_DESCRIPTOR; false when it has none (a stall).
bool StandardDescriptor(const DeviceModel& model, const ControlRequest& request,
                        std::vector<uint8_t>* out) {
    // wValue holds the type in its high byte and the index in its low byte, so 0x0302 asks for
    // string 2.
    uint8_t type = uint8_t(request.wValue >> 8);
    uint8_t index = uint8_t(request.wValue);
    if (type == USB_DEVICE_DESCRIPTOR_TYPE && !model.deviceDescriptor.empty()) {
        *out = model.deviceDescriptor;
        return true;
    }
    // The index is a position in the list, counted from 0, and not a bConfigurationValue.
    if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index < model.configurations.size()) {
        *out = model.configurations[index];
        return true;
    }
    if (type == USB_STRING_DESCRIPTOR_TYPE) {
        auto it = model.strings.find({index, request.wIndex});
        if (it != model.strings.end()) {
            *out = it->second;
            return true;
        }
        // String 0 lists the languages. If the model has no entry for it, the list is built from
        // the other strings, each language once: with 0x0409 alone the bytes are 04 03 09 04.
        if (index == 0) {
            std::vector<uint16_t> languages;
            for (const auto& entry : model.strings) {
                if (entry.first.first != 0 && std::find(languages.begin(), languages.end(),
                                                        entry.first.second) == languages.end()) {
                    languages.push_back(entry.first.second);
                }
            }
            out->assign({uint8_t(2 + 2 * languages.size()), USB_STRING_DESCRIPTOR_TYPE});
            for (uint16_t language : languages) {
                out->push_back(uint8_t(language));
                out->push_back(uint8_t(language >> 8));
            }
            return true;
        }
    }
    return false;
}

void CancelPending(PDEVICE_OBJECT, PIRP irp);

// Takes the record out of the device's list; false when another path already did.
bool TakePending(Pending* p) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto& list = p->device->pending;
    auto it = std::find(list.begin(), list.end(), p);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    S().changed.notify_all();
    return true;
}

// The IRP is touched only while the record is still in the device's list, under the lock: until
// the record leaves the list nothing completes the IRP, so its owner cannot have freed it (an
// unplug or abort racing with a cancel that completed it first then leaves it alone).
void FinishPending(Pending* p, USBD_STATUS usbd) {
    PIRP irp = nullptr;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto& list = p->device->pending;
        auto it = std::find(list.begin(), list.end(), p);
        if (it == list.end()) {
            return;  // another path completed it
        }
        // Whoever swaps the cancel routine for null gets to complete the IRP. If it was null
        // already, a cancel took it first, and the record has to stay in the list for
        // CancelPending to find.
        if (__atomic_exchange_n(&p->irp->CancelRoutine, nullptr, __ATOMIC_SEQ_CST) == nullptr) {
            return;  // the cancel routine runs and completes it
        }
        list.erase(it);
        S().changed.notify_all();
        irp = p->irp;
    }
    // The copy can run without the mutex: with the record out of the list and the cancel routine
    // gone, no other path touches this IRP. A failure status delivers nothing, even if data is
    // attached.
    if (USBD_SUCCESS(usbd) && p->deliver) {
        DeliverIn(p->urb, p->data);
    }
    FinishUrb(irp, p->urb, usbd);
}

// Runs when the reply's delay is over. If a cancel or an unplug came first, FinishPending finds no
// record in the list and returns.
VOID DelayedCompletion(PKDPC, PVOID context, PVOID, PVOID) {
    FinishPending(static_cast<Pending*>(context), USBD_STATUS_SUCCESS);
}

void CancelPending(PDEVICE_OBJECT, PIRP irp) {
    // HoldRequest put the record here before it set the cancel routine.
    auto* p = static_cast<Pending*>(irp->Tail.Overlay.DriverContext[0]);
    if (!TakePending(p)) {
        return;
    }
    // If the timer has already fired and its DPC is on the way, the DPC does no harm: the record
    // is out of the list by now.
    if (p->delayed) {
        KeCancelTimer(&p->timer);
    }
    FinishUrb(irp, p->urb, USBD_STATUS_CANCELED);
}

// The caller must hold the mutex. A record that HoldRequest is still setting up is left out, so a
// waiting test cannot move the clock before the timer is set.
size_t VisiblePending(const Device* device) {
    return size_t(std::count_if(device->pending.begin(), device->pending.end(),
                                [](const Pending* p) { return p->visible; }));
}

NTSTATUS HoldRequest(Device* device, PIRP irp, PURB urb, const ControlReply* delayed,
                     PVOID pipe = nullptr, UCHAR endpoint = 0) {
    auto owned = std::make_unique<Pending>();
    // Keeps a plain pointer, because ownership moves into State::done further down.
    Pending* p = owned.get();
    p->device = device;
    p->irp = irp;
    p->urb = urb;
    p->pipe = pipe;
    p->endpoint = endpoint;
    irp->Tail.Overlay.DriverContext[0] = p;
    // Has to happen before the record can be found by others, since the IRP may be completed
    // before this function returns STATUS_PENDING.
    IoMarkIrpPending(irp);
    // Only a delayed reply has its data at this point. For a waiting IN transfer, ServePosted sets
    // data and deliver later; a request the handler pends gets neither.
    if (delayed != nullptr) {
        p->delayed = true;
        p->deliver = true;
        p->data = delayed->data;
        KeInitializeTimer(&p->timer);
        KeInitializeDpc(&p->dpc, DelayedCompletion, p);
    }
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().done.push_back(std::move(owned));
        device->pending.push_back(p);
    }
    // Set after the record is in the list: a cancel that arrives at once then finds a record to
    // take and completes the IRP.
    __atomic_store_n(&irp->CancelRoutine, &CancelPending, __ATOMIC_SEQ_CST);
    // A cancel that came before the routine was in place found nothing to call. Cancelling again
    // runs the routine now, and no timer is started.
    if (irp->Cancel) {
        IoCancelIrp(irp);
    } else if (delayed != nullptr) {
        LARGE_INTEGER due;
        // A negative due time is relative and counts in units of 100 ns, so a delay of 5 ms
        // becomes -50000.
        due.QuadPart = -LONGLONG(delayed->delayMs) * 10000;
        KeSetTimer(&p->timer, due, &p->dpc);
    }
    // Only now may a test that waits for the request move the clock: the delay is counted from
    // here.
    std::lock_guard<std::mutex> lock(S().mutex);
    p->visible = true;
    S().changed.notify_all();
    return STATUS_PENDING;
}

// A control transfer: the model's descriptors or the test's handler decide.
NTSTATUS ControlTransfer(Device* device, PIRP irp, PURB urb, ControlRequest request) {
    TransferView view = ViewOf(urb);
    bool in = (request.bmRequestType & 0x80) != 0;
    // The OUT bytes are copied so that the handler and the log see what was sent, limited to the
    // shorter of the buffer length and wLength.
    if (!in && view.buffer != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(view.buffer);
        request.data.assign(bytes, bytes + std::min<ULONG>(*view.length, request.wLength));
    }
    ControlHandler handler;
    DeviceModel model;
    bool standard = false;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        // Only device requests (0x80) count as standard here. A descriptor request to an interface
        // has 0x81 and goes to the handler.
        standard = request.bmRequestType == 0x80 &&
                   request.bRequest == USB_REQUEST_GET_DESCRIPTOR && !device->scriptStandard;
        if (standard) {
            model = device->model;
        }
        // The handler and the model are copied so that both can be used after the mutex is
        // released; a handler may then call functions of this module that lock it.
        handler = device->handler;
    }
    // The model answers the descriptors it holds; a string it does not hold is the device's own
    // business (a responder behind the handler may answer it), and so is every other request.
    ControlReply reply;
    bool answered = standard && StandardDescriptor(model, request, &reply.data);
    bool string = uint8_t(request.wValue >> 8) == USB_STRING_DESCRIPTOR_TYPE;
    // A string the model lacks goes to the handler, while a missing device or configuration
    // descriptor stalls even when a handler is set. Without a handler, whatever the model did not
    // answer stalls.
    if (!answered && (!standard || string) && handler) {
        reply = handler(request);
    } else if (!answered) {
        reply.kind = ControlReply::Kind::Stall;
    }
    ControlRequest logged = request;
    // For an acknowledged IN request the log gets the reply's bytes, cut to wLength. For an OUT
    // request it keeps the bytes the driver sent.
    if (in && reply.kind == ControlReply::Kind::Ack) {
        logged.data.assign(
            reply.data.begin(),
            reply.data.begin() + std::min<size_t>(reply.data.size(), request.wLength));
    }
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        // Logged before the request completes, so a test that waits for the completion already
        // finds the entry.
        device->log.push_back(logged);
    }
    switch (reply.kind) {
        case ControlReply::Kind::Ack:
            // A device may not send more than wLength asks for. DeliverIn cuts once more, to the
            // buffer's length.
            if (in) {
                reply.data.resize(std::min<size_t>(reply.data.size(), request.wLength));
            }
            if (reply.delayMs > 0) {
                // HoldRequest marks a delayed reply for delivery, so reply data must be emptied
                // here or it would be copied over the driver's OUT buffer.
                if (!in) {
                    reply.data.clear();
                }
                return HoldRequest(device, irp, urb, &reply);
            }
            if (in) {
                DeliverIn(urb, reply.data);
            }
            return FinishUrb(irp, urb, USBD_STATUS_SUCCESS);
        case ControlReply::Kind::Stall:
            if (in) {
                *view.length = 0;
            }
            return FinishUrb(irp, urb, USBD_STATUS_STALL_PID);
        // Without a reply to deliver, no timer is set, and the request waits for a cancel or an
        // unplug.
        case ControlReply::Kind::Pend:
            return HoldRequest(device, irp, urb, nullptr);
        // The handler gives both statuses itself, so the URB and the IRP can report a pair that
        // StatusOf would not produce.
        case ControlReply::Kind::Fail:
        default:
            urb->UrbHeader.Status = reply.usbdStatus;
            return Complete(irp, reply.status);
    }
}

// The descriptor of that type at or after `from` within the model's bytes (not its header's
// total, which devices get wrong); NULL when there is none.
const UCHAR* Find(const std::vector<uint8_t>& config, const void* from, LONG type) {
    // The USBD helper takes pointers that are not const, so const is cast away for the call and
    // put back on the result.
    auto* block = const_cast<uint8_t*>(config.data());
    return reinterpret_cast<const UCHAR*>(
        USBD_ParseDescriptors(block, ULONG(config.size()), const_cast<void*>(from), type));
}

// The first byte of a descriptor is its own length, so a 9-byte interface descriptor is left by
// stepping 9 bytes.
const UCHAR* After(const UCHAR* descriptor) {
    return descriptor + reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(descriptor)->bLength;
}

// The configuration block with that bConfigurationValue.
const std::vector<uint8_t>* ConfigurationByValue(const DeviceModel& model, UCHAR value) {
    for (const auto& c : model.configurations) {
        // The size test keeps the cast inside the block; a configuration too short for its header
        // is passed over.
        if (c.size() >= sizeof(USB_CONFIGURATION_DESCRIPTOR) &&
            reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(c.data())->bConfigurationValue ==
                value) {
            return &c;
        }
    }
    return nullptr;
}

// Fills a select-configuration or select-interface request's interface block from the
// configuration, within the URB's room, and records its pipes.
USBD_STATUS FillInterface(Device* device, const std::vector<uint8_t>& config,
                          PUSBD_INTERFACE_INFORMATION info, size_t room) {
    // The room is tested first, so Length is read only when it lies inside the URB. Length must
    // then cover the fixed part and stay within the room. SelectConfiguration advances by Length,
    // so accepting 0 here would make its loop run forever.
    if (room < GET_USBD_INTERFACE_SIZE(0) || info->Length < GET_USBD_INTERFACE_SIZE(0) ||
        info->Length > room) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    const USB_INTERFACE_DESCRIPTOR* found = nullptr;
    // Number and alternate setting must both match, since each alternate setting of an interface
    // has a descriptor of its own.
    for (const UCHAR* d = Find(config, config.data(), USB_INTERFACE_DESCRIPTOR_TYPE); d != nullptr;
         d = Find(config, After(d), USB_INTERFACE_DESCRIPTOR_TYPE)) {
        const auto* i = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(d);
        if (i->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
            i->bInterfaceNumber == info->InterfaceNumber &&
            i->bAlternateSetting == info->AlternateSetting) {
            found = i;
            break;
        }
    }
    if (found == nullptr) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    ULONG endpoints = found->bNumEndpoints;
    // Checked before the pipe array is written: an interface with 2 endpoints needs a block of
    // GET_USBD_INTERFACE_SIZE(2) bytes.
    if (info->Length < GET_USBD_INTERFACE_SIZE(endpoints)) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    info->Class = found->bInterfaceClass;
    info->SubClass = found->bInterfaceSubClass;
    info->Protocol = found->bInterfaceProtocol;
    info->NumberOfPipes = endpoints;
    // The handle is a made-up number and not an address. The counter makes it differ from those of
    // earlier selections.
    info->InterfaceHandle = reinterpret_cast<PVOID>(uintptr_t(0x1F000000) + device->nextHandle++);
    // Ends the pipes of the interface's former setting, so their handles are refused from now on.
    // The loop has no step of its own because erase already returns the next entry.
    for (auto it = device->pipes.begin(); it != device->pipes.end();) {
        it = it->second.interfaceNumber == found->bInterfaceNumber ? device->pipes.erase(it)
                                                                   : std::next(it);
    }
    // The interface's endpoints are the endpoint descriptors before the next interface.
    const auto* start = reinterpret_cast<const UCHAR*>(found);
    // Without this limit, an interface with too few endpoint descriptors would take over those of
    // the interface behind it.
    const UCHAR* next = Find(config, After(start), USB_INTERFACE_DESCRIPTOR_TYPE);
    ULONG pipe = 0;
    for (const UCHAR* d = Find(config, After(start), USB_ENDPOINT_DESCRIPTOR_TYPE);
         pipe < endpoints && d != nullptr && (next == nullptr || d < next);
         d = Find(config, After(d), USB_ENDPOINT_DESCRIPTOR_TYPE)) {
        const auto* e = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(d);
        // A descriptor too short to read is skipped without using up a slot in Pipes, so it counts
        // as missing in the check after the loop.
        if (e->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            continue;
        }
        USBD_PIPE_INFORMATION& out = info->Pipes[pipe++];
        out.EndpointAddress = e->bEndpointAddress;
        // The low two bits hold the transfer type, in the same numbering as USBD_PIPE_TYPE: 2 is
        // bulk and 3 is interrupt.
        out.PipeType = USBD_PIPE_TYPE(e->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        out.MaximumPacketSize = e->wMaxPacketSize;
        out.Interval = e->bInterval;
        out.PipeHandle = reinterpret_cast<PVOID>(uintptr_t(0x1E000000) + device->nextHandle++);
        device->pipes[out.PipeHandle] =
            Pipe{found->bInterfaceNumber, e->bEndpointAddress, out.PipeType};
    }
    if (pipe < endpoints) {
        return USBD_STATUS_INVALID_PARAMETER;  // the descriptor promised more endpoints
    }
    internal::NoteUsbInterface(device->pdo, *info);
    return USBD_STATUS_SUCCESS;
}

NTSTATUS SelectConfiguration(Device* device, PIRP irp, PURB urb) {
    auto& select = urb->UrbSelectConfiguration;
    // Covers only the part before the first interface block; FillInterface checks the blocks one
    // by one.
    if (urb->UrbHeader.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface)) {
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    // A null descriptor puts the device back into its unconfigured state, recorded as
    // configuration 0 with no alternate settings.
    if (select.ConfigurationDescriptor == nullptr) {
        device->configuration = 0;
        device->alternates.clear();
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        return Complete(irp, STATUS_SUCCESS);
    }
    uint8_t value = select.ConfigurationDescriptor->bConfigurationValue;
    // Only the configuration value is taken from the driver's descriptor. The interface blocks are
    // filled from the model's bytes, whatever the driver's copy says.
    const std::vector<uint8_t>* config = ConfigurationByValue(device->model, value);
    if (config == nullptr) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    auto* base = reinterpret_cast<uint8_t*>(urb);
    size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    std::map<uint8_t, uint8_t> alternates;
    // Handles from the previous configuration stop working here, before new pipes are made, even
    // if a block below turns out to be invalid.
    device->pipes.clear();
    // The blocks lie back to back, each Length bytes long: after blocks of 56 and 80 bytes the
    // offset has grown by 136. FillInterface has checked Length, so the offset always moves on and
    // never passes the URB's end.
    while (offset < urb->UrbHeader.Length) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(base + offset);
        USBD_STATUS status = FillInterface(device, *config, info, urb->UrbHeader.Length - offset);
        if (!USBD_SUCCESS(status)) {
            urb->UrbHeader.Status = status;
            return Complete(irp, StatusOf(status));
        }
        alternates[info->InterfaceNumber] = info->AlternateSetting;
        offset += info->Length;
    }
    // Stored only after the last block succeeded; until then SelectedConfiguration and
    // SelectedAlternateSettings report the earlier selection.
    device->configuration = value;
    device->alternates = alternates;
    select.ConfigurationHandle = reinterpret_cast<PVOID>(uintptr_t(0x1C000000) + value);
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS SelectInterface(Device* device, PIRP irp, PURB urb) {
    std::lock_guard<std::mutex> lock(S().mutex);
    size_t offset = offsetof(_URB_SELECT_INTERFACE, Interface);
    // The interface is looked up in the configuration selected last. If the model has none with
    // that value, as is usual for 0 before a selection, the request fails.
    const std::vector<uint8_t>* config = ConfigurationByValue(device->model, device->configuration);
    if (config == nullptr || urb->UrbHeader.Length <= offset) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    auto* info = &urb->UrbSelectInterface.Interface;
    USBD_STATUS status = FillInterface(device, *config, info, urb->UrbHeader.Length - offset);
    if (USBD_SUCCESS(status)) {
        // Changes the entry of this interface only, and only on success.
        device->alternates[info->InterfaceNumber] = info->AlternateSetting;
    }
    urb->UrbHeader.Status = status;
    return Complete(irp, StatusOf(status));
}

// Counts one frame per millisecond, which is 10000 units of 100 ns: 5 seconds on the clock with an
// offset of 10 give frame 5010. The cast keeps the low 32 bits, so a large offset makes the number
// wrap. The caller holds the mutex because frameOffset is guarded.
ULONG FrameOf(const Device* device) {
    return ULONG(uint64_t(Now100ns() / 10000) + device->frameOffset);
}

// The smallest URB each function is built in.
size_t MinimumLength(USHORT function) {
    // SubmitUrb compares this with the header's Length before it reads any field behind the
    // header.
    switch (function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
            return sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
        case URB_FUNCTION_CONTROL_TRANSFER:
            return sizeof(_URB_CONTROL_TRANSFER);
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            return sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
        case URB_FUNCTION_SELECT_INTERFACE:
            return offsetof(_URB_SELECT_INTERFACE, Interface);
        case URB_FUNCTION_SELECT_CONFIGURATION:
            return offsetof(_URB_SELECT_CONFIGURATION, ConfigurationHandle);
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            return sizeof(_URB_PIPE_REQUEST);
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        case URB_FUNCTION_ISOCH_TRANSFER:
            return offsetof(_URB_ISOCH_TRANSFER, IsoPacket);
        default:
            // Also applies to functions SubmitUrb does not know: a short URB fails as an invalid
            // parameter, a longer one as an invalid function.
            return sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    }
}

// Hands posted IN data to pending transfers of the endpoint, oldest first, while both are there.
void ServePosted(Device* device, UCHAR endpoint) {
    // Matches one packet with one transfer per pass. The mutex is released before FinishPending,
    // which locks it again, so the list and the queue are looked at afresh each time.
    for (;;) {
        Pending* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            auto& queue = device->posted[endpoint];
            if (queue.empty()) {
                return;
            }
            for (Pending* p : device->pending) {
                // A record that is not visible yet is passed over while HoldRequest still sets it
                // up. BulkOrInterruptTransfer calls this function again after that, so data posted
                // in between still reaches it.
                if (p->pipe != nullptr && p->endpoint == endpoint && p->visible && !p->claimed) {
                    target = p;
                    break;
                }
            }
            if (target == nullptr) {
                return;
            }
            // The claim and the removal from the queue happen under the same lock, so two threads
            // serving one endpoint cannot hand out the same packet or choose the same transfer.
            target->claimed = true;
            target->deliver = true;
            target->data = std::move(queue.front());
            queue.pop_front();
        }
        FinishPending(target, USBD_STATUS_SUCCESS);
    }
}

NTSTATUS BulkOrInterruptTransfer(Device* device, PIRP irp, PURB urb) {
    auto& t = urb->UrbBulkOrInterruptTransfer;
    Pipe pipe;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = device->pipes.find(t.PipeHandle);
        if (it == device->pipes.end()) {
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
        }
        // Copied so that type and address can be read after the mutex is released, even if the
        // interface is selected anew meanwhile.
        pipe = it->second;
    }
    if (pipe.type != UsbdPipeTypeBulk && pipe.type != UsbdPipeTypeInterrupt) {
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    if (t.TransferBufferLength != 0 && t.TransferBuffer == nullptr) {
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);  // MDLs are not served
    }
    // Bit 7 of the address marks an IN endpoint: 0x81 goes on to wait for data, while 0x01
    // completes here.
    if (!USB_ENDPOINT_DIRECTION_IN(pipe.address)) {
        return FinishUrb(irp, urb, USBD_STATUS_SUCCESS);  // the device takes OUT data at once
    }
    // An IN transfer is parked even when data is already waiting, and ServePosted then completes
    // it at once. The IRP can therefore be finished before this function returns STATUS_PENDING,
    // so irp and urb must not be touched after this call.
    NTSTATUS status = HoldRequest(device, irp, urb, nullptr, t.PipeHandle, pipe.address);
    ServePosted(device, pipe.address);
    return status;
}

NTSTATUS PipeRequest(Device* device, PIRP irp, PURB urb) {
    PVOID handle = urb->UrbPipeRequest.PipeHandle;
    std::vector<Pending*> aborted;
    // The function is compared first, so only an abort asks for an injected status and a pipe
    // reset never does.
    if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE &&
        !NT_SUCCESS(internal::InjectedStatus("URB_FUNCTION_ABORT_PIPE"))) {
        // An abort that fails leaves the pipe's transfers pending.
        return FinishUrb(irp, urb, USBD_STATUS_DEV_NOT_RESPONDING);
    }
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        if (device->pipes.count(handle) == 0) {
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
        }
        if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
            // Gathers the transfers under the mutex and finishes them after it is released,
            // because FinishPending locks it. A transfer already claimed for posted data is left
            // out and completes with that data.
            for (Pending* p : device->pending) {
                if (p->pipe == handle && p->visible && !p->claimed) {
                    p->claimed = true;
                    aborted.push_back(p);
                }
            }
        }
    }
    for (Pending* p : aborted) {
        FinishPending(p, USBD_STATUS_CANCELED);
    }
    // Isochronous transfers are not in this device's pending list and are ended by a call of their
    // own. A pipe reset ends no transfers; it only checks the handle.
    if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
        internal::AbortIsochPipe(device->pdo, handle);
    }
    // The abort's own IRP completes after those of the transfers it ended.
    return FinishUrb(irp, urb, USBD_STATUS_SUCCESS);
}

NTSTATUS SubmitUrb(Device* device, PIRP irp, PURB urb) {
    USHORT function = urb->UrbHeader.Function;
    if (urb->UrbHeader.Length < MinimumLength(function)) {
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    ControlRequest request;
    switch (function) {
        case URB_FUNCTION_SELECT_CONFIGURATION:
            return SelectConfiguration(device, irp, urb);
        case URB_FUNCTION_SELECT_INTERFACE:
            return SelectInterface(device, irp, urb);
        case URB_FUNCTION_ISOCH_TRANSFER: {
            std::unique_lock<std::mutex> lock(S().mutex);
            // The facts are copied under the mutex, which is released before the submission so
            // that SubmitIsochUrb runs without it.
            internal::UsbBusFacts bus = {device->pdo, device->model.highSpeed, device->frameOffset};
            lock.unlock();
            return internal::SubmitIsochUrb(bus, irp, urb);
        }
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return BulkOrInterruptTransfer(device, irp, urb);
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            return PipeRequest(device, irp, urb);
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER: {
            std::lock_guard<std::mutex> lock(S().mutex);
            urb->UrbGetCurrentFrameNumber.FrameNumber = FrameOf(device);
            urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
            return Complete(irp, STATUS_SUCCESS);
        }
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE: {
            auto& r = urb->UrbControlDescriptorRequest;
            // 0x80 is a standard request from the device to the host; 0x81 is the same with an
            // interface as its target.
            request.bmRequestType =
                function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ? 0x80 : 0x81;
            request.bRequest = USB_REQUEST_GET_DESCRIPTOR;
            // Type 2 with index 1 becomes 0x0201, the form StandardDescriptor takes apart again.
            request.wValue = USHORT(r.DescriptorType << 8 | r.Index);
            request.wIndex = r.LanguageId;
            // wLength has 16 bits, so a longer buffer is capped and not refused: 70000 bytes ask
            // for 65535.
            request.wLength = USHORT(std::min<ULONG>(r.TransferBufferLength, 0xFFFF));
            return ControlTransfer(device, irp, urb, request);
        }
        case URB_FUNCTION_CONTROL_TRANSFER: {
            USB_DEFAULT_PIPE_SETUP_PACKET setup;
            static_assert(sizeof(setup) == sizeof(urb->UrbControlTransfer.SetupPacket),
                          "the setup packet is 8 bytes");
            memcpy(&setup, urb->UrbControlTransfer.SetupPacket, sizeof(setup));
            request.bmRequestType = setup.bmRequestType;
            request.bRequest = setup.bRequest;
            request.wValue = setup.wValue;
            request.wIndex = setup.wIndex;
            request.wLength = setup.wLength;
            // The buffer must have room for the whole data stage: a wLength of 64 with a buffer of
            // 32 fails before the handler sees it.
            if (request.wLength > urb->UrbControlTransfer.TransferBufferLength) {
                return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
            }
            return ControlTransfer(device, irp, urb, request);
        }
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER: {
            auto& r = urb->UrbControlVendorClassRequest;
            UCHAR type = 0;
            // 0x40 marks a vendor request and 0x20 a class request. The low bits name the target:
            // 0 device, 1 interface, 2 endpoint, 3 other.
            switch (function) {
                case URB_FUNCTION_VENDOR_DEVICE:
                    type = 0x40;
                    break;
                case URB_FUNCTION_VENDOR_INTERFACE:
                    type = 0x41;
                    break;
                case URB_FUNCTION_VENDOR_ENDPOINT:
                    type = 0x42;
                    break;
                case URB_FUNCTION_VENDOR_OTHER:
                    type = 0x43;
                    break;
                case URB_FUNCTION_CLASS_DEVICE:
                    type = 0x20;
                    break;
                case URB_FUNCTION_CLASS_INTERFACE:
                    type = 0x21;
                    break;
                case URB_FUNCTION_CLASS_ENDPOINT:
                    type = 0x22;
                    break;
                default:
                    type = 0x23;
                    break;
            }
            // Bit 7 means from the device to the host, so a class request to an interface changes
            // from 0x21 to 0xA1.
            if (USBD_TRANSFER_DIRECTION(r.TransferFlags) == USBD_TRANSFER_DIRECTION_IN) {
                type |= 0x80;
            }
            request.bmRequestType = UCHAR(type | r.RequestTypeReservedBits);
            request.bRequest = r.Request;
            request.wValue = r.Value;
            request.wIndex = r.Index;
            // Refused here, because the cast below would turn a length of 65537 into 1.
            if (r.TransferBufferLength > 0xFFFF) {
                return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
            }
            request.wLength = USHORT(r.TransferBuffer != nullptr ? r.TransferBufferLength : 0);
            // Without a buffer there is no data stage: both wLength and the URB's length become 0.
            if (r.TransferBuffer == nullptr) {
                r.TransferBufferLength = 0;
            }
            return ControlTransfer(device, irp, urb, request);
        }
        default:
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

// The bus interface's direct calls; the context is the Device.
VOID BusReference(PVOID context) {
    // Only counts, for BusInterfaceReferences to report. A count of 0 frees nothing, as State::all
    // owns the Device.
    std::lock_guard<std::mutex> lock(S().mutex);
    static_cast<Device*>(context)->busReferences += 1;
}
VOID BusDereference(PVOID context) {
    std::lock_guard<std::mutex> lock(S().mutex);
    static_cast<Device*>(context)->busReferences -= 1;
}
VOID BusGetVersion(PVOID, PUSBD_VERSION_INFORMATION info, PULONG capabilities) {
    if (info != nullptr) {
        info->USBDI_Version = 0x600;
        info->Supported_USB_Version = 0x200;
    }
    if (capabilities != nullptr) {
        *capabilities = 0;
    }
}
NTSTATUS BusQueryTime(PVOID context, PULONG frame) {
    if (frame == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Uses FrameOf like the frame number URB, so both ways of asking agree at the same clock time.
    std::lock_guard<std::mutex> lock(S().mutex);
    *frame = FrameOf(static_cast<Device*>(context));
    return STATUS_SUCCESS;
}
NTSTATUS BusSubmitIsoOut(PVOID, PURB) {
    return STATUS_NOT_SUPPORTED;
}
NTSTATUS BusQueryInformation(PVOID, ULONG, PVOID, PULONG, PULONG) {
    return STATUS_NOT_SUPPORTED;
}
BOOLEAN BusIsHighSpeed(PVOID context) {
    if (context == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    return static_cast<Device*>(context)->model.highSpeed ? TRUE : FALSE;
}

NTSTATUS QueryBusInterface(Device* device, PIRP irp, PIO_STACK_LOCATION stack) {
    auto& q = stack->Parameters.QueryInterface;
    // Asked before the arguments are checked, so an injected failure wins even over a malformed
    // query.
    NTSTATUS injected = internal::InjectedStatus("USB_BUS_INTERFACE_USBDI_GUID");
    if (!NT_SUCCESS(injected)) {
        return Complete(irp, injected);
    }
    // A caller may ask for a higher version or offer more room; it still gets version 1, and Size
    // and Version are rewritten to say so.
    if (q.Version < USB_BUSIF_USBDI_VERSION_1 || q.Size < sizeof(USB_BUS_INTERFACE_USBDI_V1) ||
        q.Interface == nullptr) {
        return Complete(irp, STATUS_NOT_SUPPORTED);
    }
    auto* bus = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(q.Interface);
    bus->Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    bus->Version = USB_BUSIF_USBDI_VERSION_1;
    bus->BusContext = device;
    bus->InterfaceReference = BusReference;
    bus->InterfaceDereference = BusDereference;
    bus->GetUSBDIVersion = BusGetVersion;
    bus->QueryBusTime = BusQueryTime;
    bus->SubmitIsoOutUrb = BusSubmitIsoOut;
    bus->QueryBusInformation = BusQueryInformation;
    bus->IsDeviceHighSpeed = BusIsHighSpeed;
    BusReference(device);  // the interface is handed out referenced
    return Complete(irp, STATUS_SUCCESS);
}

// The bus's handling of a request to a PDO with a USB device; false for requests it leaves to
// the plain bus.
bool Dispatch(PDEVICE_OBJECT pdo, PIRP irp, NTSTATUS* result) {
    Device* device;
    bool plugged;
    {
        // The Device can be used after the mutex is released because it is never freed. The
        // plugged flag is a copy taken at this moment.
        std::lock_guard<std::mutex> lock(S().mutex);
        device = Find(pdo);
        plugged = device != nullptr && device->plugged;
    }
    if (device == nullptr) {
        return false;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_PNP && stack->MinorFunction == IRP_MN_QUERY_INTERFACE) {
        // A query for another interface type is left uncompleted and returns false, so the plain
        // bus can answer it.
        if (stack->Parameters.QueryInterface.InterfaceType == nullptr ||
            !IsEqualGUID(*stack->Parameters.QueryInterface.InterfaceType,
                         USB_BUS_INTERFACE_USBDI_GUID)) {
            return false;
        }
        *result = QueryBusInterface(device, irp, stack);
        return true;
    }
    if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        return false;
    }
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        internal::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                           "USB request above DISPATCH_LEVEL");
    }
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    PVOID argument = stack->Parameters.Others.Argument1;
    switch (code) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB: {
            NTSTATUS injected = internal::InjectedStatus("IOCTL_INTERNAL_USB_SUBMIT_URB");
            auto* urb = static_cast<PURB>(argument);
            // The null test comes first because the branches after it write a status into the URB.
            // An injected failure takes precedence over a missing device.
            if (urb == nullptr) {
                *result = Complete(irp, STATUS_INVALID_PARAMETER);
            } else if (!NT_SUCCESS(injected)) {
                urb->UrbHeader.Status = USBD_STATUS_DEV_NOT_RESPONDING;
                *result = Complete(irp, injected);
            } else if (!plugged) {
                *result = FinishUrb(irp, urb, USBD_STATUS_DEVICE_GONE);
            } else {
                *result = SubmitUrb(device, irp, urb);
            }
            return true;
        }
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            NTSTATUS status = internal::InjectedStatus("IOCTL_INTERNAL_USB_GET_PORT_STATUS");
            std::lock_guard<std::mutex> lock(S().mutex);
            device->port.statusQueries += 1;
            // An injected status is used first and leaves the scripted count as it is. Then come
            // the scripted failures, and only after them the real port state.
            if (NT_SUCCESS(status) && device->portFailures > 0) {
                device->portFailures -= 1;
                status = device->portFailure;
            }
            if (NT_SUCCESS(status)) {
                // An unplugged device is no error here: the query succeeds with flags of 0,
                // whereas a reset or cycle of the port fails.
                if (argument == nullptr) {
                    status = STATUS_INVALID_PARAMETER;
                } else {
                    *static_cast<PULONG>(argument) =
                        device->plugged ? USBD_PORT_ENABLED | USBD_PORT_CONNECTED : 0;
                }
            }
            *result = status;
        }
            // Stands outside the block above, so the mutex is already released when the driver's
            // completion routine runs and perhaps sends another request.
            Complete(irp, *result);
            return true;
        case IOCTL_INTERNAL_USB_RESET_PORT:
        case IOCTL_INTERNAL_USB_CYCLE_PORT: {
            bool reset = code == IOCTL_INTERNAL_USB_RESET_PORT;
            NTSTATUS status = reset ? internal::InjectedStatus("IOCTL_INTERNAL_USB_RESET_PORT")
                                    : internal::InjectedStatus("IOCTL_INTERNAL_USB_CYCLE_PORT");
            {
                // Counted before the outcome is known, so PortRecord includes attempts that fail.
                std::lock_guard<std::mutex> lock(S().mutex);
                (reset ? device->port.resets : device->port.cycles) += 1;
                if (NT_SUCCESS(status) && !device->plugged) {
                    status = STATUS_DEVICE_NOT_CONNECTED;
                }
            }
            *result = Complete(irp, status);
            return true;
        }
        // An unknown code is completed here with an error, and true is returned; the plain bus
        // does not get to see it.
        default:
            *result = Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
            return true;
    }
}

Device* Attach(PDEVICE_OBJECT pdo, const DeviceModel& model) {
    // Setting the same function on each attach changes nothing for other PDOs: Dispatch returns
    // false for those without a Device.
    internal::SetBusExtension(Dispatch);
    std::lock_guard<std::mutex> lock(S().mutex);
    auto device = std::make_unique<Device>();
    device->pdo = pdo;
    device->model = model;
    device->plugged = true;
    Device* raw = device.get();
    S().all.push_back(std::move(device));
    // For a PDO that already had a Device this replaces the entry: handler, log, pipes and
    // counters start afresh. The old Device stays in State::all, so a bus context that still
    // points to it remains valid.
    S().devices[pdo] = raw;
    return raw;
}

// Runs f with the mutex held, so f must not call anything that locks it. The plain auto return
// type copies the result, which means a log or map is copied out before the mutex is released.
template <class F>
auto WithDevice(PDEVICE_OBJECT pdo, F f) {
    std::lock_guard<std::mutex> lock(S().mutex);
    Device* device = Find(pdo);
    if (device == nullptr) {
        internal::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(pdo), 0, 0, 0,
                           "sim::wdk::usb used on a PDO without a USB device");
    }
    return f(*device);
}

std::u16string Hex4(unsigned value) {
    char text[8];
    // The mask limits the value to the four digits that fit the buffer; 0x45E becomes 045E.
    snprintf(text, sizeof(text), "%04X", value & 0xFFFF);
    return internal::FromUtf8(text);
}

// The device's hardware-ID stem, "USB\VID_xxxx&PID_xxxx", and its release.
std::u16string DeviceId(const DeviceModel& model, std::u16string* revision) {
    // Zeroed first, so a descriptor too short to copy gives VID_0000 and PID_0000 and nothing is
    // read past its end.
    USB_DEVICE_DESCRIPTOR d = {};
    if (model.deviceDescriptor.size() >= sizeof(d)) {
        memcpy(&d, model.deviceDescriptor.data(), sizeof(d));
    }
    *revision = Hex4(d.bcdDevice);
    return u"USB\\VID_" + Hex4(d.idVendor) + u"&PID_" + Hex4(d.idProduct);
}

}  // namespace

std::vector<uint8_t> StringDescriptor(const std::u16string& text) {
    // The length byte sets the limit: 126 characters give 2 + 252 = 254, whereas 127 would give
    // 256, which does not fit in a byte.
    size_t n = std::min<size_t>(text.size(), 126);
    std::vector<uint8_t> out = {uint8_t(2 + 2 * n), USB_STRING_DESCRIPTOR_TYPE};
    for (size_t i = 0; i < n; ++i) {
        out.push_back(uint8_t(text[i]));
        out.push_back(uint8_t(text[i] >> 8));
    }
    return out;
}

PDEVICE_OBJECT CreateDevicePdo(const DeviceModel& model) {
    io::DeviceSpec spec;
    std::u16string revision;
    std::u16string id = DeviceId(model, &revision);
    // The ID with the revision comes first, as Windows lists hardware IDs from the most to the
    // least specific.
    spec.hardwareIds = {id + u"&REV_" + revision, id};
    spec.instancePath = id + u"\\5&2C0FFEE&0&1";
    PDEVICE_OBJECT pdo = io::CreatePdo(spec);
    if (pdo != nullptr) {
        Attach(pdo, model);
    }
    return pdo;
}

std::vector<PDEVICE_OBJECT> CreateFunctionPdos(const DeviceModel& model) {
    if (!IsComposite(model)) {
        return {CreateDevicePdo(model)};
    }
    std::vector<PDEVICE_OBJECT> pdos;
    std::u16string revision;
    std::u16string id = DeviceId(model, &revision);
    for (const Function& f : SplitFunctions(model.configurations[0])) {
        // Each function's PDO gets a copy of the whole model whose only configuration is reduced
        // to that function, so device descriptor and strings are the same for them all.
        DeviceModel function = model;
        function.configurations = {FunctionConfiguration(model.configurations[0], f)};
        char mi[8];
        // The suffix names the function's first interface in hex: interface 2 gives MI_02.
        snprintf(mi, sizeof(mi), "%02X", f.firstInterface);
        std::u16string suffix = u"&MI_" + internal::FromUtf8(mi);
        io::DeviceSpec spec;
        spec.hardwareIds = {id + u"&REV_" + revision + suffix, id + suffix};
        spec.instancePath = id + suffix + u"\\6&2C0FFEE&0&00" + internal::FromUtf8(mi);
        PDEVICE_OBJECT pdo = io::CreatePdo(spec);
        if (pdo != nullptr) {
            Attach(pdo, function);
            pdos.push_back(pdo);
        }
    }
    return pdos;
}

void PostInterruptData(PDEVICE_OBJECT pdo, uint8_t endpointAddress, std::vector<uint8_t> data) {
    // The data is queued under the mutex, and the pointer is handed out so that ServePosted can
    // run after it is released. Without a waiting transfer the data stays in the queue.
    Device* device = WithDevice(pdo, [&](Device& d) {
        d.posted[endpointAddress].push_back(std::move(data));
        return &d;
    });
    ServePosted(device, endpointAddress);
}

size_t PostedDataWaiting(PDEVICE_OBJECT pdo, uint8_t endpointAddress) {
    return WithDevice(pdo, [&](Device& d) {
        // Uses find because the index operator would add an empty queue for an endpoint that is
        // merely asked about.
        auto it = d.posted.find(endpointAddress);
        return it == d.posted.end() ? size_t(0) : it->second.size();
    });
}

void Plug(PDEVICE_OBJECT pdo, const DeviceModel& model) {
    Attach(pdo, model);
}

void Unplug(PDEVICE_OBJECT pdo) {
    std::vector<Pending*> pending;
    WithDevice(pdo, [&](Device& device) {
        device.plugged = false;
        device.posted.clear();
        // The list is copied because FinishPending locks the mutex and erases from the original.
        // Records are not freed, so a copied pointer stays valid even if a cancel finishes that
        // request first.
        pending.assign(device.pending.begin(), device.pending.end());
        return 0;
    });
    for (Pending* p : pending) {
        // Stops the reply that was still due; if its DPC already runs, FinishPending lets only one
        // of the two complete the IRP.
        if (p->delayed) {
            KeCancelTimer(&p->timer);
        }
        FinishPending(p, USBD_STATUS_DEVICE_GONE);
    }
    internal::EndIsochTransfers(pdo, false);
}

void SetControlHandler(PDEVICE_OBJECT pdo, ControlHandler handler) {
    WithDevice(pdo, [&](Device& device) {
        device.handler = std::move(handler);
        return 0;
    });
}

void ScriptStandardRequests(PDEVICE_OBJECT pdo, bool scripted) {
    WithDevice(pdo, [&](Device& device) {
        device.scriptStandard = scripted;
        return 0;
    });
}

std::vector<ControlRequest> ControlLog(PDEVICE_OBJECT pdo) {
    return WithDevice(pdo, [](Device& device) { return device.log; });
}

void ClearControlLog(PDEVICE_OBJECT pdo) {
    WithDevice(pdo, [](Device& device) {
        device.log.clear();
        return 0;
    });
}

size_t PendingRequests(PDEVICE_OBJECT pdo) {
    return WithDevice(pdo, [](Device& device) { return VisiblePending(&device); });
}

bool WaitForPendingRequests(PDEVICE_OBJECT pdo, size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(S().mutex);
    Device* device = Find(pdo);
    // An unknown PDO gives false here, while the functions built on WithDevice end in a bug check.
    if (device == nullptr) {
        return false;
    }
    // The mutex is released during the sleep and held again whenever the condition is tested, as
    // VisiblePending requires. The timeout runs in real time and not on the layer's clock; more
    // requests than count also satisfy the wait.
    return S().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return VisiblePending(device) >= count; });
}

void FailPortStatus(PDEVICE_OBJECT pdo, NTSTATUS status, int count) {
    WithDevice(pdo, [&](Device& device) {
        // Replaces what an earlier call left over; a count of 0 switches the scripted failures
        // off.
        device.portFailure = status;
        device.portFailures = count;
        return 0;
    });
}

PortRecord Port(PDEVICE_OBJECT pdo) {
    return WithDevice(pdo, [](Device& device) { return device.port; });
}

uint8_t SelectedConfiguration(PDEVICE_OBJECT pdo) {
    return WithDevice(pdo, [](Device& device) { return device.configuration; });
}

std::map<uint8_t, uint8_t> SelectedAlternateSettings(PDEVICE_OBJECT pdo) {
    return WithDevice(pdo, [](Device& device) { return device.alternates; });
}

void SetFrameOffset(PDEVICE_OBJECT pdo, uint32_t offset) {
    WithDevice(pdo, [&](Device& device) {
        device.frameOffset = offset;
        return 0;
    });
}

int BusInterfaceReferences(PDEVICE_OBJECT pdo) {
    return WithDevice(pdo, [](Device& device) { return device.busReferences; });
}

}  // namespace sim::wdk::usb

namespace sim::wdk::internal {

void ResetUsb() {
    // Dropping the map makes a PDO of the old world unknown, so one created later at the same
    // address starts without a Device.
    std::lock_guard<std::mutex> lock(usb::S().mutex);
    usb::S().devices.clear();  // device records of the old world stay allocated (bus contexts)
}

void ForgetUsbDevice(PDEVICE_OBJECT pdo) {
    {
        std::lock_guard<std::mutex> lock(usb::S().mutex);
        usb::S().devices.erase(pdo);
    }
    // Called after the block has released the mutex, like the call in Unplug but with true as its
    // second argument.
    EndIsochTransfers(pdo, true);
}

}  // namespace sim::wdk::internal
