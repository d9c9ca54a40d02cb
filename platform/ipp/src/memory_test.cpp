// The kit allocates only through the program's hooks, aligned, and hands every block back.
#include <ipps.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Installs counting hooks in place of the program's allocator, so the tests can see how often the
// kit allocates and frees. The counters and the failure flag are shared by the tests, so a test
// resets the counters it reads before it starts.
int g_allocations = 0;
int g_frees = 0;
bool g_fail_next = false;

void* CountingMalloc(size_t size) {
    if (g_fail_next) {
        // The flag clears itself, so exactly one allocation fails, and that one is not counted.
        g_fail_next = false;
        return nullptr;
    }
    ++g_allocations;
    return std::malloc(size);
}
void* CountingCalloc(size_t count, size_t size) {
    return CountingMalloc(count * size);
}
void* NoRealloc(void*, size_t) {
    return nullptr;
}
void CountingFree(void* p) {
    ++g_frees;
    std::free(p);
}

}  // namespace

extern "C" {
// The kit allocates and frees through these pointers, so this program has to define them.
void* (*i_malloc)(size_t) = CountingMalloc;
void* (*i_calloc)(size_t, size_t) = CountingCalloc;
void* (*i_realloc)(void*, size_t) = NoRealloc;
void (*i_free)(void*) = CountingFree;
}

namespace {

TEST(IppMemory, AllocatesAlignedBlocksThroughTheHooksAndFreesThemThere) {
    g_allocations = g_frees = 0;
    Ipp32f* f = ippsMalloc_32f(128);
    Ipp8u* b = ippsMalloc_8u(3);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    f[127] = 1.0f;  // the whole block is usable (ASan checks the bounds)
    b[2] = 1;
    EXPECT_EQ(g_allocations, 2);
    ippsFree(f);
    ippsFree(b);
    // A null pointer must not reach the hook, so the count of frees stays at 2.
    ippsFree(nullptr);
    EXPECT_EQ(g_frees, 2);
}

TEST(IppMemory, RefusesBadLengthsAndReportsAFailedHook) {
    g_allocations = 0;
    EXPECT_EQ(ippsMalloc_32f(0), nullptr);
    EXPECT_EQ(ippsMalloc_32f(-5), nullptr);
    // Bad lengths are turned away before the hook is called.
    EXPECT_EQ(g_allocations, 0);
    g_fail_next = true;
    EXPECT_EQ(ippsMalloc_32f(16), nullptr);
}

}  // namespace
