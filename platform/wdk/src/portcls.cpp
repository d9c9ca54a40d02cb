// portcls.cpp - Port Class: adapter driver and device, its IRP dispatch (PnP, power, and the
// filters opened on subdevices), subdevices, registry keys and adapter power management.
#include "internal.h"
#include "ks_filter.h"
#include "portcls_connections.h"
#include "portcls_port.h"
#include "power_internal.h"

#include <portcls.h>
#include <sim/wdk/portcls.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace sim::wdk::portcls {
namespace {

// Packs four characters with the first in the lowest byte, so the tag reads in order in memory:
// "PcRk" becomes 0x6B526350. The array size in the parameter lets the compiler reject literals of
// another length.
ULONG TagOf(const char (&t)[5]) {
    return ULONG(UCHAR(t[0])) | ULONG(UCHAR(t[1])) << 8 | ULONG(UCHAR(t[2])) << 16 |
           ULONG(UCHAR(t[3])) << 24;
}

constexpr DWORD kCurrentVersion = kVersionWinServer2003_UAAQFE + 6;

// Port Class's part of the adapter's device extension.
struct AdapterContext {
    PDEVICE_OBJECT fdo;
    // Device properties and the driver and device registry keys are looked up on this device.
    PDEVICE_OBJECT pdo;
    // The next device down the stack, which receives the IRPs that are passed on.
    PDEVICE_OBJECT lower;
    PCPFNSTARTDEVICE startDevice;
    // Limit on the subdevices registered at one time, checked in PcRegisterSubdevice.
    ULONG maxObjects;
    // Null until PcRegisterAdapterPowerManagement succeeds. Holds a reference, which
    // ReleaseAdapter gives back.
    PADAPTERPOWERMANAGEMENT power;
    // The state last set through the power handler; the next one is compared with it to tell
    // power-down from power-up.
    DEVICE_POWER_STATE powerState;
};
// The context lies at the start of the device extension, in the part reserved for Port Class. A
// larger struct would run into the driver's own data behind it.
static_assert(sizeof(AdapterContext) <= PORT_CLASS_DEVICE_EXTENSION_SIZE, "extension");

struct State {
    std::mutex mutex;
    DWORD version = kCurrentVersion;                              // guarded by mutex
    NTSTATUS portInitStatus = STATUS_SUCCESS;                     // guarded by mutex
    // An entry owns one reference on its port, taken in PcRegisterSubdevice.
    std::map<PDEVICE_OBJECT, std::vector<Subdevice>> subdevices;  // guarded by mutex
    std::vector<Request> requests;                                // guarded by mutex
    // Power IRPs inside the adapter's handler, per FDO, and the FDOs being removed: removal waits
    // until the handler is left before it releases the adapter's power object, as the port's
    // remove lock makes it wait on Windows. Both guarded by mutex.
    std::map<PDEVICE_OBJECT, int> powerInFlight;
    std::set<PDEVICE_OBJECT> removing;
    // Notified when the last power IRP of an FDO has left the handler; ReleaseAdapter waits on it.
    std::condition_variable powerLeft;
    // Atomic, because it is changed and read without the mutex.
    std::atomic<long> livePorts{0};
};

// Built on first use and not destroyed, so code that still runs at exit finds valid state.
State& S() {
    static State* s = new State;
    return *s;
}

// Null for a missing device or one without an extension. The extension is cast without a check, so
// the device must come from PcAddAdapterDevice.
AdapterContext* Context(PDEVICE_OBJECT fdo) {
    return fdo != nullptr && fdo->DeviceExtension != nullptr
               ? static_cast<AdapterContext*>(fdo->DeviceExtension)
               : nullptr;
}

// The resource list handed to the adapter's start routine. It is empty, so an adapter under test
// must cope without hardware resources.
class CSimResourceList : public IResourceList, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CSimResourceList);
    ULONG NumberOfEntries() override { return 0; }
    ULONG NumberOfEntriesOfType(CM_RESOURCE_TYPE) override { return 0; }
};

NTSTATUS CSimResourceList::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IResourceList)) {
        *out = static_cast<IResourceList*>(this);
        // A successful query gives the caller a reference of its own; an unknown id clears the
        // result and leaves the count alone.
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// A registry key object over a kernel handle that it owns. Reading a value, setting a value and
// opening a subkey do real work; the other calls answer STATUS_NOT_IMPLEMENTED.
class CSimRegistryKey : public IRegistryKey, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    DEFINE_STD_CONSTRUCTOR(CSimRegistryKey);
    ~CSimRegistryKey() override {
        if (m_handle != nullptr) {
            ZwClose(m_handle);
        }
    }
    NTSTATUS QueryKey(KEY_INFORMATION_CLASS, PVOID, ULONG, PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS EnumerateKey(ULONG, KEY_INFORMATION_CLASS, PVOID, ULONG, PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS QueryValueKey(PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS Class,
                           PVOID Information, ULONG Length, PULONG ResultLength) override {
        return ZwQueryValueKey(m_handle, ValueName, Class, Information, Length, ResultLength);
    }
    NTSTATUS EnumerateValueKey(ULONG, KEY_VALUE_INFORMATION_CLASS, PVOID, ULONG, PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data,
                         ULONG DataSize) override {
        // The 0 is the title index, for which this interface has no parameter.
        return ZwSetValueKey(m_handle, ValueName, 0, Type, Data, DataSize);
    }
    NTSTATUS QueryRegistryValues(PRTL_QUERY_REGISTRY_TABLE, PVOID) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown,
                       ACCESS_MASK DesiredAccess, PUNICODE_STRING SubKeyName, ULONG CreateOptions,
                       PULONG Disposition) override;
    NTSTATUS DeleteKey() override { return STATUS_NOT_IMPLEMENTED; }

    // Null until WrapKey sets it, hence the check in the destructor.
    HANDLE m_handle = nullptr;
};

NTSTATUS CSimRegistryKey::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IRegistryKey)) {
        *out = static_cast<IRegistryKey*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// Takes over the handle whatever happens: on success the key object closes it in its destructor,
// and if no object can be made it is closed here. Callers must not close it themselves.
NTSTATUS WrapKey(HANDLE handle, PUNKNOWN outer, PREGISTRYKEY* out) {
    auto* key = new (NonPagedPoolNx, TagOf("PcRk")) CSimRegistryKey(outer);
    if (key == nullptr) {
        ZwClose(handle);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    key->m_handle = handle;
    // A new CUnknown starts with count 0, so this is the caller's reference.
    key->AddRef();
    *out = key;
    return STATUS_SUCCESS;
}

NTSTATUS CSimRegistryKey::NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown,
                                    ACCESS_MASK DesiredAccess, PUNICODE_STRING SubKeyName,
                                    ULONG CreateOptions, PULONG Disposition) {
    PAGED_CODE();
    *RegistrySubKey = nullptr;
    OBJECT_ATTRIBUTES attributes;
    // With m_handle as the root directory, SubKeyName is taken relative to this key.
    InitializeObjectAttributes(&attributes, SubKeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               m_handle, nullptr);
    HANDLE handle;
    NTSTATUS status =
        ZwCreateKey(&handle, DesiredAccess, &attributes, 0, nullptr, CreateOptions, Disposition);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return WrapKey(handle, OuterUnknown, RegistrySubKey);
}

// Sends the IRP down and waits for the lower drivers to complete it.
NTSTATUS CompletionSignal(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops the completion here, so the IRP stays with this driver: ForwardAndWait can read its
    // status, and the caller has to complete it again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp) {
    // May live on this stack because the function does not return before the completion routine
    // has set it.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Copied and not skipped, because the completion routine is stored in the next stack location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, CompletionSignal, &done, TRUE, TRUE, TRUE);
    IoCallDriver(lower, irp);
    // Waits whatever IoCallDriver returned: the routine is registered for success, error and
    // cancel, and it must be done with the event before this frame ends.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Gives the IRP away: the lower driver reuses this stack location, and the IRP must not be touched
// after the call.
NTSTATUS ForwardAndForget(PDEVICE_OBJECT lower, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower, irp);
}

// Takes the adapter apart when its device is removed. It bars new power IRPs from the handler,
// waits for those inside, lets go of the ports and then drops the power object, which a handler
// still running would be using. It can block, so it must not be called from within the power
// handler.
void ReleaseAdapter(AdapterContext* context) {
    std::vector<Subdevice> subdevices;
    {
        std::unique_lock<std::mutex> lock(S().mutex);
        S().removing.insert(context->fdo);
        // The wait gives up the mutex while it sleeps, which LeavePowerHandler needs to count
        // down. An FDO with no handler running has no entry, so a count of 0 means that all have
        // left.
        S().powerLeft.wait(lock, [&] { return S().powerInFlight.count(context->fdo) == 0; });
        // Copied and erased under one lock, so a miniport that calls back during the release finds
        // no half-released list.
        subdevices = S().subdevices[context->fdo];
        S().subdevices.erase(context->fdo);
    }
    // Released outside the lock: a port's destructor releases its miniport, which may call back.
    // Each subdevice first lets go of its miniport, which breaks the miniport's hold on its port.
    for (Subdevice& s : subdevices) {
        if (internal::CSimPort* port = internal::PortOf(s.port)) {
            port->ReleaseChildren();
            // Balances the reference that came with PortOf; the Release after it drops the one the
            // list held.
            port->Release();
        }
        s.port->Release();
    }
    internal::ForgetPhysicalConnections(context->fdo);
    SAFE_RELEASE(context->power);
    std::lock_guard<std::mutex> lock(S().mutex);
    // A later device may be created at the same address, so the mark must not stay behind.
    S().removing.erase(context->fdo);
}

// Enters the adapter's power handler unless the adapter is being removed.
bool EnterPowerHandler(PDEVICE_OBJECT fdo) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().removing.count(fdo) != 0) {
        return false;
    }
    // Test and count happen under one lock. So either removal sees this count and waits, or its
    // mark was set first and the handler is not entered.
    ++S().powerInFlight[fdo];
    return true;
}

// Must follow a successful EnterPowerHandler for the same device, as the entry is taken to exist.
void LeavePowerHandler(PDEVICE_OBJECT fdo) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().powerInFlight.find(fdo);
    if (--it->second == 0) {
        // Erased and not left at 0, because ReleaseAdapter waits for the entry to be absent.
        S().powerInFlight.erase(it);
        S().powerLeft.notify_all();
    }
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT fdo, AdapterContext* context, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            // Start goes from the bottom up: the adapter may touch its device only after the lower
            // drivers have started it. If they fail, startDevice is not called.
            NTSTATUS status = ForwardAndWait(context->lower, irp);
            if (NT_SUCCESS(status)) {
                auto* resources = new (NonPagedPoolNx, TagOf("PcRl")) CSimResourceList(nullptr);
                if (resources == nullptr) {
                    status = STATUS_INSUFFICIENT_RESOURCES;
                } else {
                    // The list starts with count 0. This reference keeps it alive during
                    // startDevice, and the Release after it destroys the list unless the adapter
                    // took a reference of its own.
                    resources->AddRef();
                    status = context->startDevice(fdo, irp, resources);
                    resources->Release();
                }
            }
            irp->IoStatus.Status = status;
            // ForwardAndWait held back the first completion, so the IRP is finished here, with the
            // adapter's result.
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return status;
        }
        case IRP_MN_REMOVE_DEVICE: {
            ReleaseAdapter(context);
            // Kept in a local because context lies in the FDO's extension and goes away with
            // IoDeleteDevice.
            PDEVICE_OBJECT lower = context->lower;
            NTSTATUS status = ForwardAndForget(lower, irp);
            // The FDO leaves the stack before it is deleted, so the lower device keeps no pointer
            // to it.
            IoDetachDevice(lower);
            IoDeleteDevice(fdo);
            return status;
        }
        default:
            return ForwardAndForget(context->lower, irp);
    }
}

void NotifyMiniports(PDEVICE_OBJECT fdo, POWER_STATE state) {
    // Walks over a copy, so the mutex is free while the miniports run and they may call back into
    // this module.
    for (const Subdevice& s : Subdevices(fdo)) {
        if (internal::CSimPort* port = internal::PortOf(s.port)) {
            port->NotifyPower(state);
            port->Release();
        }
    }
}

// The adapter's part of a device power IRP: the power object's query or change, with the
// miniports told in the right order; then the IRP goes down.
NTSTATUS DispatchDevicePower(AdapterContext* context, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Without a power object the miniports are not told either and powerState stays as it is; the
    // IRP just goes down.
    if (context->power != nullptr) {
        if (stack->MinorFunction == IRP_MN_QUERY_POWER) {
            NTSTATUS status = context->power->QueryPowerChangeState(stack->Parameters.Power.State);
            // A refused query ends here and the lower drivers do not see it.
            if (!NT_SUCCESS(status)) {
                // Comes before the completion, while the IRP still belongs to this driver, so that
                // the next power IRP can be delivered.
                PoStartNextPowerIrp(irp);
                irp->IoStatus.Status = status;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return status;
            }
        } else if (stack->MinorFunction == IRP_MN_SET_POWER) {
            // Miniports hear of a power-down before the adapter acts, of a power-up after it.
            DEVICE_POWER_STATE next = stack->Parameters.Power.State.DeviceState;
            // Higher values mean less power: D0 to D3 is down, D3 to D0 is up. A repeat of the
            // current state counts as up, so the miniports are told after the adapter.
            bool down = next > context->powerState;
            if (down) {
                NotifyMiniports(context->fdo, stack->Parameters.Power.State);
            }
            context->power->PowerChangeState(stack->Parameters.Power.State);
            context->powerState = next;
            if (!down) {
                NotifyMiniports(context->fdo, stack->Parameters.Power.State);
            }
        }
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(context->lower, irp);
}

NTSTATUS DispatchPower(AdapterContext* context, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // System power IRPs, and device power IRPs that arrive during removal, pass straight down. The
    // order of the two tests matters: EnterPowerHandler has to run for device power alone, because
    // its count is given back only on the path below.
    if (stack->Parameters.Power.Type != DevicePowerState || !EnterPowerHandler(context->fdo)) {
        PoStartNextPowerIrp(irp);
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(context->lower, irp);
    }
    NTSTATUS status = DispatchDevicePower(context, irp);
    // Once the last handler has left, a waiting removal may go on and delete the device, so
    // context is not used after this call.
    LeavePowerHandler(context->fdo);
    return status;
}

}  // namespace

void SetVersion(DWORD version) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().version = version;
}

void SetPortInitStatus(NTSTATUS status) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().portInitStatus = status;
}

// Returns a copy, whose port pointers carry no references of their own. It uses find so that
// asking about an unknown device adds no entry.
std::vector<Subdevice> Subdevices(PDEVICE_OBJECT fdo) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().subdevices.find(fdo);
    return it == S().subdevices.end() ? std::vector<Subdevice>{} : it->second;
}

bool PowerManagementRegistered(PDEVICE_OBJECT fdo) {
    AdapterContext* context = Context(fdo);
    return context != nullptr && context->power != nullptr;
}

ULONG MaxObjects(PDEVICE_OBJECT fdo) {
    AdapterContext* context = Context(fdo);
    return context != nullptr ? context->maxObjects : 0;
}

std::vector<Request> DispatchedRequests() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().requests;
}

size_t LivePorts() {
    return size_t(S().livePorts.load());
}

// Restores the settings and clears the record of requests. Registered subdevices stay, since they
// belong to devices that may still exist and are released with them.
void Reset() {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().version = kCurrentVersion;
    S().portInitStatus = STATUS_SUCCESS;
    S().requests.clear();
    internal::ResetPhysicalConnections();
}

}  // namespace sim::wdk::portcls

namespace sim::wdk::internal {
void ResetPortcls() {
    portcls::Reset();
}

DWORD PortClassVersion() {
    std::lock_guard<std::mutex> lock(portcls::S().mutex);
    return portcls::S().version;
}

NTSTATUS PortInitStatus() {
    std::lock_guard<std::mutex> lock(portcls::S().mutex);
    return portcls::S().portInitStatus;
}

void CountLivePorts(int delta) {
    portcls::S().livePorts += delta;
}

// Takes a port off the list without releasing it: the list's reference passes to the caller, who
// must drop it. Null means that the port was not registered on this device.
PUNKNOWN TakeSubdevice(PDEVICE_OBJECT fdo, PUNKNOWN unknown) {
    std::lock_guard<std::mutex> lock(portcls::S().mutex);
    auto& list = portcls::S().subdevices[fdo];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->port == unknown) {
            // Saved first, because the erase makes the iterator invalid.
            PUNKNOWN taken = it->port;
            list.erase(it);
            return taken;
        }
    }
    return nullptr;
}
}  // namespace sim::wdk::internal

using namespace sim::wdk;
using namespace sim::wdk::portcls;

extern "C" NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject,
                                              PUNICODE_STRING RegistryPathName,
                                              PDRIVER_ADD_DEVICE AddDevice) {
    PAGED_CODE();
    // Tests can make this call fail. The check stands before any change, so a failed call leaves
    // the driver object as it was.
    NTSTATUS injected = internal::InjectedStatus("PcInitializeAdapterDriver");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    DriverObject->DriverExtension->AddDevice = AddDevice;
    // One routine serves the whole table; PcDispatchIrp records a request and then branches on its
    // major function.
    for (auto& dispatch : DriverObject->MajorFunction) {
        dispatch = PcDispatchIrp;
    }
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject,
                                       PDEVICE_OBJECT PhysicalDeviceObject,
                                       PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects,
                                       ULONG DeviceExtensionSize) {
    PAGED_CODE();
    NTSTATUS injected = internal::InjectedStatus("PcAddAdapterDevice");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    if (StartDevice == nullptr || MaxObjects == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The driver may ask for more room but not get less than the reserved part, where
    // AdapterContext lies: a request for 0 gives PORT_CLASS_DEVICE_EXTENSION_SIZE.
    ULONG size = DeviceExtensionSize < PORT_CLASS_DEVICE_EXTENSION_SIZE
                     ? ULONG(PORT_CLASS_DEVICE_EXTENSION_SIZE)
                     : DeviceExtensionSize;
    PDEVICE_OBJECT fdo;
    NTSTATUS status =
        IoCreateDevice(DriverObject, size, nullptr, FILE_DEVICE_KS,
                       FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The power field is not set below; it relies on IoCreateDevice handing out a zeroed
    // extension.
    auto* context = static_cast<AdapterContext*>(fdo->DeviceExtension);
    context->fdo = fdo;
    context->pdo = PhysicalDeviceObject;
    context->startDevice = StartDevice;
    context->maxObjects = MaxObjects;
    // The device is taken to start fully on, so a first change to D3 counts as a power-down.
    context->powerState = PowerDeviceD0;
    context->lower = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
    fdo->Flags |= DO_POWER_PAGABLE;
    // Cleared last, when the context is filled in and the device attached, because the flag tells
    // the I/O manager that the device is not ready yet.
    fdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    {
        // Recorded before the dispatch, since the IRP may be gone afterwards, and so that refused
        // requests are listed too.
        Request request;
        request.majorFunction = stack->MajorFunction;
        request.minorFunction = stack->MinorFunction;
        if (stack->FileObject != nullptr && stack->FileObject->FileName.Buffer != nullptr) {
            // Length is in bytes and the buffer need not be terminated: "\Wave" has Length 10,
            // which gives 5 characters.
            request.fileName.assign(
                reinterpret_cast<const char16_t*>(stack->FileObject->FileName.Buffer),
                stack->FileObject->FileName.Length / sizeof(WCHAR));
        }
        // Held to the end of this block only, because the handlers below lock the same mutex.
        std::lock_guard<std::mutex> lock(portcls::S().mutex);
        portcls::S().requests.push_back(request);
    }
    AdapterContext* context = portcls::Context(DeviceObject);
    switch (stack->MajorFunction) {
        case IRP_MJ_PNP:
            return portcls::DispatchPnp(DeviceObject, context, Irp);
        case IRP_MJ_POWER:
            return portcls::DispatchPower(context, Irp);
        case IRP_MJ_SYSTEM_CONTROL:
            return portcls::ForwardAndForget(context->lower, Irp);
        case IRP_MJ_CREATE: {
            // A create names a subdevice ("\Name") and opens a KS filter on it.
            NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
            if (stack->FileObject != nullptr && stack->FileObject->FileName.Buffer != nullptr) {
                std::u16string name(
                    reinterpret_cast<const char16_t*>(stack->FileObject->FileName.Buffer),
                    stack->FileObject->FileName.Length / sizeof(WCHAR));
                for (const Subdevice& s : portcls::Subdevices(DeviceObject)) {
                    // The match is exact, case included: a subdevice registered as Wave is opened
                    // by "\Wave" and by nothing longer.
                    if (name == u"\\" + s.name) {
                        status =
                            internal::OpenFilter(DeviceObject, s.name, s.port, stack->FileObject);
                        break;
                    }
                }
            }
            Irp->IoStatus.Status = status;
            IoCompleteRequest(Irp, IO_NO_INCREMENT);
            return status;
        }
        case IRP_MJ_CLOSE:
            internal::CloseFilter(stack->FileObject);
            Irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(Irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        case IRP_MJ_DEVICE_CONTROL:
            // Only file objects that were opened as filters take device controls; others fall
            // through and are refused.
            if (internal::IsFilter(stack->FileObject)) {
                NTSTATUS status = internal::FilterDeviceControl(stack->FileObject, Irp);
                // The IRP is completed here, so FilterDeviceControl must leave that to this code.
                Irp->IoStatus.Status = status;
                IoCompleteRequest(Irp, IO_NO_INCREMENT);
                return status;
            }
            [[fallthrough]];
        default:
            Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
            Irp->IoStatus.Information = 0;
            IoCompleteRequest(Irp, IO_NO_INCREMENT);
            return STATUS_INVALID_DEVICE_REQUEST;
    }
}

extern "C" NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                        ULONG BufferLength, PVOID PropertyBuffer,
                                        PULONG ResultLength) {
    AdapterContext* context = portcls::Context(static_cast<PDEVICE_OBJECT>(DeviceObject));
    if (context == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The bus describes the physical device, so the question goes to the PDO and not to the
    // adapter's own device.
    return IoGetDeviceProperty(context->pdo, DeviceProperty, BufferLength, PropertyBuffer,
                               ResultLength);
}

extern "C" NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID PvContext) {
    PAGED_CODE();
    NTSTATUS injected = internal::InjectedStatus("PcRegisterAdapterPowerManagement");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    AdapterContext* context = portcls::Context(static_cast<PDEVICE_OBJECT>(PvContext));
    if (context == nullptr || Unknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PADAPTERPOWERMANAGEMENT power = nullptr;
    // The reference that comes with a successful query is the one context->power keeps.
    NTSTATUS status =
        Unknown->QueryInterface(IID_IAdapterPowerManagement, reinterpret_cast<PVOID*>(&power));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The old object is dropped only after the query has succeeded, so a failed call leaves the
    // earlier registration in place. Registering the same object twice works too, as its count
    // does not touch zero in between.
    SAFE_RELEASE(context->power);
    context->power = power;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId) {
    PAGED_CODE();
    *OutPort = nullptr;
    NTSTATUS injected = internal::InjectedStatus("PcNewPort");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    // One CSimPort class stands in for these three kinds of port and is told which one it is
    // through the class id.
    if (!IsEqualGUID(ClassId, CLSID_PortWaveCyclic) && !IsEqualGUID(ClassId, CLSID_PortTopology) &&
        !IsEqualGUID(ClassId, CLSID_PortWaveRT)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* port = new (NonPagedPoolNx, portcls::TagOf("PcPt")) internal::CSimPort(nullptr, ClassId);
    if (port == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The count starts at 0, so this is the caller's reference.
    port->AddRef();
    *OutPort = static_cast<IPortTopology*>(port);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown) {
    PAGED_CODE();
    // Hooks run before the lock is taken, so they can call into this module without a deadlock.
    internal::RunCallHooks("PcRegisterSubdevice");
    NTSTATUS injected = internal::InjectedStatus("PcRegisterSubdevice");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    AdapterContext* context = portcls::Context(DeviceObject);
    if (context == nullptr || Name == nullptr || Unknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string name(reinterpret_cast<const char16_t*>(Name));
    std::lock_guard<std::mutex> lock(portcls::S().mutex);
    auto& list = portcls::S().subdevices[DeviceObject];
    // Duplicates are looked for before the limit is checked, so a name already taken is reported
    // as a collision even when the list is full.
    for (const Subdevice& s : list) {
        if (s.name == name) {
            return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    if (list.size() >= context->maxObjects) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The list's own reference, dropped in ReleaseAdapter or handed on by TakeSubdevice.
    Unknown->AddRef();
    list.push_back(Subdevice{name, Unknown});
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                                     ULONG RegistryKeyType, ACCESS_MASK DesiredAccess,
                                     PVOID DeviceObject, PVOID SubDevice,
                                     POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                                     PULONG Disposition) {
    PAGED_CODE();
    *OutRegistryKey = nullptr;
    NTSTATUS injected = internal::InjectedStatus("PcNewRegistryKey");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    HANDLE handle = nullptr;
    NTSTATUS status;
    // A general key is named by ObjectAttributes. Driver and device keys are found through the
    // adapter's PDO instead; they make no use of ObjectAttributes or CreateOptions, and
    // Disposition is not written for them.
    if (RegistryKeyType == GeneralRegistryKey) {
        if (ObjectAttributes == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        status = ZwCreateKey(&handle, DesiredAccess, ObjectAttributes, 0, nullptr, CreateOptions,
                             Disposition);
    } else if (RegistryKeyType == DriverRegistryKey || RegistryKeyType == DeviceRegistryKey) {
        AdapterContext* context = portcls::Context(static_cast<PDEVICE_OBJECT>(DeviceObject));
        if (context == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        status = IoOpenDeviceRegistryKey(
            context->pdo,
            RegistryKeyType == DriverRegistryKey ? PLUGPLAY_REGKEY_DRIVER : PLUGPLAY_REGKEY_DEVICE,
            DesiredAccess, &handle);
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The handle belongs to WrapKey from here on, even if it fails, so there is no ZwClose in this
    // function.
    return portcls::WrapKey(handle, OuterUnknown, OutRegistryKey);
}
