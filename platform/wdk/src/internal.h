// internal.h - shared pieces of the kernel layer's implementation (not part of its API).
#pragma once

#include <wdm.h>

#include <sim/wdk/faults.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

union _URB;
struct _USBD_INTERFACE_INFORMATION;

namespace sim::wdk::internal {

// Raises a bug check with a reason text; never returns.
[[noreturn]] void BugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                           const std::string& reason);

// Formats with the Windows meanings of the printf conversions. The narrow form writes wide
// arguments as UTF-8; the wide form widens narrow arguments byte by byte.
std::string FormatNarrow(const char* format, va_list args);
std::u16string FormatWide(const char16_t* format, va_list args);

std::string ToUtf8(const char16_t* text, size_t length);
std::u16string FromUtf8(const std::string& text);

// Objects with references (ObReferenceObject/ObDereferenceObject): the layer's own kernel objects
// register here with the function that destroys them when the last reference goes.
void RegisterObject(void* object, void (*destroy)(void*), LONG references);
bool IsRegisteredObject(void* object);

// Kernel handles onto registered objects. A handle holds one reference to its object.
enum class HandleKind { Thread, Key, File, Other };
HANDLE CreateHandle(void* object, HandleKind kind);
// The object behind a handle of that kind, or nullptr.
void* HandleObject(HANDLE handle, HandleKind kind);

// The dispatcher lock that guards every dispatcher object's state, and the clock.
int64_t InterruptTime100ns();
// Converts a wait's time-out (NULL: forever) to an absolute interrupt time; -1 means forever.
int64_t DeadlineFromTimeout(const LARGE_INTEGER* timeout);

// The name of an injection point, checked against sim::wdk::kFaultInjectionRoutines when the
// layer is compiled.
class FaultInjectionPoint {
  public:
    consteval FaultInjectionPoint(const char* routine) : m_routine(routine) {
        if (!IsFaultInjectionRoutine(routine)) {
            NotInTheFaultInjectionTable();
        }
    }
    const char* Routine() const { return m_routine; }

  private:
    static void NotInTheFaultInjectionTable() {}  // not constexpr: a call fails the compile
    const char* m_routine;
};

// Counts a call of the routine and returns the failure a test injected for it
// (sim/wdk/faults.h), or STATUS_SUCCESS.
NTSTATUS InjectedStatus(FaultInjectionPoint point);

// A bus that serves more than the plain PDO requests (the USB stack): it answers true when it
// handled (and completed) the IRP, with the dispatch result in *result.
using BusExtension = bool (*)(PDEVICE_OBJECT pdo, PIRP irp, NTSTATUS* result);
void SetBusExtension(BusExtension extension);
// The USB stack forgets the device of a PDO that is deleted.
void ForgetUsbDevice(PDEVICE_OBJECT pdo);

// Isochronous transfers (usb_isoch.cpp), called by the USB stack (usb.cpp) without its lock held
// unless stated. The facts of the device a URB went to:
struct UsbBusFacts {
    PDEVICE_OBJECT pdo;
    bool highSpeed;
    uint32_t frameOffset;  // bus frame number = interrupt time in ms + this
};
// URB_FUNCTION_ISOCH_TRANSFER.
NTSTATUS SubmitIsochUrb(const UsbBusFacts& bus, PIRP irp, ::_URB* urb);
// URB_FUNCTION_ABORT_PIPE: the pipe's isochronous transfers end (cancelled); at PASSIVE_LEVEL
// this returns once they are back.
void AbortIsochPipe(PDEVICE_OBJECT pdo, PVOID pipeHandle);
// A select-configuration or select-interface request filled this interface block (under the USB
// stack's lock): its pipes replace those of the interface's earlier setting.
void NoteUsbInterface(PDEVICE_OBJECT pdo, const ::_USBD_INTERFACE_INFORMATION& info);
// The device left the bus (unplug) or its PDO is deleted (forget): its transfers end.
void EndIsochTransfers(PDEVICE_OBJECT pdo, bool forget);
// The device's clock (usb_device_clock.cpp), called by the isochronous layer on its DPC; its lock
// is a leaf (it may be taken under the isochronous layer's lock, never the other way round).
struct IsochPacketTime {
    PDEVICE_OBJECT pdo;
    uint8_t endpoint;
    int64_t microframe;  // of the layer's interrupt time
    int64_t period;      // microframes the packet serves
    bool highSpeed;
};
struct TakenInPacket {
    bool scripted = false;  // a script row was taken
    bool replaces = false;  // its bytes (or status) replace what the device would send
    std::vector<uint8_t> bytes;
    LONG status = 0;  // USBD status of the packet
    uint32_t cutTo = UINT32_MAX;
};
TakenInPacket TakeScriptedInPacket(PDEVICE_OBJECT pdo, uint8_t endpoint);
// What the device's clock sends in an IN packet (feedback or capture); false when the endpoint is
// neither.
bool DeviceInPacket(const IsochPacketTime& time, uint32_t room, std::vector<uint8_t>* bytes);
// An OUT packet of `length` bytes reached the endpoint.
void DeviceOutPacket(const IsochPacketTime& time, uint32_t length);
// The URB status a test scripted for the endpoint's next transfer (USBD_STATUS_SUCCESS: none).
LONG TakeScriptedUrbStatus(PDEVICE_OBJECT pdo, uint8_t endpoint);
// A setting of the interface was selected with these endpoints: its streams stop and empty, and
// the endpoints run at the interface's clock. Unplugged: every stream of the device stops; a
// deleted PDO's device is forgotten.
void NoteStreamingSetting(PDEVICE_OBJECT pdo, uint8_t interfaceNumber,
                          const std::vector<uint8_t>& endpoints);
void StopAllDeviceStreams(PDEVICE_OBJECT pdo, bool forget);
void ResetUsbDeviceClock();
// The NTSTATUS an IRP completes with for a URB's USBD status.
NTSTATUS NtStatusOfUsbd(LONG usbd);
// The bounded descriptor walk of the USB helpers and the USB stack: the descriptor at p when it
// lies whole inside [p, end) with a bLength of at least two, else NULL; and the one after a
// whole descriptor, by the same rule.
const UCHAR* WholeDescriptor(const UCHAR* p, const UCHAR* end);
const UCHAR* NextDescriptor(const UCHAR* p, const UCHAR* end);

// The memory behind the pages of an MDL (mdl.cpp) and its size in bytes (whole pages), mapped or
// not; false when the MDL has no pages allocated.
bool MdlPages(PMDL mdl, UCHAR** memory, SIZE_T* bytes);

// The per-facility resets that ResetWorld runs.
void ResetFaults();
void ResetRegistry();
void ResetFiles();
void ResetIo();
void ResetUsb();
void ResetPortcls();
void ResetKsClient();
void ResetDebug();
void ResetObjects();
void ResetDispatcher();
void ResetCallbacks();
void ResetPool();
void ResetSysinfo();
void ResetIrqlOfThisThread();
void ResetLookaside();
void ResetMdl();
void ResetUsbIsoch();
void ResetPortclsDrm();

}  // namespace sim::wdk::internal
