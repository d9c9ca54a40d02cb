// wdk/power.h - the power manager: device power requests that a driver asks for.
//
// PoRequestPowerIrp builds the device power IRP and sends it to the top of the PDO's stack on the
// power manager's own thread; the completion routine runs when the IRP completes there.
#pragma once

#include <ntdef.h>
#include <wdk/io.h>

typedef VOID REQUEST_POWER_COMPLETE(_In_ PDEVICE_OBJECT DeviceObject, _In_ UCHAR MinorFunction,
                                    _In_ POWER_STATE PowerState, _In_opt_ PVOID Context,
                                    _In_ PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE* PREQUEST_POWER_COMPLETE;

EXTERN_C_START

// MinorFunction IRP_MN_SET_POWER or IRP_MN_QUERY_POWER with a device power state; STATUS_PENDING
// once the request is on its way (*Irp, when given, is the IRP, valid until the completion runs).
_IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
    PoRequestPowerIrp(_In_ PDEVICE_OBJECT DeviceObject, _In_ UCHAR MinorFunction,
                      _In_ POWER_STATE PowerState,
                      _In_opt_ PREQUEST_POWER_COMPLETE CompletionFunction, _In_opt_ PVOID Context,
                      _Outptr_opt_ PIRP* Irp);

EXTERN_C_END
