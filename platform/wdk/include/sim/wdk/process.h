// sim/wdk/process.h - control API of the layer's user processes: 64-bit and 32-bit (WOW64)
// processes with handle tables, user events that count their signals, files opened by handle,
// requests sent by the process's threads, and the process's address map.
//
// Thread-safe. A thread runs in the system process unless a Scope puts it in another. Handles of
// a 32-bit process fit in 32 bits; those of a 64-bit process lie above 4 GB, so a driver that
// truncates one fails. User addresses are not dereferenceable: tests reach mapped pages only
// through ReadUser/WriteUser, bounded to the mapped pages.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim::wdk::process {

enum class Width { Bits64, Bits32 };

// A user process (WOW64 for Bits32), held until Exit (and any reference a driver took).
PEPROCESS Create(Width width);
PEPROCESS System();
bool Is32Bit(PEPROCESS process);
// Exits the process in Windows' order: cancels its threads' pending requests and waits for them,
// closes its handles (IRP_MJ_CLEANUP in its context for each file whose last handle it held),
// then tears down its address map; a mapping still present is a bug check.
void Exit(PEPROCESS process);
size_t LiveProcesses();

// Runs the calling thread in the process until the scope ends (scopes nest).
class Scope {
  public:
    explicit Scope(PEPROCESS process);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    PEPROCESS m_previous;
};

// An event object (notification type, not signalled) and a handle to it with that access.
HANDLE CreateEvent(PEPROCESS process, ACCESS_MASK access = EVENT_ALL_ACCESS);
// How often KeSetEvent was called on the event behind the handle (0 for an unknown handle).
size_t Signals(PEPROCESS process, HANDLE event);
// Opens a file on the top of the PDO's stack (IRP_MJ_CREATE in the process's context).
NTSTATUS OpenFile(PEPROCESS process, PDEVICE_OBJECT pdo, const std::u16string& fileName,
                  HANDLE* out);
// A handle in `to` onto the object of `handle` in `from`, with the same access.
NTSTATUS DuplicateHandle(PEPROCESS from, HANDLE handle, PEPROCESS to, HANDLE* out);
// Closes a handle in the process's context. The last handle of a file sends IRP_MJ_CLEANUP there;
// IRP_MJ_CLOSE follows from the system process once no request holds the file.
NTSTATUS CloseHandle(PEPROCESS process, HANDLE handle);
size_t HandleCount(PEPROCESS process);
// The file object behind a file handle (NULL for another handle).
PFILE_OBJECT FileObjectOf(PEPROCESS process, HANDLE handle);

// IRP_MJ_DEVICE_CONTROL on a file handle from a thread of the process (as io::DeviceControl).
NTSTATUS DeviceControl(PEPROCESS process, HANDLE file, ULONG code,
                       const std::vector<uint8_t>& input, std::vector<uint8_t>* output,
                       ULONG outputLength, ULONG_PTR* information = nullptr);

// A device-control request sent from a thread of its own in the process, for requests that pend.
class Request {
  public:
    Request(PEPROCESS process, HANDLE file, ULONG code, std::vector<uint8_t> input,
            ULONG outputLength);
    ~Request();  // waits for the request
    NTSTATUS Wait();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};
// Requests of the process's threads that have been sent and not completed; waits until at least
// `count` are.
size_t PendingRequests(PEPROCESS process);
void WaitForPendingRequests(PEPROCESS process, size_t count);

// A 32-bit process's mappings start above 4 GB (so a driver's refusal of them can be tested).
void PlaceMappingsAbove4Gb(PEPROCESS process, bool above);
// Mappings in the process's address map, and in all processes.
size_t Mappings(PEPROCESS process);
size_t LiveUserMappings();
// Copies between the test and the process's mapped pages; false (nothing copied) unless the whole
// range lies in one mapping. Bytes are relaxed atomic accesses.
bool ReadUser(PEPROCESS process, uint64_t address, void* out, size_t bytes);
bool WriteUser(PEPROCESS process, uint64_t address, const void* in, size_t bytes);
// One aligned 32-bit relaxed atomic load or store; false when unaligned or not mapped.
bool ReadUser32(PEPROCESS process, uint64_t address, uint32_t* out);
bool WriteUser32(PEPROCESS process, uint64_t address, uint32_t value);

}  // namespace sim::wdk::process
