// io.cpp - the I/O manager: device objects and stacks, IRP dispatch and completion, device
// interfaces, device keys and properties, work items; and the front end that tests drive.
#include "internal.h"
#include "power_internal.h"
#include "process_internal.h"

#include <sim/wdk/io.h>
#include <sim/wdk/kernel_counts.h>
#include <sim/wdk/registry.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace sim::wdk::io {
namespace {

// These go into the Type field of the objects made here; IofCompleteRequest checks the IRP value
// before it walks an IRP.
constexpr SHORT kIoTypeDevice = 3;
constexpr SHORT kIoTypeDriver = 4;
constexpr SHORT kIoTypeFile = 5;
constexpr SHORT kIoTypeIrp = 6;

// The front end's copy of what CreatePdo was given. Having an entry in IoState::pdos is what makes
// a device a PDO for the interface, key and property routines.
struct PdoInfo {
    DeviceSpec spec;
};

struct InterfaceRecord {
    DeviceInterface info;
};

// State shared by the front end and the Io routines. The mutex is not recursive, so it must be
// released before calling anything that takes it again, completion routines included. The two
// counters are atomic and change without it.
struct IoState {
    std::mutex mutex;
    std::map<PDEVICE_OBJECT, PdoInfo> pdos;   // guarded by mutex
    // Disabling an interface flips its flag but keeps the record; records go in ResetIo.
    std::vector<InterfaceRecord> interfaces;  // guarded by mutex
    // Keyed by PnP minor function; BusDispatch consults it for IRP_MJ_PNP requests alone.
    std::map<UCHAR, NTSTATUS> busStatus;      // guarded by mutex
    // Raised by InitializeIrp and lowered by IoFreeIrp or FreeFrontEndIrp, so an IRP that is
    // reused still counts once.
    std::atomic<size_t> liveIrps{0};
    // Lowered when the last reference to a device goes, which can be later than its
    // IoDeleteDevice.
    std::atomic<size_t> liveDevices{0};
    PDRIVER_OBJECT busDriver = nullptr;  // guarded by mutex
};

// Allocated on first use and not destroyed, so threads still running at process exit can use it.
IoState& S() {
    static IoState* s = new IoState;
    return *s;
}

// Packs four characters with the first in the lowest byte: "Irp " gives 0x20707249. The parameter
// type accepts just an array of five, four characters and the terminator.
ULONG TagOf(const char (&t)[5]) {
    return ULONG(UCHAR(t[0])) | ULONG(UCHAR(t[1])) << 8 | ULONG(UCHAR(t[2])) << 16 |
           ULONG(UCHAR(t[3])) << 24;
}

// Length is in bytes and the text need not be terminated. A null string or null Buffer gives an
// empty result.
std::u16string ToU16(const UNICODE_STRING* s) {
    if (s == nullptr || s->Buffer == nullptr) {
        return {};
    }
    return std::u16string(reinterpret_cast<const char16_t*>(s->Buffer), s->Length / sizeof(WCHAR));
}

// Atomic because BusDispatch reads it without taking the mutex.
std::atomic<internal::BusExtension> g_busExtension{nullptr};

// The bottom of each stack built on CreatePdo. The idle filter is asked first, then the bus
// extension, then the plain answers below. Whoever answers true has taken over the IRP, so it must
// not be touched or completed again here.
NTSTATUS BusDispatch(PDEVICE_OBJECT device, PIRP irp) {
    internal::BusExtension extension = g_busExtension.load();
    NTSTATUS handled = STATUS_SUCCESS;
    if (internal::UsbIdleBusFilter(device, irp, &handled)) {
        return handled;
    }
    if (extension != nullptr && extension(device, irp, &handled)) {
        return handled;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    if (stack->MajorFunction == IRP_MJ_PNP) {
        // The lock covers the lookup and ends with this block. IoCompleteRequest below runs
        // drivers' completion routines, which may call routines that take the same mutex.
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().busStatus.find(stack->MinorFunction);
        if (it != S().busStatus.end()) {
            // A status set by a test wins over the built-in answers. Otherwise the request
            // succeeds, except for the queries below, which keep the status they arrived with.
            status = it->second;
        } else if (stack->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS ||
                   stack->MinorFunction == IRP_MN_QUERY_ID ||
                   stack->MinorFunction == IRP_MN_QUERY_INTERFACE) {
            status = irp->IoStatus.Status;  // nothing to add
        }
    } else if (stack->MajorFunction == IRP_MJ_POWER) {
        PoStartNextPowerIrp(irp);
    } else {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    // The status must be in the IRP before it is completed. The local copy is returned because the
    // IRP may already be freed once IoCompleteRequest is back.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Builds a driver object whose parts are separate heap allocations; UnloadDriver frees them.
PDRIVER_OBJECT NewDriverObject(const std::u16string& name) {
    auto* driver = new DRIVER_OBJECT{};
    driver->Type = kIoTypeDriver;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = new DRIVER_EXTENSION{};
    driver->DriverExtension->DriverObject = driver;
    // DriverName.Buffer points into this string, so it must live as long as the driver.
    // DriverSection keeps the pointer for UnloadDriver to delete.
    auto* text = new std::u16string(u"\\Driver\\" + name);
    driver->DriverName.Buffer = reinterpret_cast<PWSTR>(text->data());
    driver->DriverName.Length = USHORT(text->size() * sizeof(WCHAR));
    driver->DriverName.MaximumLength = driver->DriverName.Length;
    driver->DriverSection = text;
    return driver;
}

// Creates the bus driver at the first call and returns the same one afterwards. It takes the state
// mutex itself, so the caller must not hold it.
PDRIVER_OBJECT BusDriver() {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().busDriver == nullptr) {
        S().busDriver = NewDriverObject(u"SimBus");
        for (auto& f : S().busDriver->MajorFunction) {
            f = BusDispatch;
        }
    }
    return S().busDriver;
}

// Each attached device's lower neighbour (AttachedDevice points up, as on Windows).
std::mutex g_stackMutex;
// IoAttachDeviceToDeviceStack adds an entry and IoDetachDevice removes it. A device without an
// entry is the bottom of its stack.
std::map<PDEVICE_OBJECT, PDEVICE_OBJECT> g_lower;  // guarded by g_stackMutex

// Follows the lower neighbours down to the PDO; a device that is attached to nothing is returned
// as it is. Some callers hold the state mutex here, so the lock order is state mutex first, then
// g_stackMutex.
PDEVICE_OBJECT Bottom(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> lock(g_stackMutex);
    for (;;) {
        auto it = g_lower.find(device);
        if (it == g_lower.end()) {
            return device;
        }
        device = it->second;
    }
}

// Follows AttachedDevice upwards. It takes g_stackMutex itself, which is why the attach routine
// calls it before locking.
PDEVICE_OBJECT Top(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> lock(g_stackMutex);
    while (device->AttachedDevice != nullptr) {
        device = device->AttachedDevice;
    }
    return device;
}

// A fresh IRP with every stack location free, counted as live.
void InitializeIrp(PIRP irp, size_t size, CCHAR stackSize) {
    memset(irp, 0, size);
    irp->Type = kIoTypeIrp;
    irp->Size = USHORT(size);
    irp->StackCount = stackSize;
    // One past the last location means that no location is current yet. The number counts down as
    // the IRP travels: with two locations it starts at 3 and the first driver called sees 2.
    irp->CurrentLocation = CCHAR(stackSize + 1);
    // The stack locations lie directly behind the IRP header, so this points just past the last of
    // them and matches CurrentLocation.
    irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    // A PnP IRP starts out as not supported; a query that nobody answers comes back from
    // BusDispatch with this status.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    S().liveIrps += 1;
}

// A front-end IRP: allocated outside the pool so that injected pool failures hit the driver only.
PIRP NewFrontEndIrp(CCHAR stackSize) {
    size_t size = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<PIRP>(::operator new(size));
    InitializeIrp(irp, size, stackSize);
    // IoReuseIrp carries this mark over when it clears an IRP.
    irp->AllocationFlags = 1;  // front end
    return irp;
}

// The counterpart of NewFrontEndIrp. IRPs from IoAllocateIrp are pool memory and must go through
// IoFreeIrp instead.
void FreeFrontEndIrp(PIRP irp) {
    S().liveIrps -= 1;
    ::operator delete(irp);
}

// Lives on the stack of SendAndWait, which does not return before the event is set.
struct Waiter {
    KEVENT done;
};

// Setting the event lets the waiter go on and free the IRP. The returned status makes
// IofCompleteRequest stop at once, without another look at the IRP.
NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    KeSetEvent(&static_cast<Waiter*>(context)->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends an IRP built by the front end to a device and waits for its completion.
NTSTATUS SendAndWait(PDEVICE_OBJECT target, PIRP irp, const IO_STACK_LOCATION& request) {
    Waiter waiter;
    KeInitializeEvent(&waiter.done, NotificationEvent, FALSE);
    // The front end owns the top stack location; the driver gets the one below it.
    IoSetNextIrpStackLocation(irp);
    // The routine is stored in the next location, the one the driver will get. Copying the request
    // there would wipe it out, so the three completion fields are saved first and put back
    // afterwards.
    IoSetCompletionRoutine(irp, SignalOnCompletion, &waiter, TRUE, TRUE, TRUE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    PIO_COMPLETION_ROUTINE routine = next->CompletionRoutine;
    PVOID context = next->Context;
    UCHAR control = next->Control;
    *next = request;
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = control;
    internal::ProcessRequestScope issued(irp);
    NTSTATUS status = IoCallDriver(target, irp);
    // The wait happens whatever dispatch returned. For an IRP that was completed on the spot the
    // event is already set; a driver that never completes its IRP blocks the caller here.
    KeWaitForSingleObject(&waiter.done, Executive, KernelMode, FALSE, nullptr);
    // A dispatch routine must return STATUS_PENDING or the status it completed the IRP with. A
    // mismatch is reported and the request carries on.
    if (status != STATUS_PENDING && status != irp->IoStatus.Status) {
        DbgPrint("I/O manager: dispatch returned 0x%08x but completed the IRP with 0x%08x\n",
                 status, irp->IoStatus.Status);
    }
    // The final status is read from the IRP, since the dispatch result may have been
    // STATUS_PENDING.
    return irp->IoStatus.Status;
}

}  // namespace

// Returns the driver object even when the entry routine fails; the outcome goes to *status, which
// may be null. The caller releases the object with UnloadDriver either way.
PDRIVER_OBJECT LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& serviceName,
                          NTSTATUS* status) {
    PDRIVER_OBJECT driver = NewDriverObject(serviceName);
    driver->DriverInit = entry;
    std::u16string path =
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
    // The four bytes are the little-endian form of a REG_DWORD of 3.
    registry::SetValue(path, u"Start", REG_DWORD, {3, 0, 0, 0});
    UNICODE_STRING registryPath;
    // The path is a local string, so it is valid during the entry call alone; a driver that wants
    // it later has to copy it.
    registryPath.Buffer = reinterpret_cast<PWSTR>(path.data());
    registryPath.Length = USHORT(path.size() * sizeof(WCHAR));
    registryPath.MaximumLength = registryPath.Length;
    NTSTATUS result = entry(driver, &registryPath);
    if (status != nullptr) {
        *status = result;
    }
    return driver;
}

// Runs DriverUnload when there is one, then frees what NewDriverObject allocated. IoDeleteDevice
// reads the driver object, so the driver's devices must be deleted by the end of DriverUnload.
void UnloadDriver(PDRIVER_OBJECT driver) {
    if (driver->DriverUnload != nullptr) {
        driver->DriverUnload(driver);
    }
    delete static_cast<std::u16string*>(driver->DriverSection);
    delete driver->DriverExtension;
    delete driver;
}

// Makes a device of the bus driver and remembers a copy of its spec. Returns null when
// IoCreateDevice fails, which a test can inject.
PDEVICE_OBJECT CreatePdo(const DeviceSpec& spec) {
    PDEVICE_OBJECT pdo = nullptr;
    NTSTATUS status = IoCreateDevice(BusDriver(), 0, nullptr, FILE_DEVICE_BUS_EXTENDER,
                                     FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo);
    if (!NT_SUCCESS(status)) {
        return nullptr;
    }
    // IoCreateDevice sets this flag and leaves it to the creator to clear.
    pdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    // The PnP manager creates the device's instance key when it enumerates the device.
    registry::SetValue(
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\" + spec.instancePath,
        u"DeviceDesc", REG_SZ, registry::WideBytes(spec.deviceDescription + u'\0'));
    // Locked after the calls to IoCreateDevice and the registry, so neither runs under the mutex.
    // From here on the device counts as a PDO.
    std::lock_guard<std::mutex> lock(S().mutex);
    S().pdos[pdo] = PdoInfo{spec};
    return pdo;
}

// The spec goes first, then the USB stack's knowledge, and the device last, because its memory may
// vanish with that reference. Devices attached above must be detached beforehand or IoDeleteDevice
// raises a bug check.
void DeletePdo(PDEVICE_OBJECT pdo) {
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().pdos.erase(pdo);
    }
    internal::ForgetUsbDevice(pdo);
    IoDeleteDevice(pdo);
}

// Makes the bus answer this PnP minor function with the given status, unless the idle filter or
// the extension takes the IRP first. A later call replaces the value, and ResetIo removes it.
void SetBusStatus(UCHAR minorFunction, NTSTATUS status) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().busStatus[minorFunction] = status;
}

// Accepts any device of the stack. The PDO at its bottom must be known: the bracket lookup would
// add an entry for an unknown one, so IoOpenDeviceRegistryKey checks first.
std::u16string DriverKeyPath(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\" +
           S().pdos[Bottom(pdo)].spec.driverKey;
}

// Same precondition as DriverKeyPath; the path leads to the device's instance key instead of its
// class key.
std::u16string DeviceKeyPath(PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lock(S().mutex);
    return u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\" +
           S().pdos[Bottom(pdo)].spec.instancePath + u"\\Device Parameters";
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    if (driver->DriverExtension->AddDevice == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return driver->DriverExtension->AddDevice(driver, pdo);
}

// Sends the request to the top of the stack and returns its final status. The reference keeps the
// top device's memory valid until the end, even if a remove request makes its driver detach and
// delete it.
NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minorFunction) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    // One location more than the stack needs, for the front end itself: three stacked devices give
    // a StackSize of 3 and an IRP of 4 locations.
    PIRP irp = NewFrontEndIrp(CCHAR(top->StackSize + 1));
    IO_STACK_LOCATION request = {};
    request.MajorFunction = IRP_MJ_PNP;
    request.MinorFunction = minorFunction;
    NTSTATUS status = SendAndWait(top, irp, request);
    FreeFrontEndIrp(irp);
    ObDereferenceObject(top);
    return status;
}

// Follows the same path as SendPnp, with the power state in the request parameters.
NTSTATUS SendSetPower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    PIRP irp = NewFrontEndIrp(CCHAR(top->StackSize + 1));
    IO_STACK_LOCATION request = {};
    request.MajorFunction = IRP_MJ_POWER;
    request.MinorFunction = IRP_MN_SET_POWER;
    request.Parameters.Power.Type = DevicePowerState;
    request.Parameters.Power.State.DeviceState = state;
    NTSTATUS status = SendAndWait(top, irp, request);
    FreeFrontEndIrp(irp);
    ObDereferenceObject(top);
    return status;
}

// On success the file object, its name and the device reference pass to *out, and Close gives them
// back. On failure all three are released here and *out is left alone.
NTSTATUS Create(PDEVICE_OBJECT pdo, const std::u16string& fileName, OpenFile* out) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    auto* file = new FILE_OBJECT{};
    file->Type = kIoTypeFile;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = top;
    // A heap copy, because the driver may read FileName for as long as the file is open.
    auto* name = new std::u16string(fileName);
    file->FileName.Buffer = reinterpret_cast<PWSTR>(name->data());
    file->FileName.Length = USHORT(name->size() * sizeof(WCHAR));
    file->FileName.MaximumLength = file->FileName.Length;
    file->SectionObjectPointer = name;  // the front end's own record of the name
    PIRP irp = NewFrontEndIrp(CCHAR(top->StackSize + 1));
    IO_STACK_LOCATION request = {};
    request.MajorFunction = IRP_MJ_CREATE;
    request.FileObject = file;
    irp->Tail.Overlay.OriginalFileObject = file;
    NTSTATUS status = SendAndWait(top, irp, request);
    FreeFrontEndIrp(irp);
    // A create that failed leaves no open file, so no cleanup or close request is sent for it.
    if (!NT_SUCCESS(status)) {
        delete name;
        delete file;
        ObDereferenceObject(top);
        return status;
    }
    out->file = file;
    out->device = top;  // the reference is held until Close
    return status;
}

namespace {

// IRP_MJ_CLEANUP or IRP_MJ_CLOSE for an open file.
NTSTATUS SendFileRequest(const OpenFile& open, UCHAR majorFunction) {
    // Uses the device that was on top when the file was opened, even if another has been attached
    // above it since.
    PIRP irp = NewFrontEndIrp(CCHAR(open.device->StackSize + 1));
    IO_STACK_LOCATION request = {};
    request.MajorFunction = majorFunction;
    request.FileObject = open.file;
    NTSTATUS status = SendAndWait(open.device, irp, request);
    FreeFrontEndIrp(irp);
    return status;
}

}  // namespace

// Leaves the file object in place; Close has to follow to release it.
NTSTATUS Cleanup(const OpenFile& open) {
    return SendFileRequest(open, IRP_MJ_CLEANUP);
}

// Frees the file whatever status the driver returned, then empties the caller's OpenFile so that
// it holds no stale pointers.
NTSTATUS Close(OpenFile& open) {
    NTSTATUS status = SendFileRequest(open, IRP_MJ_CLOSE);
    delete static_cast<std::u16string*>(open.file->SectionObjectPointer);
    delete open.file;
    ObDereferenceObject(open.device);
    open = OpenFile{};
    return status;
}

// Builds the buffers for the code's transfer method, sends the request and copies the result back.
// The buffers are locals that outlive the IRP's trip, because SendAndWait returns after
// completion.
NTSTATUS DeviceControl(const OpenFile& open, ULONG code, const std::vector<uint8_t>& input,
                       std::vector<uint8_t>* output, ULONG outputLength, ULONG_PTR* information) {
    PIRP irp = NewFrontEndIrp(CCHAR(open.device->StackSize + 1));
    IO_STACK_LOCATION request = {};
    request.MajorFunction = IRP_MJ_DEVICE_CONTROL;
    request.FileObject = open.file;
    request.Parameters.DeviceIoControl.IoControlCode = code;
    request.Parameters.DeviceIoControl.InputBufferLength = ULONG(input.size());
    request.Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    std::vector<uint8_t> systemBuffer;
    // Private copies, so a driver that writes to its input does not change the caller's vector.
    std::vector<uint8_t> userInput = input;
    std::vector<uint8_t> userOutput(outputLength);
    if (output != nullptr && METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER) {
        // The caller's output buffer as it stands (a KS SET carries its value there).
        std::copy_n(output->begin(), std::min<size_t>(output->size(), outputLength),
                    userOutput.begin());
    }
    if (METHOD_FROM_CTL_CODE(code) == METHOD_BUFFERED) {
        // Input and output share one buffer, sized for the larger. With 8 bytes in and 32 out, the
        // first 8 hold the input and the other 24 hold 0xCD, so output that the driver did not
        // write does not pass for zeros.
        systemBuffer.assign(std::max<size_t>(input.size(), outputLength), 0xCD);
        std::copy(input.begin(), input.end(), systemBuffer.begin());
        irp->AssociatedIrp.SystemBuffer = systemBuffer.empty() ? nullptr : systemBuffer.data();
    } else {
        request.Parameters.DeviceIoControl.Type3InputBuffer =
            userInput.empty() ? nullptr : userInput.data();
        irp->UserBuffer = userOutput.empty() ? nullptr : userOutput.data();
    }
    irp->RequestorMode = UserMode;
    NTSTATUS status = SendAndWait(open.device, irp, request);
    // Read now because the IRP is freed before this function returns.
    ULONG_PTR info = irp->IoStatus.Information;
    // NT_ERROR is true for error codes alone, so a warning such as STATUS_BUFFER_OVERFLOW is
    // checked and copied like a success. Without an output buffer, Information may hold any value.
    if (METHOD_FROM_CTL_CODE(code) == METHOD_BUFFERED && !NT_ERROR(status) && outputLength != 0 &&
        info > outputLength) {
        // The I/O manager would copy Information bytes into the caller's smaller buffer.
        internal::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(irp), info, outputLength,
                           0,
                           "a buffered request completed with Information above its output length");
    }
    if (METHOD_FROM_CTL_CODE(code) == METHOD_BUFFERED && !NT_ERROR(status)) {
        // As the I/O manager does: copy back Information bytes, never more than the output size.
        size_t n = std::min<size_t>(info, outputLength);
        // n cannot exceed either buffer, as the system buffer is at least outputLength long. With
        // Information 12 and room for 32, the caller gets 12 bytes.
        std::copy(systemBuffer.begin(), systemBuffer.begin() + n, userOutput.begin());
        userOutput.resize(n);
    } else if (METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED) {
        // Here the driver wrote straight into userOutput, so it just needs trimming to the
        // reported length.
        userOutput.resize(std::min<size_t>(info, outputLength));
    } else {
        // A buffered request that failed hands back no data, so the caller's vector ends up empty.
        userOutput.clear();
    }
    if (output != nullptr) {
        *output = userOutput;
    }
    if (information != nullptr) {
        *information = info;
    }
    FreeFrontEndIrp(irp);
    return status;
}

// Returns a copy taken under the lock, with disabled interfaces included.
std::vector<DeviceInterface> Interfaces() {
    std::lock_guard<std::mutex> lock(S().mutex);
    std::vector<DeviceInterface> out;
    for (const auto& r : S().interfaces) {
        out.push_back(r.info);
    }
    return out;
}

size_t LiveIrps() {
    return S().liveIrps.load();
}
size_t LiveDeviceObjects() {
    return S().liveDevices.load();
}

}  // namespace sim::wdk::io

namespace sim::wdk::internal {

// Passing null removes the extension. BusDispatch loads the pointer once per IRP, so a request
// already under way keeps the one it read.
void SetBusExtension(BusExtension extension) {
    io::g_busExtension.store(extension);
}

// Drops interfaces and scripted bus statuses. The PDOs, the bus driver and the live counters are
// left as they are.
void ResetIo() {
    std::lock_guard<std::mutex> lock(io::S().mutex);
    io::S().interfaces.clear();
    io::S().busStatus.clear();
}

}  // namespace sim::wdk::internal

using namespace sim::wdk;
using namespace sim::wdk::io;
using sim::wdk::internal::BugCheck;

// Allocates the device and its extension as one zeroed block, links it into the driver's list and
// registers it with one reference. *DeviceObject is null on failure.
extern "C" NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                                   PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                                   ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                                   PDEVICE_OBJECT* DeviceObject) {
    *DeviceObject = nullptr;
    NTSTATUS injected = internal::InjectedStatus("IoCreateDevice");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    size_t extension = ALIGN_UP_BY(DeviceExtensionSize, 16);
    // The extra 16 bytes make room for rounding the end of DEVICE_OBJECT up to the 16-byte
    // boundary where the extension starts. The extension size is rounded as well: 20 becomes 32.
    auto* memory = static_cast<UCHAR*>(::operator new(sizeof(DEVICE_OBJECT) + 16 + extension));
    memset(memory, 0, sizeof(DEVICE_OBJECT) + 16 + extension);
    auto* device = reinterpret_cast<PDEVICE_OBJECT>(memory);
    device->Type = kIoTypeDevice;
    device->Size = USHORT(sizeof(DEVICE_OBJECT) + extension);
    device->DriverObject = DriverObject;
    device->DeviceType = DeviceType;
    device->Characteristics = DeviceCharacteristics;
    // A device on its own needs one stack location; attaching it to a stack raises the number.
    device->StackSize = 1;
    device->Flags = DO_DEVICE_INITIALIZING;
    device->DeviceExtension =
        DeviceExtensionSize != 0 ? memory + ALIGN_UP_BY(sizeof(DEVICE_OBJECT), 16) : nullptr;
    // New devices go to the head of the list, so a driver that walks it meets the newest first.
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
    S().liveDevices += 1;
    // The single reference is the one that IoDeleteDevice drops. The lambda runs when the last
    // reference goes and frees the whole block, extension included.
    internal::RegisterObject(
        device,
        [](void* p) {
            S().liveDevices -= 1;
            ::operator delete(p);
        },
        1);
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

extern "C" VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    PDRIVER_OBJECT driver = DeviceObject->DriverObject;
    // Walks the links rather than the devices, so removing the first device needs no special case.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link != nullptr;
         link = &(*link)->NextDevice) {
        if (*link == DeviceObject) {
            *link = DeviceObject->NextDevice;
            break;
        }
    }
    // AttachedDevice points upwards, so a stack has to be taken down from the top, with
    // IoDetachDevice before each delete.
    if (DeviceObject->AttachedDevice != nullptr) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(DeviceObject), 0, 0, 0,
                 "IoDeleteDevice of a device that another device is still attached to");
    }
    // The memory stays while others hold references, such as a work item that is queued for the
    // device.
    ObfDereferenceObject(DeviceObject);
}

// Attaches above the current top of the target's stack, not necessarily to the target itself, and
// returns the device that is now directly below. A driver must send its IRPs down to that one.
extern "C" PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                                      PDEVICE_OBJECT TargetDevice) {
    PDEVICE_OBJECT top = Top(TargetDevice);
    std::lock_guard<std::mutex> lock(g_stackMutex);
    top->AttachedDevice = SourceDevice;
    g_lower[SourceDevice] = top;
    // With a PDO of size 1, the first device attached gets 2 and the next one 3, so an IRP made
    // for the top has a location for every device below.
    SourceDevice->StackSize = CCHAR(top->StackSize + 1);
    return top;
}

// Takes the lower device, the one the attach routine returned, and not the device that is leaving.
// Nothing happens when no device is attached to it.
extern "C" VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    std::lock_guard<std::mutex> lock(g_stackMutex);
    PDEVICE_OBJECT upper = TargetDevice->AttachedDevice;
    if (upper != nullptr) {
        g_lower.erase(upper);
    }
    TargetDevice->AttachedDevice = nullptr;
}

// The caller owns the added reference and must drop it with ObDereferenceObject.
extern "C" PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    PDEVICE_OBJECT top = Top(DeviceObject);
    ObfReferenceObject(top);
    return top;
}

// Driver IRPs come from the pool, so an injected pool failure shows up here as a null return.
extern "C" PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
    size_t size = IoSizeOfIrp(StackSize);
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPoolNx, size, TagOf("Irp ")));
    if (irp == nullptr) {
        return nullptr;
    }
    InitializeIrp(irp, size, StackSize);
    return irp;
}

extern "C" VOID IoFreeIrp(PIRP Irp) {
    S().liveIrps -= 1;
    ExFreePoolWithTag(Irp, TagOf("Irp "));
}

// Clears the IRP for another trip but keeps its size, stack count and allocation flags, which
// describe the memory rather than the request. The live count does not change, as no IRP is added.
extern "C" VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
    CCHAR stackSize = Irp->StackCount;
    USHORT size = Irp->Size;
    UCHAR flags = Irp->AllocationFlags;
    memset(Irp, 0, size);
    Irp->Type = kIoTypeIrp;
    Irp->Size = size;
    Irp->StackCount = stackSize;
    Irp->AllocationFlags = flags;
    Irp->CurrentLocation = CCHAR(stackSize + 1);
    Irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + stackSize;
    Irp->IoStatus.Status = Iostatus;
}

// Moves the IRP to the next stack location and calls the dispatch routine of the target's driver.
extern "C" NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                 "IoCallDriver above DISPATCH_LEVEL");
    }
    IoSetNextIrpStackLocation(Irp);
    // Locations count down to 1. An IRP with two of them goes 3, 2, 1, and a third call reaches 0
    // and is stopped before it can use memory outside the array.
    if (Irp->CurrentLocation <= 0) {
        BugCheck(NO_MORE_IRP_STACK_LOCATIONS, ULONG_PTR(Irp), 0, 0, 0,
                 "IoCallDriver without a free stack location");
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    // Recorded for later: IoCancelIrp and IofCompleteRequest take the device for their callbacks
    // from here.
    stack->DeviceObject = DeviceObject;
    PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    // A driver without a handler for this major function gets the IRP completed as an invalid
    // request on its behalf.
    if (dispatch == nullptr) {
        Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The major function is read before dispatch, since the IRP may be completed and freed by the
    // time the dispatch routine returns.
    internal::PowerIrpScope power(stack->MajorFunction == IRP_MJ_POWER);
    return dispatch(DeviceObject, Irp);
}

extern "C" VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
    if (Irp->CurrentLocation > Irp->StackCount + 1 || Irp->Type != kIoTypeIrp) {
        BugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, ULONG_PTR(Irp), 0, 0, 0,
                 "IoCompleteRequest of an IRP that is already complete");
    }
    // STATUS_PENDING is not a final status: a driver returns it from dispatch but must set another
    // one before completing.
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(Irp), 0, 0, 0,
                 "IoCompleteRequest with STATUS_PENDING");
    }
    // Climbs from the current location towards the creator of the IRP and calls the completion
    // routine found at each step.
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        // Taken out before the step up, because afterwards the current location is that of the
        // driver above.
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        // IoSetCompletionRoutine stores a driver's routine in the location below its own. Stepping
        // up first means the routine sees its own driver's location as the current one.
        IoSkipCurrentIrpStackLocation(Irp);
        // Read again at each step, since the routine just called may have changed the status.
        NTSTATUS status = Irp->IoStatus.Status;
        bool invoke =
            routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                   (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                   (Irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The device that set the routine. The creator of an IRP without a location of its own
            // gets null.
            PDEVICE_OBJECT device = Irp->CurrentLocation <= Irp->StackCount
                                        ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject
                                        : nullptr;
            // The routine has taken the IRP back and may even have freed it, so it must not be
            // touched any more.
            if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
                return;
            }
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // With no routine called to pass the pending mark upwards, it is done here. A
            // completion routine that does run has to call IoMarkIrpPending itself.
            IoMarkIrpPending(Irp);
        }
    }
    // The IRP left its last stack location: an IRP of the driver's own ends here; its owner
    // frees it.
}

extern "C" NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    return IofCallDriver(DeviceObject, Irp);
}

// Power IRPs are not queued by this layer, so there is no next one to start.
extern "C" VOID PoStartNextPowerIrp(PIRP Irp) {}

extern "C" POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type,
                                       POWER_STATE State) {
    return State;
}

// Returns TRUE when a cancel routine was found and called, else FALSE with just the Cancel flag
// set. Setting the flag first matters: a driver that installs its routine and then checks Cancel
// sees at least one of the two.
extern "C" BOOLEAN IoCancelIrp(PIRP Irp) {
    __atomic_store_n(&Irp->Cancel, BOOLEAN(TRUE), __ATOMIC_SEQ_CST);  // read by cancel-safe code
    // The exchange hands the routine to one side alone. A driver that swaps it out first keeps the
    // IRP, and this call then finds null.
    PDRIVER_CANCEL routine = __atomic_exchange_n(&Irp->CancelRoutine, nullptr, __ATOMIC_SEQ_CST);
    if (routine == nullptr) {
        return FALSE;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    routine(stack->DeviceObject, Irp);
    return TRUE;
}

namespace {

// Gives the lower-case form in braces, 38 characters, which fits the 40-byte buffer with its
// terminator.
std::u16string GuidText(const GUID& g) {
    char text[40];
    snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1,
             g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
             g.Data4[5], g.Data4[6], g.Data4[7]);
    return internal::FromUtf8(text);
}

// The text is copied to the pool with its terminator, and the owner of the string frees it. Length
// leaves the terminator out and MaximumLength counts it: "abc" gives 6 and 8.
bool MakePoolString(const std::u16string& text, PUNICODE_STRING out) {
    size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, TagOf("IoDi")));
    if (buffer == nullptr) {
        return false;
    }
    memcpy(buffer, text.c_str(), bytes);
    out->Buffer = buffer;
    out->Length = USHORT(text.size() * sizeof(WCHAR));
    out->MaximumLength = USHORT(bytes);
    return true;
}

}  // namespace

// Builds the symbolic link from the instance path, the class GUID and the reference string, and
// records it once. On success the caller owns the link's pool buffer, also when the interface was
// registered before.
extern "C" NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                              const GUID* InterfaceClassGuid,
                                              PUNICODE_STRING ReferenceString,
                                              PUNICODE_STRING SymbolicLinkName) {
    PAGED_CODE();
    NTSTATUS injected = internal::InjectedStatus("IoRegisterDeviceInterface");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    std::u16string instance;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().pdos.find(PhysicalDeviceObject);
        if (it == S().pdos.end()) {
            return STATUS_INVALID_DEVICE_REQUEST;  // only a PDO has interfaces
        }
        instance = it->second.spec.instancePath;
    }
    for (char16_t& c : instance) {
        if (c == u'\\') {
            c = u'#';
        }
    }
    std::u16string reference = ToU16(ReferenceString);
    std::u16string link = u"\\??\\" + instance + u"#" + GuidText(*InterfaceClassGuid);
    if (!reference.empty()) {
        link += u"\\" + reference;
    }
    // Done before the record is added, so a failed allocation leaves no interface behind.
    if (!MakePoolString(link, SymbolicLinkName)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    for (const auto& r : S().interfaces) {
        if (r.info.symbolicLink == link) {
            return STATUS_SUCCESS;  // registered before: the same link again
        }
    }
    DeviceInterface info;
    info.classGuid = *InterfaceClassGuid;
    info.referenceString = reference;
    info.symbolicLink = link;
    info.pdo = PhysicalDeviceObject;
    S().interfaces.push_back({info});
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    PAGED_CODE();
    NTSTATUS injected = internal::InjectedStatus("IoSetDeviceInterfaceState");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    std::u16string link = ToU16(SymbolicLinkName);
    std::lock_guard<std::mutex> lock(S().mutex);
    for (auto& r : S().interfaces) {
        if (r.info.symbolicLink == link) {
            // Enabling twice gives an informational status that still passes NT_SUCCESS. Disabling
            // twice is a plain success.
            if (Enable && r.info.enabled) {
                return STATUS_OBJECT_NAME_EXISTS;
            }
            r.info.enabled = Enable != FALSE;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Works for any device of a known stack and opens the driver key, the hardware profile key or the
// device key. *DeviceRegKey stays null when it fails before ZwCreateKey.
extern "C" NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                            ACCESS_MASK DesiredAccess, PHANDLE DeviceRegKey) {
    PAGED_CODE();
    *DeviceRegKey = nullptr;
    NTSTATUS injected = internal::InjectedStatus("IoOpenDeviceRegistryKey");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    PDEVICE_OBJECT pdo = Bottom(DeviceObject);
    {
        // Makes sure the PDO is known before the path helpers index the map. The lock ends with
        // this block because those helpers take the same mutex.
        std::lock_guard<std::mutex> lock(S().mutex);
        if (S().pdos.count(pdo) == 0) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
    }
    std::u16string path;
    // The order of the tests matters: the driver flag wins, and the profile case must come before
    // the plain device case, whose flag it also carries.
    if (DevInstKeyType & PLUGPLAY_REGKEY_DRIVER) {
        path = DriverKeyPath(pdo);
    } else if ((DevInstKeyType & PLUGPLAY_REGKEY_DEVICE) &&
               (DevInstKeyType & PLUGPLAY_REGKEY_CURRENT_HWPROFILE)) {
        // The device's key in the current hardware profile, named by its instance path.
        std::lock_guard<std::mutex> lock(S().mutex);
        path =
            u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\"
            u"System\\CurrentControlSet\\Enum\\" +
            S().pdos[pdo].spec.instancePath;
    } else if (DevInstKeyType & PLUGPLAY_REGKEY_DEVICE) {
        path = DeviceKeyPath(pdo);
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING name;
    // Points into path, which therefore has to stay unchanged until ZwCreateKey has returned.
    name.Buffer = reinterpret_cast<PWSTR>(path.data());
    name.Length = USHORT(path.size() * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    // The PnP manager creates the device's keys when it installs the device.
    return ZwCreateKey(DeviceRegKey, DesiredAccess, &attributes, 0, nullptr,
                       REG_OPTION_NON_VOLATILE, nullptr);
}

// A caller can ask twice: a first call with a short or null buffer returns STATUS_BUFFER_TOO_SMALL
// with the needed size in *ResultLength, and a second one fetches the value.
extern "C" NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject,
                                        DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                                        PVOID PropertyBuffer, PULONG ResultLength) {
    NTSTATUS injected = internal::InjectedStatus("IoGetDeviceProperty");
    if (!NT_SUCCESS(injected)) {
        *ResultLength = 0;
        return injected;
    }
    PDEVICE_OBJECT pdo = Bottom(DeviceObject);
    DeviceSpec spec;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().pdos.find(pdo);
        if (it == S().pdos.end()) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // Copied so that the value can be built without holding the lock.
        spec = it->second.spec;
    }
    std::u16string value;
    switch (DeviceProperty) {
        case DevicePropertyHardwareID:
            // A multi-string: every ID has its own terminator and one more ends the list. IDs "A"
            // and "B" make five units, 10 bytes.
            for (const auto& id : spec.hardwareIds) {
                value += id;
                value += u'\0';
            }
            value += u'\0';
            break;
        case DevicePropertyDeviceDescription:
            value = spec.deviceDescription + u'\0';
            break;
        case DevicePropertyDriverKeyName:
            value = spec.driverKey + u'\0';
            break;
        default:
            return STATUS_INVALID_PARAMETER_2;
    }
    ULONG bytes = ULONG(value.size() * sizeof(WCHAR));
    *ResultLength = bytes;
    // The size is already stored above. Nothing is copied in part: the buffer takes the whole
    // value with its terminators or stays untouched.
    if (BufferLength < bytes || PropertyBuffer == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(PropertyBuffer, value.data(), bytes);
    return STATUS_SUCCESS;
}

// Work items run on one worker thread at PASSIVE_LEVEL, in queue order.
struct _IO_WORKITEM {
    PDEVICE_OBJECT device;
    PIO_WORKITEM_ROUTINE routine;
    PVOID context;
    // True from IoQueueWorkItem until the worker takes the item off the queue; guarded by the
    // queue's mutex.
    bool queued;
};

namespace {

// One mutex and one condition variable serve both the worker, which waits for items, and
// DrainWorkItems, which waits for busy to reach zero.
struct WorkQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PIO_WORKITEM> items;              // guarded by mutex
    bool started = false;                        // guarded by mutex
    // An entry is erased when its count reaches zero, so a missing device means no work.
    std::map<PDEVICE_OBJECT, size_t> perDevice;  // guarded by mutex; queued or running
    size_t busy = 0;                             // guarded by mutex; queued or running
};

// Not destroyed, because the detached worker thread keeps waiting on it until the process ends.
WorkQueue& Q() {
    static WorkQueue* q = new WorkQueue;
    return *q;
}

// Takes one item at a time, runs it without the lock and then updates the counts. The loop has no
// exit; the thread ends with the process.
void* WorkerMain(void*) {
    std::unique_lock<std::mutex> lock(Q().mutex);
    for (;;) {
        Q().changed.wait(lock, [] { return !Q().items.empty(); });
        PIO_WORKITEM item = Q().items.front();
        Q().items.pop_front();
        // Cleared before the routine runs, so the routine may queue the same item again. The
        // fields are copied first because it may also free the item, which is not touched after
        // this.
        item->queued = false;
        PIO_WORKITEM_ROUTINE routine = item->routine;
        PVOID context = item->context;
        PDEVICE_OBJECT device = item->device;
        // The routine may queue more work, which takes this mutex, so it must run unlocked.
        lock.unlock();
        routine(device, context);
        lock.lock();
        // The counts drop after the routine has returned, so they cover running items as well as
        // waiting ones.
        if (--Q().perDevice[device] == 0) {
            Q().perDevice.erase(device);
        }
        Q().busy -= 1;
        Q().changed.notify_all();
        // Dropping the last reference destroys the device, so that is done outside the queue's
        // lock.
        lock.unlock();
        ObfDereferenceObject(device);
        lock.lock();
    }
    return nullptr;
}

}  // namespace

// Takes no reference on the device; that happens for the time the item is queued. Returns null
// when the pool allocation fails.
extern "C" PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
    auto* item = static_cast<PIO_WORKITEM>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(_IO_WORKITEM), TagOf("IoWk")));
    if (item != nullptr) {
        *item = _IO_WORKITEM{DeviceObject, nullptr, nullptr, false};
    }
    return item;
}

// The queue holds plain pointers, so an item must not be freed while it is waiting there. Its own
// routine may free it.
extern "C" VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
    ExFreePoolWithTag(IoWorkItem, TagOf("IoWk"));
}

extern "C" VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine,
                                WORK_QUEUE_TYPE QueueType, PVOID Context) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                 "IoQueueWorkItem above DISPATCH_LEVEL");
    }
    std::lock_guard<std::mutex> lock(Q().mutex);
    // An item has room for one routine and context, and a second queueing would overwrite those of
    // the first.
    if (IoWorkItem->queued) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(IoWorkItem), 0, 0, 0,
                 "IoQueueWorkItem of a work item that is already queued");
    }
    IoWorkItem->routine = WorkerRoutine;
    IoWorkItem->context = Context;
    IoWorkItem->queued = true;
    ObfReferenceObject(IoWorkItem->device);  // the device stays while its item is queued
    Q().items.push_back(IoWorkItem);
    Q().perDevice[IoWorkItem->device] += 1;
    Q().busy += 1;
    // The first item starts the worker, which is detached because nobody joins it. The new thread
    // blocks on the mutex until this function returns, and then finds the item in the queue.
    if (!Q().started) {
        Q().started = true;
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_create(&thread, &attributes, WorkerMain, nullptr);
        pthread_attr_destroy(&attributes);
    }
    // Drain callers wait on the same condition variable, so waking a single waiter could pick one
    // of them and leave the worker asleep.
    Q().changed.notify_all();
}

namespace sim::wdk {

// Includes the item that is running at the moment, if it belongs to this device.
size_t QueuedWorkItems(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> lock(Q().mutex);
    auto it = Q().perDevice.find(device);
    return it != Q().perDevice.end() ? it->second : 0;
}

// Waits for the items of all devices, and for those that running routines add meanwhile. A work
// item routine must not call it: its own item still counts as busy, so the wait would not end.
void DrainWorkItems() {
    std::unique_lock<std::mutex> lock(Q().mutex);
    Q().changed.wait(lock, [] { return Q().busy == 0; });
}

}  // namespace sim::wdk
