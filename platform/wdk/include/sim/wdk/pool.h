// sim/wdk/pool.h - control API of the pool: live blocks by tag, leak report, injected failures.
//
// Thread-safe. Counts and failures apply to allocations made since the last ResetWorld().
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::wdk::pool {

// A pool tag from its four characters in memory order ("Lis\0", "Temp").
constexpr ULONG Tag(const char (&text)[5]) {
    return ULONG(UCHAR(text[0])) | ULONG(UCHAR(text[1])) << 8 | ULONG(UCHAR(text[2])) << 16 |
           ULONG(UCHAR(text[3])) << 24;
}
// The tag's four characters in memory order, unprintable bytes as \xNN.
std::string TagText(ULONG tag);

struct Block {
    void* address = nullptr;
    SIZE_T size = 0;
    ULONG tag = 0;
    POOL_TYPE type = NonPagedPool;
    uint64_t serial = 0;  // 1 for the first allocation after a reset
};

// Live blocks allocated since the last reset, oldest first.
std::vector<Block> LiveBlocks();
size_t LiveCount();
size_t LiveCount(ULONG tag);
// One line per live block ("Temp 102 bytes PagedPool #3"), empty when nothing leaked.
std::string LeakReport();
// Allocation attempts since the reset, failed ones included.
uint64_t AllocationCount();

// The n-th allocation attempt from now (1 = the next one) returns NULL. One at a time.
void FailNthAllocation(uint64_t n);
// The next `count` allocations with this tag return NULL (count < 0: every one).
void FailTag(ULONG tag, int count = -1);
void ClearFailures();

}  // namespace sim::wdk::pool
