// pool.cpp - the executive pool: tagged blocks on the C heap, so the sanitizers see overruns and
// use after free, with a record of every live block for the leak report and injected failures.
#include "internal.h"
#include "power_internal.h"
#include "process_internal.h"

#include <sim/wdk/pool.h>
#include <sim/wdk/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

namespace sim::wdk::pool {
namespace {

// What was asked for, not what the heap gave: size may be 0 although one byte was allocated, and
// type keeps its flag bits.
struct Record {
    SIZE_T size;
    ULONG tag;
    POOL_TYPE type;
    // Number of the request since the last reset; requests that failed use up numbers too.
    uint64_t serial;
    uint64_t generation;  // the world reset the block was allocated under
};

std::mutex g_mutex;
std::unordered_map<void*, Record> g_blocks;  // guarded by g_mutex
uint64_t g_generation = 1;                   // guarded by g_mutex
uint64_t g_serial = 0;                       // guarded by g_mutex
uint64_t g_failAt = 0;                       // guarded by g_mutex; 0: none
std::map<ULONG, int> g_failTags;             // guarded by g_mutex

// The lowest bit of the type marks paged pool: PagedPool is 1, NonPagedPoolNx is 512.
bool IsPaged(POOL_TYPE type) {
    return (ULONG(type) & 1) != 0;
}

const char* TypeName(POOL_TYPE type) {
    // The flag bits are masked off first, so PagedPool with POOL_ZERO_ALLOCATION still prints as
    // PagedPool.
    ULONG base = ULONG(type) & ~ULONG(POOL_ZERO_ALLOCATION | POOL_RAISE_IF_ALLOCATION_FAILURE |
                                      POOL_QUOTA_FAIL_INSTEAD_OF_RAISE | POOL_COLD_ALLOCATION);
    switch (base) {
        case NonPagedPool:
            return "NonPagedPool";
        case PagedPool:
            return "PagedPool";
        case NonPagedPoolNx:
            return "NonPagedPoolNx";
        default:
            return IsPaged(type) ? "PagedPool(other)" : "NonPagedPool(other)";
    }
}

// Fill bytes for blocks that are not zeroed: never zero, so a missed initialisation shows.
void FillGarbage(UCHAR* p, SIZE_T size, uint64_t serial) {
    for (SIZE_T i = 0; i < size; ++i) {
        // The 0xC0 bits keep the values between 0xC0 and 0xFF. The serial shifts the pattern, so
        // block 1 starts with 0xC1 and block 2 with 0xC2.
        p[i] = UCHAR(0xC0 | ((i + serial) & 0x3F));
    }
}

// Decides whether the request just numbered fails. The caller holds g_mutex and has already raised
// g_serial. The rule by position is tried first and is used up by one hit, which leaves the tag's
// count as it was.
bool ShouldFail(ULONG tag) {
    if (g_failAt != 0 && g_serial == g_failAt) {
        g_failAt = 0;
        return true;
    }
    auto it = g_failTags.find(tag);
    if (it != g_failTags.end()) {
        // A negative count fails the tag until the rule is removed; a positive one counts down,
        // and its entry goes at zero.
        if (it->second < 0) {
            return true;
        }
        if (it->second > 0) {
            if (--it->second == 0) {
                g_failTags.erase(it);
            }
            return true;
        }
    }
    return false;
}

}  // namespace

// Takes the lowest byte first, which is the order the characters were written in. Bytes that do
// not print become \x and two hex digits, so "Lis" with a zero byte reads Lis\x00.
std::string TagText(ULONG tag) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        UCHAR c = UCHAR(tag >> (8 * i));
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::vector<Block> LiveBlocks() {
    std::vector<Block> out;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const auto& [address, record] : g_blocks) {
            // Blocks from before the last reset stay in g_blocks, so that they can still be freed,
            // but they are not counted as live.
            if (record.generation == g_generation) {
                out.push_back({address, record.size, record.tag, record.type, record.serial});
            }
        }
    }
    // The hash map has no stable order; sorting by serial lists blocks in the order they were
    // allocated.
    std::sort(out.begin(), out.end(),
              [](const Block& a, const Block& b) { return a.serial < b.serial; });
    return out;
}

size_t LiveCount() {
    return LiveBlocks().size();
}

size_t LiveCount(ULONG tag) {
    size_t n = 0;
    for (const Block& block : LiveBlocks()) {
        n += block.tag == tag ? 1 : 0;
    }
    return n;
}

std::string LeakReport() {
    std::string out;
    for (const Block& block : LiveBlocks()) {
        out += TagText(block.tag) + " " + std::to_string(block.size) + " bytes " +
               TypeName(block.type) + " #" + std::to_string(block.serial) + "\n";
    }
    return out;
}

uint64_t AllocationCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_serial;
}

void FailNthAllocation(uint64_t n) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Counted from now: with g_serial at 5, n = 2 makes request 7 fail. Zero cancels the rule.
    g_failAt = n == 0 ? 0 : g_serial + n;
}

void FailTag(ULONG tag, int count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (count == 0) {
        g_failTags.erase(tag);
    } else {
        g_failTags[tag] = count;
    }
}

void ClearFailures() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failAt = 0;
    g_failTags.clear();
}

}  // namespace sim::wdk::pool

namespace sim::wdk::internal {

// Finds the block around an address that need not be its start, by walking through the whole
// table. Blocks from before a reset are found as well.
bool FindPoolBlock(const void* address, PoolBlockInfo* out) {
    using namespace sim::wdk::pool;
    auto* p = static_cast<const UCHAR*>(address);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [block, record] : g_blocks) {
        auto* start = static_cast<const UCHAR*>(block);
        // An empty block counts as one byte, so its start address still belongs to it.
        if (p >= start && p < start + std::max<SIZE_T>(record.size, 1)) {
            *out = PoolBlockInfo{start, record.size, IsPaged(record.type)};
            return true;
        }
    }
    return false;
}

void ResetPool() {
    using namespace sim::wdk::pool;
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_generation;
    // Serials start at 1 again, so an old block can share its serial with a new one; the
    // generation tells them apart.
    g_serial = 0;
    g_failAt = 0;
    g_failTags.clear();
}

}  // namespace sim::wdk::internal

using sim::wdk::internal::BugCheck;
using namespace sim::wdk::pool;

extern "C" PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    KIRQL irql = KeGetCurrentIrql();
    // Paged pool is limited to APC_LEVEL and below, nonpaged pool to DISPATCH_LEVEL and below.
    if ((IsPaged(PoolType) && irql > APC_LEVEL) || irql > DISPATCH_LEVEL) {
        BugCheck(BAD_POOL_CALLER, 0x08, irql, ULONG(PoolType), NumberOfBytes,
                 std::string("ExAllocatePoolWithTag(") + TypeName(PoolType) + ") at IRQL " +
                     std::to_string(irql));
    }
    if (Tag == 0) {
        BugCheck(BAD_POOL_CALLER, 0x9B, ULONG(PoolType), NumberOfBytes, 0,
                 "ExAllocatePoolWithTag with tag 0");
    }
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Numbered before the failure check, because ShouldFail compares this number with
        // g_failAt.
        serial = ++g_serial;
        if (ShouldFail(Tag)) {
            return nullptr;
        }
    }
    // A block of a page or more starts on a page, as on Windows.
    void* p = nullptr;
    if (NumberOfBytes >= PAGE_SIZE) {
        if (posix_memalign(&p, PAGE_SIZE, NumberOfBytes) != 0) {
            p = nullptr;
        }
    } else {
        // malloc(0) may return null, which would look like a failed allocation, so an empty
        // request takes one byte.
        p = std::malloc(NumberOfBytes == 0 ? 1 : NumberOfBytes);
    }
    if (p == nullptr) {
        return nullptr;
    }
    // The flag works only while the simulated system reports support for it. Otherwise the block
    // gets garbage, and a driver that relies on the flag without asking shows up.
    bool zero = (ULONG(PoolType) & POOL_ZERO_ALLOCATION) != 0 && sim::wdk::PoolZeroingReported();
    if (zero) {
        memset(p, 0, NumberOfBytes);
    } else {
        FillGarbage(static_cast<UCHAR*>(p), NumberOfBytes, serial);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_blocks[p] = Record{NumberOfBytes, Tag, PoolType, serial, g_generation};
    return p;
}

namespace {

// Both free functions end here. ExFreePool passes checkTag as false, so the tag is compared just
// for ExFreePoolWithTag.
void FreeBlock(PVOID P, bool checkTag, ULONG Tag) {
    KIRQL irql = KeGetCurrentIrql();
    if (P == nullptr) {
        BugCheck(BAD_POOL_CALLER, 0x46, 0, 0, 0, "ExFreePool of NULL");
    }
    Record record;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_blocks.find(P);
        if (it == g_blocks.end()) {
            BugCheck(BAD_POOL_CALLER, 0x07, 0, 0, ULONG_PTR(P),
                     "free of a block that is not allocated (double free?)");
        }
        // Copied, because the size is still needed after the entry is erased.
        record = it->second;
        if (checkTag && record.tag != Tag) {
            BugCheck(BAD_POOL_CALLER, 0x0A, ULONG_PTR(P), Tag, record.tag,
                     "ExFreePoolWithTag with tag " + TagText(Tag) + " of a block tagged " +
                         TagText(record.tag));
        }
        if ((IsPaged(record.type) && irql > APC_LEVEL) || irql > DISPATCH_LEVEL) {
            BugCheck(BAD_POOL_CALLER, 0x09, irql, ULONG(record.type), ULONG_PTR(P),
                     "free of a " + std::string(TypeName(record.type)) + " block at IRQL " +
                         std::to_string(irql));
        }
        // Erased before the memory is freed: once the heap has the address back, another thread
        // may be given it and record it, and a later erase would remove that new record.
        g_blocks.erase(it);
    }
    // Comes after g_mutex is released and before the memory goes back to the heap.
    sim::wdk::internal::CheckNoTimerOrDpcWithin(P, record.size);
    std::free(P);
}

}  // namespace

extern "C" VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
    FreeBlock(P, true, Tag);
}

extern "C" VOID ExFreePool(PVOID P) {
    FreeBlock(P, false, 0);
}
