// stdunk.h - CUnknown, the reference-counting base of kernel COM objects.
//
// The count starts at 0; the creator hands out the first reference. The last release destroys the
// object through its virtual destructor and returns the memory to the pool. When the object is
// aggregated, the interfaces' QueryInterface/AddRef/Release go to the outer unknown.
#pragma once

#include <ntdef.h>
#include <unknown.h>
#include <wdk/interlocked.h>
#include <wdk/pool.h>

class CUnknown : public INonDelegatingUnknown {
  private:
    LONG volatile m_lRefCount;
    PUNKNOWN m_pUnknownOuter;

  public:
    explicit CUnknown(_In_opt_ PUNKNOWN pUnknownOuter) : m_lRefCount(0) {
        // Not aggregated: the object is its own outer unknown (the non-delegating table has
        // IUnknown's shape).
        m_pUnknownOuter =
            pUnknownOuter != NULL
                ? pUnknownOuter
                : reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(this));
    }
    virtual ~CUnknown() {}

    PUNKNOWN GetOuterUnknown() { return m_pUnknownOuter; }

    NTSTATUS NonDelegatingQueryInterface(_In_ REFIID InterfaceId,
                                         _Outptr_ PVOID* Interface) override {
        if (IsEqualGUID(InterfaceId, IID_IUnknown)) {
            *Interface = static_cast<INonDelegatingUnknown*>(this);
            NonDelegatingAddRef();
            return STATUS_SUCCESS;
        }
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG NonDelegatingAddRef() override { return ULONG(InterlockedIncrement(&m_lRefCount)); }
    ULONG NonDelegatingRelease() override {
        LONG left = InterlockedDecrement(&m_lRefCount);
        if (left == 0) {
            m_lRefCount = 1;  // guards against re-entry from the destructor
            delete this;
        }
        return ULONG(left);
    }

    // Kernel objects live in the pool: zeroed blocks with the caller's tag, freed with ExFreePool.
    static void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
        void* p = ExAllocatePoolWithTag(poolType, size, tag);
        if (p != NULL) {
            memset(p, 0, size);
        }
        return p;
    }
    static void* operator new(size_t size, void* place) noexcept { return place; }
    static void operator delete(void* p) {
        if (p != NULL) {
            ExFreePool(p);
        }
    }
    static void operator delete(void* p, POOL_TYPE, ULONG) {
        if (p != NULL) {
            ExFreePool(p);
        }
    }
    static void operator delete(void*, void*) {}
};
typedef CUnknown* PCUNKNOWN;

// The delegating IUnknown methods every class built on CUnknown declares.
#define DECLARE_STD_UNKNOWN()                                                                \
    NTSTATUS NonDelegatingQueryInterface(_In_ REFIID InterfaceId, _Outptr_ PVOID* Interface) \
        override;                                                                            \
    NTSTATUS QueryInterface(_In_ REFIID riid, _Outptr_ PVOID* ppv) override {                \
        return GetOuterUnknown()->QueryInterface(riid, ppv);                                 \
    }                                                                                        \
    ULONG AddRef() override {                                                                \
        return GetOuterUnknown()->AddRef();                                                  \
    }                                                                                        \
    ULONG Release() override {                                                               \
        return GetOuterUnknown()->Release();                                                 \
    }

#define DEFINE_STD_CONSTRUCTOR(Class) \
    explicit Class(_In_opt_ PUNKNOWN pUnknownOuter) : CUnknown(pUnknownOuter) {}
