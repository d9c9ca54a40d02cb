// halclass.h - the hardware-abstraction classes the factory chooses from, and the creator entry
// of each. The classes bring their creation functions with them: each registers its creator here
// (RegisterHalCreator); a class without one makes the factory fail with STATUS_NOT_IMPLEMENTED.
#pragma once

#include <ntddk.h>

#include <unknown.h>

enum HAL_CLASS : ULONG {
    HAL_CLASS_NONE = 0,
    HAL_CLASS_UAC10,  // CHalUAC10
    HAL_CLASS_UAC20,  // CHalUAC20
    HAL_CLASS_8R27,
    HAL_CLASS_8R27A,
    HAL_CLASS_16K3,
    HAL_CLASS_16K3A,
    HAL_CLASS_16K9,
    HAL_CLASS_16K9A,
    HAL_CLASS_16K9B,
    HAL_CLASS_7H63,
    HAL_CLASS_7H61,
    HAL_CLASS_7H92,
    HAL_CLASS_7V3P,
    HAL_CLASS_4N82,
    HAL_CLASS_4Y17,
    HAL_CLASS_4410,
    HAL_CLASS_4410A,
    HAL_CLASS_4410B,
    HAL_CLASS_4410C,
    HAL_CLASS_4N16,
    HAL_CLASS_COUNT
};

// Creates the class aggregated under Outer and returns its non-delegating IUnknown with one
// reference. ControlInterface is the AudioControl interface number; only the 4410 family uses it.
typedef NTSTATUS (*HAL_CREATOR)(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);

// Sets (or, with NULL, clears) the creator of a class; out-of-range classes are ignored.
VOID RegisterHalCreator(_In_ HAL_CLASS Class, _In_opt_ HAL_CREATOR Creator);
// Clears every creator.
VOID ClearHalCreators();

// Runs the creator of Class; STATUS_NOT_IMPLEMENTED when the class has none and
// STATUS_UNSUCCESSFUL when a creator reports success without an object.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    CreateHalClass(_In_ HAL_CLASS Class, _Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer,
                   _In_ USHORT idVendor, _In_ USHORT idProduct, _In_ UCHAR ControlInterface);

// The class's name ("CHal4410A" ...), "?" for a value outside the table.
PCSTR HalClassName(_In_ HAL_CLASS Class);

// Whether the class belongs to the 4410 family (whose creators are given the interface number).
inline BOOLEAN IsHal4410Family(HAL_CLASS Class) {
    return Class == HAL_CLASS_4410 || Class == HAL_CLASS_4410A || Class == HAL_CLASS_4410B ||
           Class == HAL_CLASS_4410C;
}
