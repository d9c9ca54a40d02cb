// unknown.h - the kernel's COM conventions: IUnknown with NTSTATUS results, the interface
// declaration macros, and the non-delegating unknown that aggregation needs.
#pragma once

#include <ntdef.h>

#define STDMETHOD(method) virtual NTSTATUS method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP NTSTATUS
#define STDMETHODIMP_(type) type
#define IMP_STDMETHOD(method) NTSTATUS method
#define PURE = 0
#define THIS_
#define THIS void
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, baseiface) struct iface : public baseiface

// {00000000-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);

struct IUnknown {
    virtual NTSTATUS QueryInterface(_In_ REFIID InterfaceId, _Outptr_ PVOID* Interface) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
typedef IUnknown* PUNKNOWN;

struct INonDelegatingUnknown {
    virtual NTSTATUS NonDelegatingQueryInterface(_In_ REFIID InterfaceId,
                                                 _Outptr_ PVOID* Interface) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNONDELEGATINGUNKNOWN;

// Calls Release and clears the pointer.
#define SAFE_RELEASE(p)     \
    do {                    \
        if (p) {            \
            (p)->Release(); \
            (p) = NULL;     \
        }                   \
    } while (0)
