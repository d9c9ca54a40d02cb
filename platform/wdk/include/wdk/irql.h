// wdk/irql.h - interrupt request levels, tracked per thread by the layer.
//
// Every thread starts at PASSIVE_LEVEL. Raising to a lower level, lowering to a higher one, paged
// code above APC_LEVEL (PAGED_CODE) and waits at DISPATCH_LEVEL are bug checks.
#pragma once

#include <ntdef.h>

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define CMCI_LEVEL 5
#define CLOCK_LEVEL 13
#define IPI_LEVEL 14
#define DRS_LEVEL 14
#define POWER_LEVEL 14
#define PROFILE_LEVEL 15
#define HIGH_LEVEL 15

EXTERN_C_START

KIRQL KeGetCurrentIrql(VOID);
KIRQL KfRaiseIrql(_In_ KIRQL NewIrql);
VOID KeLowerIrql(_In_ KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel(VOID);

// Layer check behind PAGED_CODE: a bug check when the current IRQL is above APC_LEVEL.
VOID SimWdkCheckPagedCode(_In_z_ PCSTR File, _In_ ULONG Line);

EXTERN_C_END

#define KeRaiseIrql(a, b) (*(b) = KfRaiseIrql(a))

// Paged code must run at or below APC_LEVEL. The layer has no pager, so the code_seg pragmas
// that place routines in the PAGE section only document; this check enforces the rule.
#define PAGED_CODE() SimWdkCheckPagedCode(__FILE__, __LINE__)
#define PAGED_CODE_LOCKED() ((void)0)
