// process_test.cpp - user processes: handle references as a driver makes them, cleanup and close
// contexts with duplicated handles, exit cancelling pending requests, the buffered-completion
// check, and pool pages mapped into 32- and 64-bit processes.
#include <wdm.h>

#include <sim/wdk/faults.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/process.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using sim::wdk::KernelTest;
namespace io = sim::wdk::io;
namespace process = sim::wdk::process;

// Pool tags are written backwards: little-endian memory shows this one as PTst. ExFreePoolWithTag
// must be given the tag that the allocation used.
constexpr ULONG kTestTag = 'tsTP';
// The four codes are METHOD_BUFFERED, so input and output share the IRP's SystemBuffer. CTL_CODE
// shifts the function number left by two: 0x800 gives 0x222000 here, and 0x801 gives 0x222004.
constexpr ULONG kSignal = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kPend = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kComplete = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIs32Bit = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);

// A driver that records the process each request comes in.
struct Driver {
    // Dispatch events in order, with their process; requests pend on their own threads.
    static inline std::mutex mutex;
    // Notified for every entry, not just for "pend", so waiters must recheck their own condition.
    static inline std::condition_variable logged;
    static inline std::vector<std::string> log;  // guarded by mutex
    // Counts the "pend" entries in the log. It does not go down when a request is cancelled; SetUp
    // resets it for the next test.
    static inline size_t pended = 0;             // guarded by mutex

    // Appends the entry and updates the count under one lock, so a thread woken in WaitForPended
    // also finds the matching entries in the log.
    static void Log(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(entry);
        pended += entry == "pend" ? 1 : 0;
        logged.notify_all();
    }
    // Blocks until count requests have logged "pend". There is no timeout, so the caller must
    // first have sent that many kPend requests.
    static void WaitForPended(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        logged.wait(lock, [&] { return pended >= count; });
    }
    // Returns a copy, so that tests compare the log without holding the mutex against dispatch
    // routines on other threads.
    static std::vector<std::string> Logged() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    static inline PEPROCESS cleanupProcess = nullptr;
    static inline PEPROCESS closeProcess = nullptr;

    // Turns a process into the label used in the log. Anything that is neither the system process
    // nor first becomes "second", so the labels are unambiguous for at most two user processes in
    // a test.
    static std::string Name(PEPROCESS p) {
        return p == process::System() ? "system" : p == first ? "first" : "second";
    }
    // Set by NewProcess for the first process of each test. Name compares just the pointer and
    // does not look into the process.
    static inline PEPROCESS first = nullptr;

    // Returns the status from the parameter, not from the IRP, because the IRP may no longer exist
    // once IoCompleteRequest has been called. Callers must not touch the IRP afterwards either.
    static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = information;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    // Logs before completing: completion may release a process exit that awaits this request, and
    // the exit's cleanup entry could then get ahead of "cancel".
    static VOID Cancel(PDEVICE_OBJECT, PIRP irp) {
        Log("cancel");
        Complete(irp, STATUS_CANCELLED);
    }
    static NTSTATUS Create(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }
    static NTSTATUS Cleanup(PDEVICE_OBJECT, PIRP irp) {
        // The current process is read at dispatch time; it shows in whose context the cleanup
        // arrived, which the tests check through the log.
        cleanupProcess = PsGetCurrentProcess();
        Log("cleanup " + Name(cleanupProcess));
        return Complete(irp, STATUS_SUCCESS);
    }
    static NTSTATUS Close(PDEVICE_OBJECT, PIRP irp) {
        closeProcess = PsGetCurrentProcess();
        Log("close " + Name(closeProcess));
        return Complete(irp, STATUS_SUCCESS);
    }
    static NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
        ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
        switch (stack->Parameters.DeviceIoControl.IoControlCode) {
            case kSignal: {
                // The whole native-width handle must be present, 8 bytes in a 64-bit build, before
                // it is copied out of the system buffer.
                if (in < sizeof(HANDLE)) {
                    return Complete(irp, STATUS_INVALID_PARAMETER);
                }
                HANDLE handle;
                memcpy(&handle, buffer, sizeof(handle));
                PVOID event = nullptr;
                // The lookup uses the current process's handle table, so this has to run in the
                // sender's context. UserMode makes the granted access count: a handle without
                // EVENT_MODIFY_STATE fails here, while KernelMode would let it through.
                NTSTATUS status = ObReferenceObjectByHandle(
                    handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &event, nullptr);
                if (NT_SUCCESS(status)) {
                    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
                    // Gives back the reference that the successful lookup took; without this the
                    // event object would outlive its last handle. A failed lookup took none.
                    ObDereferenceObject(event);
                }
                return Complete(irp, status);
            }
            case kPend:
                // Marked pending before the cancel routine is set, because from then on another
                // thread may cancel and complete the IRP. Once marked, the dispatch routine must
                // return STATUS_PENDING.
                IoMarkIrpPending(irp);
                IoSetCancelRoutine(irp, Cancel);
                // A cancel may have come in before the routine was set, in which case nobody
                // called it. Taking the routine back decides who completes the IRP: a non-null
                // result means this thread does, null means Cancel has been claimed by the
                // canceller and will do it.
                if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
                    Log("cancelled before it pended");
                    Complete(irp, STATUS_CANCELLED);
                } else {
                    Log("pend");
                }
                // Also returned when the IRP was completed just above, since it was marked
                // pending; the final status travels in IoStatus.
                return STATUS_PENDING;
            case kComplete: {
                // Input: the status, then the Information to complete with.
                NTSTATUS status;
                ULONG information;
                memcpy(&status, buffer, sizeof(status));
                memcpy(&information, buffer + 4, sizeof(information));
                return Complete(irp, status, information);
            }
            case kIs32Bit:
                if (out < 1) {
                    return Complete(irp, STATUS_BUFFER_TOO_SMALL);
                }
                // The result overwrites the input in the shared buffer. The Information of 1
                // passed below tells the I/O manager to copy one byte back.
                buffer[0] = IoIs32bitProcess(irp);
                return Complete(irp, STATUS_SUCCESS, 1);
            default:
                return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
    }
    static NTSTATUS Add(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
        PDEVICE_OBJECT device;
        NTSTATUS status =
            IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
        if (NT_SUCCESS(status)) {
            // The device pointer is not kept; TearDown finds the device again through the PDO's
            // AttachedDevice.
            IoAttachDeviceToDeviceStack(device, pdo);
            // IoCreateDevice sets this flag, and a device created in AddDevice rather than in the
            // driver's entry routine has to clear it itself.
            device->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
        }
        return status;
    }
    static NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
        driver->DriverExtension->AddDevice = Add;
        driver->MajorFunction[IRP_MJ_CREATE] = Create;
        driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
        driver->MajorFunction[IRP_MJ_CLOSE] = Close;
        driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
        return STATUS_SUCCESS;
    }
};

// Packs a handle in the form kSignal reads, at the native width even when the sender is a 32-bit
// process.
std::vector<uint8_t> HandleBytes(HANDLE handle) {
    std::vector<uint8_t> bytes(sizeof(handle));
    memcpy(bytes.data(), &handle, sizeof(handle));
    return bytes;
}

// Loads the driver and stacks its device on a new PDO for each test. Tests create their processes
// with NewProcess and must exit them, and remove their user mappings, before they return.
class ProcessTest : public KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The driver's state is static and survives from one test to the next, so it is cleared
        // before the driver is loaded.
        Driver::log.clear();
        Driver::pended = 0;
        Driver::cleanupProcess = Driver::closeProcess = nullptr;
        m_driver = io::LoadDriver(Driver::Entry, u"ProcTest", nullptr);
        m_pdo = io::CreatePdo();
        ASSERT_EQ(io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
    }
    void TearDown() override {
        // Read before the detach, which breaks the link from the PDO to the device. The teardown
        // then goes from the top down: device, PDO, driver.
        PDEVICE_OBJECT device = m_pdo->AttachedDevice;
        IoDetachDevice(m_pdo);
        IoDeleteDevice(device);
        io::DeletePdo(m_pdo);
        io::UnloadDriver(m_driver);
        // Leak checks for every test: a request left uncompleted or a mapping left in place fails
        // here, even if the test body passed.
        EXPECT_EQ(io::LiveIrps(), 0u);
        EXPECT_EQ(process::LiveUserMappings(), 0u);
        KernelTest::TearDown();
    }
    // Creates a process and makes the first one of the test Driver::first. m_processes serves to
    // detect that first call; nothing in the fixture exits the processes it lists.
    PEPROCESS NewProcess(process::Width width) {
        PEPROCESS p = process::Create(width);
        if (m_processes.empty()) {
            Driver::first = p;
        }
        m_processes.push_back(p);
        return p;
    }
    // A failure is recorded without ending the test, as a function that returns a value cannot use
    // ASSERT_EQ.
    HANDLE Open(PEPROCESS p) {
        HANDLE file = nullptr;
        EXPECT_EQ(process::OpenFile(p, m_pdo, u"", &file), STATUS_SUCCESS);
        return file;
    }

    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    std::vector<PEPROCESS> m_processes;
};

TEST_F(ProcessTest, HandleValuesFitTheProcessWidth) {
    PEPROCESS wide = NewProcess(process::Width::Bits64);
    PEPROCESS narrow = NewProcess(process::Width::Bits32);
    // A 64-bit process gets values above 4 GB, which would change if cut to 32 bits.
    EXPECT_GT(ULONG_PTR(process::CreateEvent(wide)), 0xFFFFFFFFull);
    EXPECT_LE(ULONG_PTR(process::CreateEvent(narrow)), 0xFFFFFFFFull);
    EXPECT_TRUE(process::Is32Bit(narrow));
    process::Exit(wide);
    process::Exit(narrow);
    EXPECT_EQ(process::LiveProcesses(), 0u);
}

// The driver references the handle in the request as an event with EVENT_MODIFY_STATE (UserMode)
// and signals it.
TEST_F(ProcessTest, UserModeReferenceChecksProcessTypeAccessAndOpenHandle) {
    PEPROCESS owner = NewProcess(process::Width::Bits64);
    PEPROCESS other = NewProcess(process::Width::Bits32);
    HANDLE file = Open(owner);
    HANDLE otherFile = Open(other);
    HANDLE event = process::CreateEvent(owner);
    HANDLE queryOnly = process::CreateEvent(owner, EVENT_QUERY_STATE | SYNCHRONIZE);
    HANDLE closed = process::CreateEvent(owner);
    // The stale value is used again in the table below. No handle is created in the owner in
    // between, so the value cannot have been given to another object.
    ASSERT_EQ(process::CloseHandle(owner, closed), STATUS_SUCCESS);
    EXPECT_EQ(process::CloseHandle(owner, closed), STATUS_INVALID_HANDLE);

    // Each row sends one handle value through kSignal and expects the driver's reference status
    // back. Just the first row succeeds, so the whole table adds exactly one signal.
    struct Row {
        const char* what;
        PEPROCESS sender;
        HANDLE senderFile;
        HANDLE handle;
        NTSTATUS status;
    } rows[] = {
        {"owner's event", owner, file, event, STATUS_SUCCESS},
        {"another process's handle", other, otherFile, event, STATUS_INVALID_HANDLE},
        {"a file handle", owner, file, file, STATUS_OBJECT_TYPE_MISMATCH},
        {"without EVENT_MODIFY_STATE", owner, file, queryOnly, STATUS_ACCESS_DENIED},
        {"a closed handle", owner, file, closed, STATUS_INVALID_HANDLE},
        {"a kernel handle", owner, file, reinterpret_cast<HANDLE>(0x80000004),
         STATUS_INVALID_HANDLE},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(process::DeviceControl(row.sender, row.senderFile, kSignal,
                                         HandleBytes(row.handle), nullptr, 0),
                  row.status)
            << row.what;
    }
    // One signal from the first row. The rejected rows failed before KeSetEvent, so the query-only
    // event stays at zero.
    EXPECT_EQ(process::Signals(owner, event), 1u);
    EXPECT_EQ(process::Signals(owner, queryOnly), 0u);

    // Duplicated into the other process, the same event counts the signals sent from there.
    HANDLE copy;
    ASSERT_EQ(process::DuplicateHandle(owner, event, other, &copy), STATUS_SUCCESS);
    EXPECT_EQ(process::DeviceControl(other, otherFile, kSignal, HandleBytes(copy), nullptr, 0),
              STATUS_SUCCESS);
    // The count belongs to the event, not to the handle: one signal from the table plus one
    // through the copy reads as 2 from either process.
    EXPECT_EQ(process::Signals(owner, event), 2u);
    EXPECT_EQ(process::Signals(other, copy), 2u);

    // KernelMode skips the access check, not the process's table.
    {
        // Makes the owner the current process, in whose table the handle is looked up.
        process::Scope scope(owner);
        PVOID object = nullptr;
        EXPECT_EQ(ObReferenceObjectByHandle(queryOnly, EVENT_MODIFY_STATE, *ExEventObjectType,
                                            KernelMode, &object, nullptr),
                  STATUS_SUCCESS);
        ObDereferenceObject(object);
    }
    process::Exit(owner);
    process::Exit(other);
}

TEST_F(ProcessTest, CleanupComesInTheLastClosersProcessAndCloseFromAnyContext) {
    PEPROCESS first = NewProcess(process::Width::Bits32);
    PEPROCESS second = NewProcess(process::Width::Bits64);
    HANDLE file = Open(first);
    HANDLE copy;
    ASSERT_EQ(process::DuplicateHandle(first, file, second, &copy), STATUS_SUCCESS);
    // Both handles lead to one file object, which is why the driver sees a single cleanup and a
    // single close below.
    EXPECT_EQ(process::FileObjectOf(second, copy), process::FileObjectOf(first, file));

    ASSERT_EQ(process::CloseHandle(first, file), STATUS_SUCCESS);
    EXPECT_TRUE(Driver::Logged().empty()) << "a handle is still open in the second process";
    ASSERT_EQ(process::CloseHandle(second, copy), STATUS_SUCCESS);
    // The first process opened the file, but the second closed the last handle, so cleanup runs
    // there. The close arrives in the system process.
    EXPECT_EQ(Driver::Logged(), (std::vector<std::string>{"cleanup second", "close system"}));
    process::Exit(first);
    process::Exit(second);
}

TEST_F(ProcessTest, IoIs32bitProcessFollowsTheSendingProcess) {
    PEPROCESS narrow = NewProcess(process::Width::Bits32);
    PEPROCESS wide = NewProcess(process::Width::Bits64);
    for (PEPROCESS p : {narrow, wide}) {
        HANDLE file = Open(p);
        std::vector<uint8_t> out;
        ASSERT_EQ(process::DeviceControl(p, file, kIs32Bit, {}, &out, 1), STATUS_SUCCESS);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], p == narrow ? TRUE : FALSE);
        // The file is left open on purpose of the loop: the exit closes it, before the next
        // process opens its own.
        process::Exit(p);
    }
    EXPECT_FALSE(IoIs32bitProcess(nullptr));  // the system process
}

TEST_F(ProcessTest, ExitCancelsAndAwaitsPendingRequestsBeforeClosingHandles) {
    PEPROCESS p = NewProcess(process::Width::Bits32);
    HANDLE file = Open(p);
    HANDLE duplicate;
    ASSERT_EQ(process::DuplicateHandle(p, file, p, &duplicate), STATUS_SUCCESS);
    process::Request first(p, file, kPend, {}, 0);
    process::Request second(p, duplicate, kPend, {}, 0);
    process::WaitForPendingRequests(p, 2);
    EXPECT_EQ(process::PendingRequests(p), 2u);
    // The driver logs "pend" after setting the cancel routine, so a request can already be
    // cancellable with its entry still missing. Without this wait "cancel" could come before
    // "pend" in the log.
    Driver::WaitForPended(2);
    process::Exit(p);
    EXPECT_EQ(first.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(second.Wait(), STATUS_CANCELLED);
    // Both cancels precede the cleanup, so the exit finished the requests before closing handles.
    // The two handles share one file object and give one cleanup.
    EXPECT_EQ(Driver::Logged(), (std::vector<std::string>{"pend", "pend", "cancel", "cancel",
                                                          "cleanup first", "close system"}));
}

TEST_F(ProcessTest, BufferedCompletionAboveTheOutputLengthFailsTheTest) {
    PEPROCESS p = NewProcess(process::Width::Bits64);
    HANDLE file = Open(p);
    // Builds the 8 bytes that kComplete unpacks: the status in bytes 0 to 3 and the Information in
    // bytes 4 to 7.
    auto request = [](NTSTATUS status, ULONG information) {
        std::vector<uint8_t> in(8);
        memcpy(in.data(), &status, 4);
        memcpy(in.data() + 4, &information, 4);
        return in;
    };
    std::vector<uint8_t> out;
    ULONG_PTR information = 0;
    // Allowed: within the output, no output buffer, or an error status.
    EXPECT_EQ(process::DeviceControl(p, file, kComplete, request(STATUS_SUCCESS, 8), &out, 8,
                                     &information),
              STATUS_SUCCESS);
    EXPECT_EQ(process::DeviceControl(p, file, kComplete, request(STATUS_SUCCESS, 64), &out, 0,
                                     &information),
              STATUS_SUCCESS);
    EXPECT_EQ(process::DeviceControl(p, file, kComplete, request(STATUS_INVALID_PARAMETER, 64),
                                     &out, 8, &information),
              STATUS_INVALID_PARAMETER);
    // STATUS_BUFFER_OVERFLOW is a warning, not an error, so it is held to the output length just
    // as success is: 9 bytes reported for 8 is a violation.
    for (NTSTATUS status : {STATUS_SUCCESS, STATUS_BUFFER_OVERFLOW}) {
        EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION,
                        process::DeviceControl(p, file, kComplete, request(status, 9), &out, 8));
    }
    process::Exit(p);
}

// Whole zeroed pool pages, described by an MDL built for non-paged pool.
struct PoolPages {
    // The block must be declared before the MDL, as members are initialised in that order and the
    // MDL is built from the block. The memory is cleared because ExAllocatePoolWithTag does not do
    // it. Mapping to user mode needs a multiple of PAGE_SIZE.
    explicit PoolPages(SIZE_T bytes)
        : block(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kTestTag)),
          mdl(IoAllocateMdl(block, ULONG(bytes), FALSE, FALSE, nullptr)) {
        memset(block, 0, bytes);
        MmBuildMdlForNonPagedPool(mdl);
    }
    // The MDL goes first, while the pages it describes still exist. A user mapping must be gone by
    // then, since freeing a mapped MDL is a bug check.
    ~PoolPages() {
        IoFreeMdl(mdl);
        ExFreePoolWithTag(block, kTestTag);
    }
    PVOID block;
    PMDL mdl;
};

// Maps into whichever process is current, so callers enter a Scope or attach first. The null base
// address leaves the choice of address to the system.
PVOID MapForUser(PMDL mdl) {
    return MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                        NormalPagePriority);
}

TEST_F(ProcessTest, UserMappingsComeFromTheProcessRangeAndReachThePagesThroughItsMap) {
    // The last two columns differ for the 64-bit row: its mapping lies above 4 GB without being
    // asked to, while a 32-bit process gets one there just on request.
    struct Row {
        process::Width width;
        bool above4Gb;
        bool expectAbove;
    } rows[] = {
        {process::Width::Bits32, false, false},
        {process::Width::Bits32, true, true},
        {process::Width::Bits64, false, true},
    };
    for (const Row& row : rows) {
        PEPROCESS p = NewProcess(row.width);
        process::PlaceMappingsAbove4Gb(p, row.above4Gb);
        PoolPages pages(2 * PAGE_SIZE);
        uint64_t user;
        {
            process::Scope scope(p);
            user = reinterpret_cast<uint64_t>(MapForUser(pages.mdl));
        }
        ASSERT_NE(user, 0u);
        EXPECT_EQ(user >= 0x100000000ull, row.expectAbove);
        if (!row.expectAbove) {
            EXPECT_LT(user + 2 * PAGE_SIZE, 0x100000000ull);
        }
        EXPECT_EQ(process::Mappings(p), 1u);

        auto* kernel = static_cast<UCHAR*>(pages.block);
        // Offset PAGE_SIZE + 5 lies in the second page, so reading it back shows that the mapping
        // covers more than the first.
        kernel[PAGE_SIZE + 5] = 0x5A;
        UCHAR byte = 0;
        EXPECT_TRUE(process::ReadUser(p, user + PAGE_SIZE + 5, &byte, 1));
        EXPECT_EQ(byte, 0x5A);
        EXPECT_TRUE(process::WriteUser32(p, user + 8, 0x11223344u));
        uint32_t word;
        memcpy(&word, kernel + 8, 4);
        EXPECT_EQ(word, 0x11223344u);
        // Every access stays inside the mapped pages.
        UCHAR two[2];
        // With two pages the last mapped byte is at offset 2 * PAGE_SIZE - 1, so a two-byte read
        // there runs one byte past the end.
        EXPECT_FALSE(process::ReadUser(p, user + 2 * PAGE_SIZE - 1, two, 2));
        EXPECT_FALSE(process::ReadUser(p, user - 1, two, 1));
        // Offset 2 is inside the mapping, but a 32-bit access there is not aligned and is refused.
        EXPECT_FALSE(process::ReadUser32(p, user + 2, &word));
        EXPECT_FALSE(process::ReadUser(process::System(), user, two, 1));

        {
            process::Scope scope(p);
            MmUnmapLockedPages(reinterpret_cast<PVOID>(user), pages.mdl);
        }
        EXPECT_EQ(process::Mappings(p), 0u);
        EXPECT_FALSE(process::ReadUser(p, user, two, 1));
        process::Exit(p);
    }
}

TEST_F(ProcessTest, AttachingMapsIntoTheAttachedProcessAndAllocatedPagesMapToo) {
    PEPROCESS p = NewProcess(process::Width::Bits32);
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    high.QuadPart = 0xFFFFFFFF;
    PMDL pages = MmAllocatePagesForMdlEx(low, high, skip, PAGE_SIZE, MmCached, 0);
    ASSERT_NE(pages, nullptr);
    KAPC_STATE state;
    // Attaching makes p the current process of this thread, so the mapping lands in p although the
    // thread belongs to the system process.
    KeStackAttachProcess(p, &state);
    EXPECT_EQ(PsGetCurrentProcess(), p);
    auto user = reinterpret_cast<uint64_t>(MapForUser(pages));
    KeUnstackDetachProcess(&state);
    EXPECT_EQ(PsGetCurrentProcess(), process::System());
    EXPECT_LT(user, 0x100000000ull);
    // Starts non-zero, so that the zero checked below must come from the page. The word read is
    // the last one in it.
    uint32_t word = 1;
    EXPECT_TRUE(process::ReadUser32(p, user + PAGE_SIZE - 4, &word));
    EXPECT_EQ(word, 0u);  // zeroed pages
    // The thread has detached, so the system process is current and does not own this address. The
    // refused call leaves the mapping in place for the proper unmap below.
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION,
                    MmUnmapLockedPages(reinterpret_cast<PVOID>(user), pages));
    KeStackAttachProcess(p, &state);
    MmUnmapLockedPages(reinterpret_cast<PVOID>(user), pages);
    KeUnstackDetachProcess(&state);
    // Frees the pages but not the MDL itself, which needs its own call.
    MmFreePagesFromMdl(pages);
    IoFreeMdl(pages);
    process::Exit(p);
}

TEST_F(ProcessTest, MisusedUserMappingsAreBugChecks) {
    PEPROCESS owner = NewProcess(process::Width::Bits64);
    PEPROCESS other = NewProcess(process::Width::Bits64);
    // 1320 bytes share their page with other pool blocks.
    {
        PVOID small = ExAllocatePoolWithTag(NonPagedPoolNx, 1320, kTestTag);
        PMDL mdl = IoAllocateMdl(small, 1320, FALSE, FALSE, nullptr);
        MmBuildMdlForNonPagedPool(mdl);
        process::Scope scope(owner);
        EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, MapForUser(mdl));
        IoFreeMdl(mdl);
        ExFreePoolWithTag(small, kTestTag);
    }
    // A page and a half: the last page holds pool bytes beyond the buffer.
    {
        PoolPages partial(PAGE_SIZE + PAGE_SIZE / 2);
        process::Scope scope(owner);
        EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, MapForUser(partial.mdl));
    }
    // This mapping stays in place through all the refused calls that follow; each must leave it,
    // the MDL and the owner intact for the next.
    PoolPages pages(PAGE_SIZE);
    PVOID user;
    {
        process::Scope scope(owner);
        user = MapForUser(pages.mdl);
        ASSERT_NE(user, nullptr);
    }
    {
        process::Scope scope(other);
        EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, MmUnmapLockedPages(user, pages.mdl));
    }
    // Outside any Scope the current process is the system process, which is refused like the other
    // one.
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, MmUnmapLockedPages(user, pages.mdl));
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, IoFreeMdl(pages.mdl));
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION, process::Exit(owner));
    // The fourth argument, ChargeQuota, is TRUE here; PoolPages passes FALSE for the same block.
    EXPECT_BUGCHECK(DRIVER_VERIFIER_DETECTED_VIOLATION,
                    IoAllocateMdl(pages.block, PAGE_SIZE, FALSE, TRUE, nullptr));
    {
        process::Scope scope(owner);
        // Succeeds because the refused calls changed nothing. It has to come before the owner's
        // exit and before the PoolPages destructor frees the MDL.
        MmUnmapLockedPages(user, pages.mdl);
    }
    process::Exit(owner);
    process::Exit(other);
}

TEST_F(ProcessTest, AFailedUserMappingReturnsNullAndLeavesNothing) {
    PEPROCESS p = NewProcess(process::Width::Bits32);
    PoolPages pages(PAGE_SIZE);
    sim::wdk::FailCall("MmMapLockedPagesSpecifyCache", STATUS_INSUFFICIENT_RESOURCES);
    {
        process::Scope scope(p);
        EXPECT_EQ(MapForUser(pages.mdl), nullptr);
    }
    // Nothing was mapped, so the exit and the freeing of the MDL need no unmap first.
    EXPECT_EQ(process::Mappings(p), 0u);
    process::Exit(p);
}

// The kernel updates a word of the shared page while the test reads it through the map.
TEST_F(ProcessTest, ConcurrentKernelAndMappedAccessesAreAtomicWords) {
    PEPROCESS p = NewProcess(process::Width::Bits32);
    PoolPages pages(PAGE_SIZE);
    uint64_t user;
    {
        process::Scope scope(p);
        user = reinterpret_cast<uint64_t>(MapForUser(pages.mdl));
    }
    auto* word = static_cast<uint32_t*>(pages.block);
    std::thread writer([&] {
        for (uint32_t i = 1; i <= 1000; ++i) {
            __atomic_store_n(word, i, __ATOMIC_RELAXED);
        }
    });
    uint32_t last = 0;
    // The page starts at zero and the single writer counts up from 1 to 1000, so successive reads
    // of the word may repeat a value but must not go back. A torn read could break that order.
    for (int i = 0; i < 1000; ++i) {
        uint32_t value;
        ASSERT_TRUE(process::ReadUser32(p, user, &value));
        EXPECT_GE(value, last);
        last = value;
    }
    // The writer uses the pool block directly, so it must finish before the pages are freed at the
    // end of the test.
    writer.join();
    {
        process::Scope scope(p);
        MmUnmapLockedPages(reinterpret_cast<PVOID>(user), pages.mdl);
    }
    process::Exit(p);
}

}  // namespace
