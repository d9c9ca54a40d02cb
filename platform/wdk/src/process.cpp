// process.cpp - user processes: their handle tables, user events, files opened by handle, the
// requests their threads send, attaching to them, and their address maps with the MDLs built over
// non-paged pool that can be mapped into them.
#include "internal.h"
#include "process_internal.h"

#include <sim/wdk/io.h>
#include <sim/wdk/process.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

enum class HandleType { Event, File };

struct FileRecord;

// An Event entry owns one object reference; a File entry stands for one count in both handles and
// users of its FileRecord. Copying the struct takes none of these, so whoever adds a copy to a
// table must raise them first.
struct ProcessHandle {
    HandleType type;
    void* event;                       // the user event (a registered object) for Event
    std::shared_ptr<FileRecord> file;  // for File
    ACCESS_MASK access;
};

struct UserMapping {
    UCHAR* pages;  // the mapped pages in kernel memory
    SIZE_T bytes;  // whole pages
    PMDL mdl;
};

}  // namespace

struct _KPROCESS {
    // wow64 and system are set right after construction, before the process is handed out, and are
    // read without a lock from then on.
    bool wow64 = false;
    bool system = false;
    std::mutex mutex;
    std::map<HANDLE, ProcessHandle> handles;   // guarded by mutex
    // Grows by 4 with each handle and does not go back on close, so the value of a closed handle
    // stays invalid.
    ULONG_PTR nextHandle = 0;                  // guarded by mutex
    std::map<uint64_t, UserMapping> mappings;  // guarded by mutex; by page-aligned user address
    // Zero means that no address range is chosen yet; PlaceMapping then picks the base at the next
    // mapping.
    uint64_t nextAddress = 0;                  // guarded by mutex
    bool above4Gb = false;                     // guarded by mutex
    bool exited = false;                       // guarded by mutex
    // Requests sent by the process's threads. A recursive mutex: a cancel routine that exit runs
    // while holding it may complete the request on the same thread.
    std::recursive_mutex irpMutex;
    // The _any variant is needed because std::condition_variable waits only on a std::mutex, not
    // on a recursive one.
    std::condition_variable_any irpsChanged;
    std::set<PIRP> irps;  // guarded by irpMutex
};

namespace {

// A file opened by handle: IRP_MJ_CLEANUP when its last handle goes, IRP_MJ_CLOSE once nothing
// (handle or request) holds it.
struct FileRecord {
    sim::wdk::io::OpenFile open;
    std::mutex mutex;
    // Suppose one handle is open and one request runs: handles is 1 and users is 2. Closing the
    // handle brings them to 0 and 1, which sends the cleanup; the end of the request brings users
    // to 0, which sends the close.
    int handles = 0;  // guarded by mutex
    int users = 0;    // guarded by mutex; handles plus requests in flight
};

struct UserEvent {
    KEVENT event;  // first: the object's address is the event's
    // Counted up in NoteEventSet under the Layer's mutex but read by Signals without it, hence
    // atomic.
    std::atomic<size_t> signals{0};
};

struct PoolMdl {
    PEPROCESS process = nullptr;  // the process it is mapped into, or NULL
    // The page-aligned base of the mapping; the address the driver was given is this plus the
    // MDL's ByteOffset.
    uint64_t userAddress = 0;
};

constexpr ULONG kMdlTag = 0x206C644D;  // "Mdl "
constexpr ACCESS_MASK kFileAllAccess = 0x001F01FF;
constexpr uint64_t k32BitBase = 0x20000000;
// Exactly 2^32, so an address in this range loses its upper half when it is stored in 32 bits.
constexpr uint64_t k32BitAbove4GbBase = 0x100000000ull;
constexpr uint64_t k64BitBase = 0x7FF000000000ull;
constexpr ULONG_PTR k32BitFirstHandle = 0x104;
// Cut to 32 bits this becomes 0x104, which is not in a 64-bit process's table, so a handle that
// was truncated on the way fails the lookup.
constexpr ULONG_PTR k64BitFirstHandle = 0x100000000104ull;

struct Layer {
    // MapPoolMdl and UnmapPoolMdl take a process's mutex while holding this one, so code that
    // holds a process's mutex must not take this one. The deleter of a user event takes it too: do
    // not drop an event reference with it held.
    std::mutex mutex;
    std::set<PEPROCESS> live;           // guarded by mutex; created and not exited
    std::set<void*> events;             // guarded by mutex; live user events
    std::map<PMDL, PoolMdl> poolMdls;   // guarded by mutex
    std::atomic<size_t> eventCount{0};  // events.size(), read without the lock
    // Atomic because PlaceMapping and RemoveMapping change it under the mutex of one process,
    // which does not exclude other processes.
    std::atomic<size_t> userMappings{0};
};

Layer& L() {
    // Allocated once and not freed, so threads and object deleters that still run while the
    // program ends find it intact.
    static Layer* layer = new Layer;
    return *layer;
}

// Made on first use; it is neither registered as an object nor entered in the live set, so
// LiveProcesses does not count it.
PEPROCESS SystemProcess() {
    static PEPROCESS system = [] {
        auto* p = new _KPROCESS;
        p->system = true;
        return p;
    }();
    return system;
}

// Per thread, so switching the process here leaves the other threads where they are.
thread_local PEPROCESS t_current = nullptr;  // NULL: the system process

PEPROCESS Current() {
    return t_current != nullptr ? t_current : SystemProcess();
}

// Callers go straight on after the failed check without a return, and rely on this not coming
// back.
[[noreturn]] void Violation(ULONG_PTR p1, const std::string& reason) {
    sim::wdk::internal::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, p1, 0, 0, 0, reason);
}

// Takes over the event reference or the file counts that the entry stands for; the caller must
// have raised them before.
HANDLE AddHandle(PEPROCESS process, ProcessHandle entry) {
    std::lock_guard<std::mutex> lock(process->mutex);
    HANDLE handle = reinterpret_cast<HANDLE>(process->nextHandle);
    process->nextHandle += 4;
    process->handles[handle] = std::move(entry);
    return handle;
}

// Sends IRP_MJ_CLOSE and frees the file (from the system process: close comes in any context).
void CloseFile(const std::shared_ptr<FileRecord>& file) {
    sim::wdk::process::Scope system(SystemProcess());
    sim::wdk::io::Close(file->open);
}

void DropUser(const std::shared_ptr<FileRecord>& file) {
    bool last;
    {
        std::lock_guard<std::mutex> lock(file->mutex);
        // The decision falls under the lock, so just one thread sees the count reach zero; the
        // close is sent after unlocking, so the driver does not run with the file's mutex held.
        last = --file->users == 0;
    }
    if (last) {
        CloseFile(file);
    }
}

// Drops a handle entry that was taken out of its process's table, in that process's context.
void ReleaseHandle(PEPROCESS process, const ProcessHandle& entry) {
    if (entry.type == HandleType::Event) {
        // Gives up the table's reference; if it was the last one, the deleter set in CreateEvent
        // frees the event.
        ObfDereferenceObject(entry.event);
        return;
    }
    bool lastHandle;
    {
        std::lock_guard<std::mutex> lock(entry.file->mutex);
        lastHandle = --entry.file->handles == 0;
    }
    // This handle still counts in users while the cleanup runs, so the close cannot overtake it;
    // DropUser below gives up that count afterwards.
    if (lastHandle) {
        sim::wdk::process::Scope scope(process);
        sim::wdk::io::Cleanup(entry.file->open);
    }
    DropUser(entry.file);
}

// The copy takes no event reference and raises no file count. Its shared_ptr keeps the
// FileRecord's memory alive, but not the file open.
bool FindHandle(PEPROCESS process, HANDLE handle, ProcessHandle* out) {
    std::lock_guard<std::mutex> lock(process->mutex);
    auto it = process->handles.find(handle);
    if (it == process->handles.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

uint64_t PlaceMapping(PEPROCESS process, SIZE_T bytes, PMDL mdl, UCHAR* pages) {
    // Under process->mutex. A guard page separates mappings.
    if (process->nextAddress == 0) {
        process->nextAddress = !process->wow64     ? k64BitBase
                               : process->above4Gb ? k32BitAbove4GbBase
                                                   : k32BitBase;
    }
    uint64_t base = process->nextAddress;
    // With 4 KB pages, a two-page mapping at 0x20000000 moves the next one to 0x20003000. The page
    // at 0x20002000 belongs to no mapping, so an access that runs over the end fails in Resolve
    // instead of reaching a neighbour.
    process->nextAddress += bytes + PAGE_SIZE;
    process->mappings[base] = UserMapping{pages, bytes, mdl};
    L().userMappings += 1;
    return base;
}

// Locks process->mutex itself, and that mutex is not recursive, so callers must have released it.
void RemoveMapping(PEPROCESS process, uint64_t base, PMDL mdl) {
    std::lock_guard<std::mutex> lock(process->mutex);
    auto it = process->mappings.find(base);
    if (it == process->mappings.end() || it->second.mdl != mdl) {
        Violation(ULONG_PTR(mdl),
                  "MmUnmapLockedPages of a user address the current process does "
                  "not map for this MDL");
    }
    process->mappings.erase(it);
    L().userMappings -= 1;
}

// The kernel bytes behind [address, address + bytes) when one mapping holds them all; under
// process->mutex.
UCHAR* Resolve(PEPROCESS process, uint64_t address, size_t bytes) {
    // upper_bound finds the first mapping that starts above the address, so the one before it is
    // the only candidate to hold the address; there is none when the result is already the first
    // entry.
    auto it = process->mappings.upper_bound(address);
    if (it == process->mappings.begin()) {
        return nullptr;
    }
    --it;
    uint64_t offset = address - it->first;
    // Comparing with what is left after the offset avoids computing address + bytes, which could
    // wrap. In a mapping of 0x1000 bytes, offset 0xFFC leaves 4: a 4-byte access passes and an
    // 8-byte one fails.
    if (offset > it->second.bytes || bytes > it->second.bytes - offset) {
        return nullptr;
    }
    return it->second.pages + offset;
}

}  // namespace

namespace sim::wdk::process {

PEPROCESS Create(Width width) {
    auto* p = new _KPROCESS;
    p->wow64 = width == Width::Bits32;
    p->nextHandle = p->wow64 ? k32BitFirstHandle : k64BitFirstHandle;
    internal::RegisterObject(
        p, [](void* object) { delete static_cast<PEPROCESS>(object); }, 1);
    std::lock_guard<std::mutex> lock(L().mutex);
    L().live.insert(p);
    return p;
}

PEPROCESS System() {
    return SystemProcess();
}

bool Is32Bit(PEPROCESS process) {
    return process->wow64;
}

size_t LiveProcesses() {
    std::lock_guard<std::mutex> lock(L().mutex);
    return L().live.size();
}

// The order matters: requests are cancelled and drained first, then the handles go, which lets the
// driver unmap its pages in the cleanup, and only then is a remaining mapping treated as a
// violation. The last step drops the caller's reference, so the pointer must not be used
// afterwards.
void Exit(PEPROCESS process) {
    Scope scope(process);
    {
        std::unique_lock<std::recursive_mutex> lock(process->irpMutex);
        // Cancelling can change the set on this very thread, as the recursive mutex lets it in, so
        // the loop walks a copy and skips IRPs that have left meanwhile. An IRP still in the set
        // cannot end its ProcessRequestScope on another thread, because the destructor needs this
        // mutex.
        for (PIRP irp : std::set<PIRP>(process->irps)) {
            if (process->irps.count(irp) != 0) {
                IoCancelIrp(irp);
            }
        }
        // The wait releases the mutex so that the requests' scopes can take their IRPs out. It has
        // no time limit: a driver that does not complete a cancelled IRP keeps Exit here.
        process->irpsChanged.wait(lock, [&] { return process->irps.empty(); });
    }
    std::map<HANDLE, ProcessHandle> handles;
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        // The table is emptied under the lock but released outside it, because the driver's
        // cleanup may unmap pages, and RemoveMapping locks the same mutex.
        handles.swap(process->handles);
    }
    for (const auto& entry : handles) {
        ReleaseHandle(process, entry.second);
    }
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        if (!process->mappings.empty()) {
            Violation(ULONG_PTR(process->mappings.begin()->second.mdl),
                      "the process exited with " + std::to_string(process->mappings.size()) +
                          " pages still mapped into it");
        }
        process->exited = true;
    }
    {
        std::lock_guard<std::mutex> lock(L().mutex);
        L().live.erase(process);
    }
    // This may free the process while it is still current on this thread; the scope's destructor
    // then just restores the saved pointer and does not touch the process.
    ObfDereferenceObject(process);
}

// Scopes nest, each one restoring what it found, so they must end in reverse order and on the
// thread that opened them.
Scope::Scope(PEPROCESS process) : m_previous(t_current) {
    t_current = process;
}

Scope::~Scope() {
    t_current = m_previous;
}

HANDLE CreateEvent(PEPROCESS process, ACCESS_MASK access) {
    auto* event = new UserEvent;
    KeInitializeEvent(&event->event, NotificationEvent, FALSE);
    internal::RegisterObject(
        event,
        [](void* object) {
            {
                // The address must leave the set before the memory is freed: NoteEventSet looks it
                // up under the same lock and would otherwise count a signal in a freed event.
                std::lock_guard<std::mutex> lock(L().mutex);
                L().events.erase(object);
                L().eventCount = L().events.size();
            }
            delete static_cast<UserEvent*>(object);
        },
        1);
    {
        std::lock_guard<std::mutex> lock(L().mutex);
        L().events.insert(event);
        L().eventCount = L().events.size();
    }
    return AddHandle(process, ProcessHandle{HandleType::Event, event, nullptr, access});
}

// Zero also stands for an unknown handle or one that is no event, so it does not prove that the
// event exists.
size_t Signals(PEPROCESS process, HANDLE event) {
    ProcessHandle entry;
    if (!FindHandle(process, event, &entry) || entry.type != HandleType::Event) {
        return 0;
    }
    return static_cast<UserEvent*>(entry.event)->signals.load();
}

NTSTATUS OpenFile(PEPROCESS process, PDEVICE_OBJECT pdo, const std::u16string& fileName,
                  HANDLE* out) {
    *out = nullptr;
    auto file = std::make_shared<FileRecord>();
    NTSTATUS status;
    {
        Scope scope(process);
        status = io::Create(pdo, fileName, &file->open);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // No lock is needed for these counts, since no other thread can reach the record until
    // AddHandle publishes it.
    file->handles = 1;
    file->users = 1;
    *out = AddHandle(process, ProcessHandle{HandleType::File, nullptr, file, kFileAllAccess});
    return status;
}

NTSTATUS DuplicateHandle(PEPROCESS from, HANDLE handle, PEPROCESS to, HANDLE* out) {
    *out = nullptr;
    ProcessHandle entry;
    if (!FindHandle(from, handle, &entry)) {
        return STATUS_INVALID_HANDLE;
    }
    // The counts go up before the second handle appears, so closing it at once cannot take them
    // too low. Both handles share one FileRecord: with handles at 2, closing either one sends no
    // cleanup.
    if (entry.type == HandleType::Event) {
        ObfReferenceObject(entry.event);
    } else {
        std::lock_guard<std::mutex> lock(entry.file->mutex);
        entry.file->handles += 1;
        entry.file->users += 1;
    }
    *out = AddHandle(to, entry);
    return STATUS_SUCCESS;
}

NTSTATUS CloseHandle(PEPROCESS process, HANDLE handle) {
    ProcessHandle entry;
    {
        std::lock_guard<std::mutex> lock(process->mutex);
        auto it = process->handles.find(handle);
        if (it == process->handles.end()) {
            return STATUS_INVALID_HANDLE;
        }
        // The entry leaves the table under the lock, so of two threads closing the same handle one
        // gets STATUS_INVALID_HANDLE and the release happens once.
        entry = std::move(it->second);
        process->handles.erase(it);
    }
    ReleaseHandle(process, entry);
    return STATUS_SUCCESS;
}

size_t HandleCount(PEPROCESS process) {
    std::lock_guard<std::mutex> lock(process->mutex);
    return process->handles.size();
}

// The pointer is borrowed: no count is raised, so it is good only while a handle or a request
// keeps the file open.
PFILE_OBJECT FileObjectOf(PEPROCESS process, HANDLE handle) {
    ProcessHandle entry;
    if (!FindHandle(process, handle, &entry) || entry.type != HandleType::File) {
        return nullptr;
    }
    return entry.file->open.file;
}

NTSTATUS DeviceControl(PEPROCESS process, HANDLE file, ULONG code,
                       const std::vector<uint8_t>& input, std::vector<uint8_t>* output,
                       ULONG outputLength, ULONG_PTR* information) {
    ProcessHandle entry;
    if (!FindHandle(process, file, &entry) || entry.type != HandleType::File) {
        return STATUS_INVALID_HANDLE;
    }
    {
        std::lock_guard<std::mutex> lock(entry.file->mutex);
        // If another thread closes the last handle during the request, the cleanup is sent at
        // once, but the close waits for the DropUser below.
        entry.file->users += 1;  // the request holds the file object
    }
    NTSTATUS status;
    {
        Scope scope(process);
        status =
            io::DeviceControl(entry.file->open, code, input, output, outputLength, information);
    }
    DropUser(entry.file);
    return status;
}

// Lives on the heap because the thread keeps a raw pointer to it. status needs no lock: the thread
// writes it and Wait reads it after the join.
struct Request::State {
    std::thread thread;
    NTSTATUS status = STATUS_PENDING;
    bool joined = false;
};

Request::Request(PEPROCESS process, HANDLE file, ULONG code, std::vector<uint8_t> input,
                 ULONG outputLength)
    : m_state(std::make_unique<State>()) {
    State* state = m_state.get();
    state->thread = std::thread([=, input = std::move(input)] {
        std::vector<uint8_t> output;
        state->status = DeviceControl(process, file, code, input, &output, outputLength);
    });
}

// Destroying a std::thread that was not joined ends the program, and the thread still writes to
// the State. So this blocks until the request is complete; a request that the driver holds must be
// completed or cancelled first.
Request::~Request() {
    Wait();
}

NTSTATUS Request::Wait() {
    // Repeated calls return the stored status, as a thread can be joined once only. The flag is
    // not guarded, so calls must not overlap.
    if (!m_state->joined) {
        m_state->thread.join();
        m_state->joined = true;
    }
    return m_state->status;
}

size_t PendingRequests(PEPROCESS process) {
    std::lock_guard<std::recursive_mutex> lock(process->irpMutex);
    return process->irps.size();
}

// Returns once at least count IRPs are in flight, woken by each new ProcessRequestScope. There is
// no time limit.
void WaitForPendingRequests(PEPROCESS process, size_t count) {
    std::unique_lock<std::recursive_mutex> lock(process->irpMutex);
    process->irpsChanged.wait(lock, [&] { return process->irps.size() >= count; });
}

void PlaceMappingsAbove4Gb(PEPROCESS process, bool above) {
    std::lock_guard<std::mutex> lock(process->mutex);
    process->above4Gb = above;
    // A 64-bit process has a single base and carries on where it was. Existing mappings keep their
    // addresses.
    if (process->wow64) {
        process->nextAddress = 0;  // the next mapping starts in the chosen range
    }
}

size_t Mappings(PEPROCESS process) {
    std::lock_guard<std::mutex> lock(process->mutex);
    return process->mappings.size();
}

size_t LiveUserMappings() {
    return L().userMappings.load();
}

bool ReadUser(PEPROCESS process, uint64_t address, void* out, size_t bytes) {
    // Held during the whole copy so that the pages cannot be unmapped half way; WriteUser does the
    // same.
    std::lock_guard<std::mutex> lock(process->mutex);
    UCHAR* p = Resolve(process, address, bytes);
    if (p == nullptr) {
        return false;
    }
    auto* target = static_cast<UCHAR*>(out);
    for (size_t i = 0; i < bytes; ++i) {
        // Single bytes are atomic, the whole copy is not: a driver writing at the same time may be
        // seen half done. ReadUser32 reads an aligned value in one piece.
        target[i] = __atomic_load_n(p + i, __ATOMIC_RELAXED);
    }
    return true;
}

bool WriteUser(PEPROCESS process, uint64_t address, const void* in, size_t bytes) {
    std::lock_guard<std::mutex> lock(process->mutex);
    UCHAR* p = Resolve(process, address, bytes);
    if (p == nullptr) {
        return false;
    }
    const auto* source = static_cast<const UCHAR*>(in);
    for (size_t i = 0; i < bytes; ++i) {
        __atomic_store_n(p + i, source[i], __ATOMIC_RELAXED);
    }
    return true;
}

bool ReadUser32(PEPROCESS process, uint64_t address, uint32_t* out) {
    std::lock_guard<std::mutex> lock(process->mutex);
    UCHAR* p = Resolve(process, address, sizeof(uint32_t));
    // Unaligned addresses are refused because the 4 bytes are to be read as one atomic access.
    if (p == nullptr || (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        return false;
    }
    *out = __atomic_load_n(reinterpret_cast<uint32_t*>(p), __ATOMIC_RELAXED);
    return true;
}

bool WriteUser32(PEPROCESS process, uint64_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(process->mutex);
    UCHAR* p = Resolve(process, address, sizeof(uint32_t));
    if (p == nullptr || (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        return false;
    }
    __atomic_store_n(reinterpret_cast<uint32_t*>(p), value, __ATOMIC_RELAXED);
    return true;
}

}  // namespace sim::wdk::process

namespace sim::wdk::internal {

// The process is remembered here, so the destructor takes the IRP out of the same set even if the
// thread is attached elsewhere by then. Requests of the system process are not tracked and get no
// IssuingProcess.
ProcessRequestScope::ProcessRequestScope(PIRP irp) : m_irp(irp), m_process(Current()) {
    if (m_process->system) {
        return;
    }
    irp->Overlay.AsynchronousParameters.IssuingProcess = m_process;
    std::lock_guard<std::recursive_mutex> lock(m_process->irpMutex);
    m_process->irps.insert(irp);
    m_process->irpsChanged.notify_all();
}

ProcessRequestScope::~ProcessRequestScope() {
    if (m_process->system) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_process->irpMutex);
    m_process->irps.erase(m_irp);
    // Wakes Exit, which waits for the set to become empty.
    m_process->irpsChanged.notify_all();
}

void NoteEventSet(PRKEVENT event) {
    // Spares the lock in the common case that no user event exists.
    if (L().eventCount.load() == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(L().mutex);
    // Only addresses in the set may be cast to UserEvent; other kernel events have no signal
    // counter behind them.
    if (L().events.count(event) != 0) {
        reinterpret_cast<UserEvent*>(event)->signals += 1;
    }
}

// The return value tells whether this function dealt with the handle, not whether it succeeded: on
// true the outcome is in *status, and *object is NULL unless that is STATUS_SUCCESS. On success
// the caller owns one reference and must drop it.
bool ReferenceProcessHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                            KPROCESSOR_MODE accessMode, PVOID* object, NTSTATUS* status) {
    PEPROCESS process = Current();
    ProcessHandle entry;
    bool found = FindHandle(process, handle, &entry);
    if (!found && accessMode == KernelMode) {
        return false;  // a kernel handle: the object manager's own table
    }
    *object = nullptr;
    if (!found) {
        *status = STATUS_INVALID_HANDLE;
        return true;
    }
    POBJECT_TYPE type = entry.type == HandleType::Event ? *ExEventObjectType : nullptr;
    if (objectType != nullptr && objectType != type) {
        *status = STATUS_OBJECT_TYPE_MISMATCH;
        return true;
    }
    // All the requested bits must be granted: with access 0x1 and a request for 0x3 the result is
    // 0x1, so it is denied. Kernel-mode callers skip this check.
    if (accessMode == UserMode && (entry.access & desiredAccess) != desiredAccess) {
        *status = STATUS_ACCESS_DENIED;
        return true;
    }
    void* target =
        entry.type == HandleType::Event ? entry.event : static_cast<void*>(entry.file->open.file);
    if (entry.type == HandleType::File) {
        *status = STATUS_OBJECT_TYPE_MISMATCH;  // file objects carry no object-manager references
        return true;
    }
    ObfReferenceObject(target);
    *object = target;
    *status = STATUS_SUCCESS;
    return true;
}

bool IsPoolMdl(PMDL mdl) {
    std::lock_guard<std::mutex> lock(L().mutex);
    return L().poolMdls.count(mdl) != 0;
}

// False means that the MDL did not come from IoAllocateMdl and the caller has to map it another
// way; misuse of a known MDL bug-checks.
bool MapPoolMdl(PMDL mdl, KPROCESSOR_MODE accessMode, PVOID* mapped) {
    PEPROCESS process = Current();
    std::lock_guard<std::mutex> lock(L().mutex);
    auto it = L().poolMdls.find(mdl);
    if (it == L().poolMdls.end()) {
        return false;
    }
    if (accessMode == KernelMode) {
        *mapped = mdl->MappedSystemVa;  // non-paged pool is mapped already
        return true;
    }
    if (it->second.process != nullptr) {
        Violation(ULONG_PTR(mdl), "MDL pages mapped to user mode twice");
    }
    auto* page = static_cast<UCHAR*>(mdl->StartVa);
    // A buffer of 0x200 bytes at offset 0xF00 ends at 0x1100, so it takes two 4 KB pages, 0x2000
    // bytes.
    SIZE_T bytes = ROUND_TO_PAGES(SIZE_T(mdl->ByteOffset) + mdl->ByteCount);
    PoolBlockInfo block;
    if (!FindPoolBlock(MmGetMdlVirtualAddress(mdl), &block)) {
        Violation(ULONG_PTR(mdl), "MmMapLockedPagesSpecifyCache of an MDL whose pool was freed");
    }
    // User mode sees whole pages, so these must lie inside the pool block. A block of 0x1800 bytes
    // fails even when it starts on a page boundary, since its second page also holds 0x800 bytes
    // of something else.
    if (page < block.start || page + bytes > block.start + block.size) {
        Violation(ULONG_PTR(mdl), "a user mapping of pool pages that hold bytes beyond the buffer");
    }
    if (process->system) {
        Violation(ULONG_PTR(mdl), "a UserMode mapping in the system process");
    }
    uint64_t base;
    {
        std::lock_guard<std::mutex> processLock(process->mutex);
        base = PlaceMapping(process, bytes, mdl, page);
    }
    it->second.process = process;
    it->second.userAddress = base;
    *mapped = reinterpret_cast<PVOID>(base + mdl->ByteOffset);
    return true;
}

bool UnmapPoolMdl(PVOID address, PMDL mdl) {
    PEPROCESS process = Current();
    std::lock_guard<std::mutex> lock(L().mutex);
    auto it = L().poolMdls.find(mdl);
    if (it == L().poolMdls.end()) {
        return false;
    }
    // The driver must pass exactly the address it got from MapPoolMdl, including the ByteOffset.
    if (it->second.process == nullptr ||
        it->second.userAddress + mdl->ByteOffset != reinterpret_cast<uint64_t>(address)) {
        Violation(ULONG_PTR(mdl), "MmUnmapLockedPages of an address the MDL does not map");
    }
    if (it->second.process != process) {
        Violation(ULONG_PTR(mdl), "MmUnmapLockedPages of a user mapping from another process");
    }
    RemoveMapping(process, it->second.userAddress, mdl);
    // Clearing the record allows the MDL to be mapped again and lets ForgetPoolMdl accept it.
    it->second.process = nullptr;
    it->second.userAddress = 0;
    return true;
}

// The table is keyed by address, so the entry must go when the MDL does; otherwise another MDL at
// the same address would pass as known. Unknown MDLs are ignored.
void ForgetPoolMdl(PMDL mdl) {
    std::lock_guard<std::mutex> lock(L().mutex);
    auto it = L().poolMdls.find(mdl);
    if (it == L().poolMdls.end()) {
        return;
    }
    if (it->second.process != nullptr) {
        Violation(ULONG_PTR(mdl), "IoFreeMdl of an MDL still mapped to user mode");
    }
    L().poolMdls.erase(it);
}

// For pages outside the pool MDL table. bytes must be whole pages, and *mapped is the page-aligned
// base without an offset. In the system process it returns false and leaves *mapped alone.
bool MapPagesIntoCurrentProcess(PMDL mdl, PVOID pages, SIZE_T bytes, PVOID* mapped) {
    PEPROCESS process = Current();
    if (process->system) {
        return false;
    }
    std::lock_guard<std::mutex> lock(process->mutex);
    *mapped =
        reinterpret_cast<PVOID>(PlaceMapping(process, bytes, mdl, static_cast<UCHAR*>(pages)));
    return true;
}

bool UnmapPagesFromCurrentProcess(PVOID address, PMDL mdl) {
    PEPROCESS process = Current();
    if (process->system) {
        Violation(ULONG_PTR(mdl), "MmUnmapLockedPages of a user mapping from another process");
    }
    {
        // The block ends before RemoveMapping is called, because that locks the same mutex again.
        std::lock_guard<std::mutex> lock(process->mutex);
        auto it = process->mappings.find(reinterpret_cast<uint64_t>(address));
        if (it == process->mappings.end() || it->second.mdl != mdl) {
            Violation(ULONG_PTR(mdl), "MmUnmapLockedPages of a user mapping from another process");
        }
    }
    RemoveMapping(process, reinterpret_cast<uint64_t>(address), mdl);
    return true;
}

// The set of user events is left as it is: each event takes itself out when its last reference
// goes.
void ResetProcesses() {
    std::lock_guard<std::mutex> lock(L().mutex);
    L().live.clear();  // processes of earlier tests stay valid objects; only the lists start again
    L().poolMdls.clear();
    L().userMappings = 0;
}

}  // namespace sim::wdk::internal

using namespace sim::wdk::internal;

extern "C" PEPROCESS PsGetCurrentProcess(VOID) {
    return Current();
}

extern "C" PEPROCESS IoGetCurrentProcess(VOID) {
    return Current();
}

extern "C" BOOLEAN IoIs32bitProcess(PIRP Irp) {
    // With an IRP the issuing process decides, not the current one, so the answer also holds on a
    // worker thread. An IRP without an issuer counts as not 32-bit.
    PEPROCESS process =
        Irp == nullptr ? Current()
                       : static_cast<PEPROCESS>(Irp->Overlay.AsynchronousParameters.IssuingProcess);
    return process != nullptr && process->wow64 ? TRUE : FALSE;
}

extern "C" VOID KeStackAttachProcess(PRKPROCESS Process, PRKAPC_STATE ApcState) {
    if (KeGetCurrentIrql() > APC_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), APC_LEVEL, 0, 0,
                 "KeStackAttachProcess above APC_LEVEL");
    }
    memset(ApcState, 0, sizeof(*ApcState));
    // May be NULL, which stands for the system process, and detaching restores it as such. Nested
    // attaches need an ApcState each and must be undone in reverse order on the same thread.
    ApcState->Process = t_current;
    t_current = Process;
}

extern "C" VOID KeUnstackDetachProcess(PRKAPC_STATE ApcState) {
    if (KeGetCurrentIrql() > APC_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), APC_LEVEL, 0, 0,
                 "KeUnstackDetachProcess above APC_LEVEL");
    }
    t_current = ApcState->Process;
}

extern "C" PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                              BOOLEAN ChargeQuota, PIRP Irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), DISPATCH_LEVEL, 0, 0,
                 "IoAllocateMdl above DISPATCH_LEVEL");
    }
    if (ChargeQuota) {
        Violation(0, "IoAllocateMdl with ChargeQuota TRUE (reserved for the system)");
    }
    if (Length == 0) {
        return nullptr;
    }
    auto address = reinterpret_cast<ULONG_PTR>(VirtualAddress);
    ULONG offset = ULONG(address & (PAGE_SIZE - 1));
    // The offset counts too: 0x20 bytes at offset 0xFF0 reach 0x1010, so two page entries are
    // needed although the buffer is far smaller than a page.
    SIZE_T pages = ROUND_TO_PAGES(SIZE_T(offset) + Length) >> PAGE_SHIFT;
    SIZE_T bytes = sizeof(MDL) + pages * sizeof(PFN_NUMBER);
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kMdlTag));
    if (mdl == nullptr) {
        return nullptr;
    }
    memset(mdl, 0, bytes);
    mdl->Size = CSHORT(bytes);
    mdl->StartVa = reinterpret_cast<PVOID>(address - offset);
    mdl->ByteOffset = offset;
    mdl->ByteCount = Length;
    if (Irp != nullptr) {
        // A secondary buffer goes to the end of the IRP's chain, or becomes its head when the IRP
        // has no MDL yet. A primary one takes the place of whatever MdlAddress held.
        if (!SecondaryBuffer || Irp->MdlAddress == nullptr) {
            Irp->MdlAddress = mdl;
        } else {
            auto* last = static_cast<PMDL>(Irp->MdlAddress);
            while (last->Next != nullptr) {
                last = last->Next;
            }
            last->Next = mdl;
        }
    }
    std::lock_guard<std::mutex> lock(L().mutex);
    // From here on the other functions recognise the MDL; the fresh record marks it as not mapped.
    L().poolMdls[mdl] = PoolMdl{};
    return mdl;
}

extern "C" VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    {
        std::lock_guard<std::mutex> lock(L().mutex);
        if (L().poolMdls.count(mdl) == 0) {
            Violation(ULONG_PTR(mdl),
                      "MmBuildMdlForNonPagedPool of an MDL IoAllocateMdl did not make");
        }
    }
    PoolBlockInfo block;
    const UCHAR* start = static_cast<const UCHAR*>(MmGetMdlVirtualAddress(mdl));
    if (!FindPoolBlock(start, &block) || block.paged ||
        start + mdl->ByteCount > block.start + block.size) {
        Violation(ULONG_PTR(mdl),
                  "MmBuildMdlForNonPagedPool of a buffer that is not one non-paged pool block");
    }
    SIZE_T pages = ROUND_TO_PAGES(SIZE_T(mdl->ByteOffset) + mdl->ByteCount) >> PAGE_SHIFT;
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    for (SIZE_T i = 0; i < pages; ++i) {
        // The page numbers come from the virtual address: with 4 KB pages, StartVa 0x12345000
        // gives 0x12345, then 0x12346.
        pfns[i] = (reinterpret_cast<ULONG_PTR>(mdl->StartVa) >> PAGE_SHIFT) + i;
    }
    // Includes the byte offset; MapPoolMdl returns this same address for a kernel-mode mapping, so
    // the MDL must be built before it is mapped that way.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}
