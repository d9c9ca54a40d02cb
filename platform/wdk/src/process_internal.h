// process_internal.h - the hooks between the process layer (process.cpp) and the I/O manager,
// the dispatcher, the object manager and the MDL code.
#pragma once

#include <wdm.h>

namespace sim::wdk::internal {

// Registers a front-end IRP as sent by the current process's thread for its lifetime (user
// processes only): it records the issuing process in the IRP and lets the process's exit cancel
// and await it.
class ProcessRequestScope {
  public:
    explicit ProcessRequestScope(PIRP irp);
    ~ProcessRequestScope();
    ProcessRequestScope(const ProcessRequestScope&) = delete;
    ProcessRequestScope& operator=(const ProcessRequestScope&) = delete;

  private:
    PIRP m_irp;
    PEPROCESS m_process;
};

// KeSetEvent counts the signals of user events.
void NoteEventSet(PRKEVENT event);

// ObReferenceObjectByHandle for handles of the current process (and every UserMode lookup): true
// when the process layer answered, with the status in *status.
bool ReferenceProcessHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                            KPROCESSOR_MODE accessMode, PVOID* object, NTSTATUS* status);

// MDLs built over non-paged pool: mapping (true when the MDL is one, with the address in *mapped),
// unmapping (true when handled) and freeing.
bool IsPoolMdl(PMDL mdl);
bool MapPoolMdl(PMDL mdl, KPROCESSOR_MODE accessMode, PVOID* mapped);
bool UnmapPoolMdl(PVOID address, PMDL mdl);
void ForgetPoolMdl(PMDL mdl);
// A UserMode mapping of allocated pages while the current process is a user process: true with
// the user address in *mapped. Unmapping a user address: true when the current process maps it
// for this MDL (a user address of another process is a bug check).
bool MapPagesIntoCurrentProcess(PMDL mdl, PVOID pages, SIZE_T bytes, PVOID* mapped);
bool UnmapPagesFromCurrentProcess(PVOID address, PMDL mdl);

// The live pool block that holds the address (pool.cpp).
struct PoolBlockInfo {
    const UCHAR* start;
    SIZE_T size;
    bool paged;
};
bool FindPoolBlock(const void* address, PoolBlockInfo* out);

void ResetProcesses();

}  // namespace sim::wdk::internal
