// lookaside.cpp - non-paged lookaside lists. The record in the caller's memory keeps the Windows
// counters and the chain of kept entries; the layer also knows every live list, so a list that is
// used uninitialised or after its deletion is a bug check, and tests read the counts.
#include "internal.h"

#include <sim/wdk/lookaside.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace sim::wdk::lookaside {
namespace {

// The depth the layer gives every list: the entries kept beyond it go back to the pool.
constexpr USHORT kDepth = 4;

struct State {
    std::mutex mutex;
    std::vector<ListRecord> lists;  // guarded by mutex; live lists, oldest first
    uint64_t created = 0;           // guarded by mutex
};

State& S() {
    static State* s = new State;
    return *s;
}

// The live record of the list; a bug check when the list is not live. Caller holds the mutex.
ListRecord& Live(PNPAGED_LOOKASIDE_LIST list, const char* routine) {
    auto it = std::find_if(S().lists.begin(), S().lists.end(),
                           [&](const ListRecord& r) { return r.list == list; });
    if (it == S().lists.end()) {
        internal::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(list), 0, 0, 0,
                           std::string(routine) + " on a lookaside list that is not initialised");
    }
    return *it;
}

void CheckIrql(const char* routine) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        internal::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                           std::string(routine) + " above DISPATCH_LEVEL");
    }
}

PVOID PoolAllocate(PGENERAL_LOOKASIDE l) {
    return l->Allocate != nullptr ? l->Allocate(l->Type, l->Size, l->Tag)
                                  : ExAllocatePoolWithTag(l->Type, l->Size, l->Tag);
}

void PoolFree(PGENERAL_LOOKASIDE l, PVOID entry) {
    if (l->Free != nullptr) {
        l->Free(entry);
    } else {
        ExFreePool(entry);
    }
}

}  // namespace

std::vector<ListRecord> LiveLists() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().lists;
}

uint64_t ListsCreated() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().created;
}

}  // namespace sim::wdk::lookaside

namespace sim::wdk::internal {

void ResetLookaside() {
    std::lock_guard<std::mutex> lock(lookaside::S().mutex);
    lookaside::S().lists.clear();
    lookaside::S().created = 0;
}

}  // namespace sim::wdk::internal

using sim::wdk::lookaside::ListRecord;
using sim::wdk::lookaside::S;

extern "C" VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside,
                                                PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                                                ULONG Flags, SIZE_T Size, ULONG Tag, USHORT) {
    sim::wdk::lookaside::CheckIrql("ExInitializeNPagedLookasideList");
    if (Lookaside == nullptr || Flags != 0 || Size == 0 || Size > 0xFFFFFFFF) {
        sim::wdk::internal::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(Lookaside),
                                     Flags, Size, 0,
                                     "ExInitializeNPagedLookasideList with invalid arguments");
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    for (const ListRecord& r : S().lists) {
        if (r.list == Lookaside) {
            sim::wdk::internal::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(Lookaside),
                                         0, 0, 0, "lookaside list initialised twice");
        }
    }
    PGENERAL_LOOKASIDE l = &Lookaside->L;
    memset(l, 0, sizeof(*l));
    l->Depth = sim::wdk::lookaside::kDepth;
    l->MaximumDepth = 256;
    l->Type = NonPagedPoolNx;
    l->Tag = Tag;
    // Entries hold at least the chain link while they are kept.
    l->Size = ULONG(std::max<SIZE_T>(Size, sizeof(SINGLE_LIST_ENTRY)));
    l->Allocate = Allocate;
    l->Free = Free;
    ListRecord record;
    record.list = Lookaside;
    record.tag = Tag;
    record.size = l->Size;
    S().lists.push_back(record);
    S().created += 1;
}

extern "C" VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    sim::wdk::lookaside::CheckIrql("ExDeleteNPagedLookasideList");
    std::vector<PVOID> kept;
    PGENERAL_LOOKASIDE l = &Lookaside->L;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        sim::wdk::lookaside::Live(Lookaside, "ExDeleteNPagedLookasideList");
        for (PSINGLE_LIST_ENTRY e = l->SingleListHead.Next; e != nullptr; e = e->Next) {
            kept.push_back(e);
        }
        l->SingleListHead.Next = nullptr;
        auto& lists = S().lists;
        lists.erase(std::remove_if(lists.begin(), lists.end(),
                                   [&](const ListRecord& r) { return r.list == Lookaside; }),
                    lists.end());
    }
    for (PVOID entry : kept) {
        sim::wdk::lookaside::PoolFree(l, entry);
    }
}

extern "C" PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
    sim::wdk::lookaside::CheckIrql("ExAllocateFromNPagedLookasideList");
    NTSTATUS injected = sim::wdk::internal::InjectedStatus("ExAllocateFromNPagedLookasideList");
    PGENERAL_LOOKASIDE l = &Lookaside->L;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        ListRecord& r = sim::wdk::lookaside::Live(Lookaside, "ExAllocateFromNPagedLookasideList");
        l->TotalAllocates += 1;
        if (!NT_SUCCESS(injected)) {
            r.failures += 1;
            return nullptr;
        }
        PSINGLE_LIST_ENTRY e = l->SingleListHead.Next;
        if (e != nullptr) {
            l->SingleListHead.Next = e->Next;
            l->AllocateHits += 1;
            r.kept -= 1;
            r.allocations += 1;
            return e;
        }
        r.poolAllocations += 1;
    }
    // The pool is called without the layer's lock: a caller's own allocate routine may use it.
    PVOID entry = sim::wdk::lookaside::PoolAllocate(l);
    std::lock_guard<std::mutex> lock(S().mutex);
    ListRecord& r = sim::wdk::lookaside::Live(Lookaside, "ExAllocateFromNPagedLookasideList");
    (entry != nullptr ? r.allocations : r.failures) += 1;
    return entry;
}

extern "C" VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
    sim::wdk::lookaside::CheckIrql("ExFreeToNPagedLookasideList");
    if (Entry == nullptr) {
        sim::wdk::internal::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(Lookaside), 0, 0,
                                     0, "ExFreeToNPagedLookasideList of NULL");
    }
    PGENERAL_LOOKASIDE l = &Lookaside->L;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        ListRecord& r = sim::wdk::lookaside::Live(Lookaside, "ExFreeToNPagedLookasideList");
        l->TotalFrees += 1;
        r.frees += 1;
        if (r.kept < l->Depth) {
            auto* e = static_cast<PSINGLE_LIST_ENTRY>(Entry);
            e->Next = l->SingleListHead.Next;
            l->SingleListHead.Next = e;
            l->FreeHits += 1;
            r.kept += 1;
            return;
        }
    }
    sim::wdk::lookaside::PoolFree(l, Entry);
}
