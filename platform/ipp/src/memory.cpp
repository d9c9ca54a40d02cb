// memory.cpp
//
// The kit's aligned allocations, made through the memory hooks of <ippcore.h>. Each block is
// over-allocated by the alignment plus one pointer; the hook's own pointer is kept just in front
// of the aligned address so that ippsFree can hand it back.
#include <ipps.h>

#include <stdint.h>

namespace {

constexpr size_t kAlignment = 64;

void* AllocateAligned(int len, size_t elementSize) {
    if (len <= 0 || i_malloc == nullptr) {
        return nullptr;
    }
    const size_t count = static_cast<size_t>(len);
    const size_t overhead = kAlignment + sizeof(void*);
    if (count > (SIZE_MAX - overhead) / elementSize) {
        return nullptr;
    }
    void* raw = i_malloc(count * elementSize + overhead);
    if (raw == nullptr) {
        return nullptr;
    }
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kAlignment - 1) &
                        ~(uintptr_t{kAlignment} - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

extern "C" Ipp8u* ippsMalloc_8u(int len) {
    return static_cast<Ipp8u*>(AllocateAligned(len, sizeof(Ipp8u)));
}

extern "C" Ipp32f* ippsMalloc_32f(int len) {
    return static_cast<Ipp32f*>(AllocateAligned(len, sizeof(Ipp32f)));
}

extern "C" void ippsFree(void* ptr) {
    if (ptr != nullptr) {
        i_free(static_cast<void**>(ptr)[-1]);
    }
}
