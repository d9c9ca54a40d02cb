// wdk/interlocked.h - interlocked operations (full barriers, as on Windows). Each returns what
// its Windows namesake returns: Increment/Decrement/Add the new value, Exchange/CompareExchange/
// ExchangeAdd/Or/And/Xor the old one.
#pragma once

#include <ntdef.h>

// Maps the Windows interlocked names onto the compiler's __atomic builtins for 32-bit, 64-bit and
// pointer-sized words. The read-modify-write operations share one sequentially consistent order,
// while the plain reads and writes further down choose relaxed, acquire or release order by name.
// The barrier macros at the end order accesses around them without touching a particular word.
#define SIM_WDK_ATOMIC_ORDER __ATOMIC_SEQ_CST

// The builtin wraps on overflow instead of being undefined like signed ++: 0x7FFFFFFF becomes the
// most negative LONG.
inline LONG InterlockedIncrement(_Inout_ LONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, SIM_WDK_ATOMIC_ORDER);
}
// Returning the new value lets just one of several racing callers see a count reach 0.
inline LONG InterlockedDecrement(_Inout_ LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, SIM_WDK_ATOMIC_ORDER);
}
inline LONG InterlockedExchange(_Inout_ LONG volatile* Target, _In_ LONG Value) {
    return __atomic_exchange_n(Target, Value, SIM_WDK_ATOMIC_ORDER);
}
// Differs from InterlockedAdd only in the result: adding 3 to 5 returns 5 here and 8 there, and
// both leave 8.
inline LONG InterlockedExchangeAdd(_Inout_ LONG volatile* Addend, _In_ LONG Value) {
    return __atomic_fetch_add(Addend, Value, SIM_WDK_ATOMIC_ORDER);
}
inline LONG InterlockedAdd(_Inout_ LONG volatile* Addend, _In_ LONG Value) {
    return __atomic_add_fetch(Addend, Value, SIM_WDK_ATOMIC_ORDER);
}
inline LONG InterlockedCompareExchange(_Inout_ LONG volatile* Destination, _In_ LONG Exchange,
                                       _In_ LONG Comparand) {
    // The false asks for the strong form, which does not fail spuriously. With the weak form a
    // failed exchange could still return the expected value, and the caller would take it for
    // success.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, SIM_WDK_ATOMIC_ORDER,
                                SIM_WDK_ATOMIC_ORDER);
    // Comparand is this function's own copy. On a mismatch the builtin overwrites it with the
    // value it found; on a match it already equals the old value. With 7 stored and 5 expected, 7
    // is returned and nothing is written; with 5 stored, 5 is returned and Exchange is in place.
    return Comparand;
}
// The old value tells a caller whether its bit was already set: 0x1 with 0x4 returns 0x1 and
// leaves 0x5.
inline LONG InterlockedOr(_Inout_ LONG volatile* Destination, _In_ LONG Value) {
    return __atomic_fetch_or(Destination, Value, SIM_WDK_ATOMIC_ORDER);
}
// Value is the mask of bits to keep, so clearing a bit means passing its complement.
inline LONG InterlockedAnd(_Inout_ LONG volatile* Destination, _In_ LONG Value) {
    return __atomic_fetch_and(Destination, Value, SIM_WDK_ATOMIC_ORDER);
}
inline LONG InterlockedXor(_Inout_ LONG volatile* Destination, _In_ LONG Value) {
    return __atomic_fetch_xor(Destination, Value, SIM_WDK_ATOMIC_ORDER);
}

inline LONG64 InterlockedIncrement64(_Inout_ LONG64 volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, SIM_WDK_ATOMIC_ORDER);
}
inline LONG64 InterlockedDecrement64(_Inout_ LONG64 volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, SIM_WDK_ATOMIC_ORDER);
}
inline LONG64 InterlockedExchange64(_Inout_ LONG64 volatile* Target, _In_ LONG64 Value) {
    return __atomic_exchange_n(Target, Value, SIM_WDK_ATOMIC_ORDER);
}
inline LONG64 InterlockedExchangeAdd64(_Inout_ LONG64 volatile* Addend, _In_ LONG64 Value) {
    return __atomic_fetch_add(Addend, Value, SIM_WDK_ATOMIC_ORDER);
}
inline LONG64 InterlockedAdd64(_Inout_ LONG64 volatile* Addend, _In_ LONG64 Value) {
    return __atomic_add_fetch(Addend, Value, SIM_WDK_ATOMIC_ORDER);
}
inline LONG64 InterlockedCompareExchange64(_Inout_ LONG64 volatile* Destination,
                                           _In_ LONG64 Exchange, _In_ LONG64 Comparand) {
    // Same scheme as the 32-bit version: a mismatch loads the current value into the local
    // Comparand, so the return below is the old value either way.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, SIM_WDK_ATOMIC_ORDER,
                                SIM_WDK_ATOMIC_ORDER);
    return Comparand;
}
inline LONG64 InterlockedOr64(_Inout_ LONG64 volatile* Destination, _In_ LONG64 Value) {
    return __atomic_fetch_or(Destination, Value, SIM_WDK_ATOMIC_ORDER);
}
inline LONG64 InterlockedAnd64(_Inout_ LONG64 volatile* Destination, _In_ LONG64 Value) {
    return __atomic_fetch_and(Destination, Value, SIM_WDK_ATOMIC_ORDER);
}

inline PVOID InterlockedExchangePointer(_Inout_ PVOID volatile* Target, _In_opt_ PVOID Value) {
    return __atomic_exchange_n(Target, Value, SIM_WDK_ATOMIC_ORDER);
}
// Success shows as a result equal to the Comparand passed in. Only the address is compared, so a
// match does not prove that the slot was unchanged in between.
inline PVOID InterlockedCompareExchangePointer(_Inout_ PVOID volatile* Destination,
                                               _In_opt_ PVOID Exchange, _In_opt_ PVOID Comparand) {
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, SIM_WDK_ATOMIC_ORDER,
                                SIM_WDK_ATOMIC_ORDER);
    return Comparand;
}

// Plain reads and writes of shared words that other threads change with interlocked operations.
inline LONG ReadNoFence(_In_ LONG const volatile* Source) {
    // Relaxed still means one untorn load, but it does not order the accesses around it.
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
// Pairs with WriteRelease: once this returns the value stored there, whatever the writer wrote
// before that store is visible to the reader.
inline LONG ReadAcquire(_In_ LONG const volatile* Source) {
    return __atomic_load_n(Source, __ATOMIC_ACQUIRE);
}
// Store the data first and the flag with this call last; earlier writes cannot move past it.
inline VOID WriteRelease(_Out_ LONG volatile* Destination, _In_ LONG Value) {
    __atomic_store_n(Destination, Value, __ATOMIC_RELEASE);
}
inline VOID WriteNoFence(_Out_ LONG volatile* Destination, _In_ LONG Value) {
    __atomic_store_n(Destination, Value, __ATOMIC_RELAXED);
}
inline UCHAR ReadUCharNoFence(_In_ UCHAR const volatile* Source) {
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline VOID WriteUCharNoFence(_Out_ UCHAR volatile* Destination, _In_ UCHAR Value) {
    __atomic_store_n(Destination, Value, __ATOMIC_RELAXED);
}
inline LONG64 ReadNoFence64(_In_ LONG64 const volatile* Source) {
    return __atomic_load_n(Source, __ATOMIC_RELAXED);
}
inline LONG64 ReadAcquire64(_In_ LONG64 const volatile* Source) {
    return __atomic_load_n(Source, __ATOMIC_ACQUIRE);
}
// Publishes for ReadAcquire64 in the same way as the 32-bit pair.
inline VOID WriteRelease64(_Out_ LONG64 volatile* Destination, _In_ LONG64 Value) {
    __atomic_store_n(Destination, Value, __ATOMIC_RELEASE);
}

#define KeMemoryBarrier() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define MemoryBarrier() __atomic_thread_fence(__ATOMIC_SEQ_CST)
// Restrains the compiler only and emits no processor fence, so it does not replace KeMemoryBarrier
// for ordering between processors.
#define _ReadWriteBarrier() __atomic_signal_fence(__ATOMIC_SEQ_CST)
#define KeMemoryBarrierWithoutFence() _ReadWriteBarrier()
