// halclass.cpp - the creator entries of the hardware-abstraction classes.
#include "halclass.h"

namespace {

// Keeps one creator pointer per class, indexed by HAL_CLASS, and builds an object by calling
// through it. A class has to be registered before CreateHalClass can make it; an empty entry gives
// STATUS_NOT_IMPLEMENTED. The table has no lock of its own, so registering and clearing must not
// overlap a creation.
HAL_CREATOR g_HalCreators[HAL_CLASS_COUNT];

}  // namespace

VOID RegisterHalCreator(HAL_CLASS Class, HAL_CREATOR Creator) {
    if (Class > HAL_CLASS_NONE && Class < HAL_CLASS_COUNT) {
        g_HalCreators[Class] = Creator;
    }
}

VOID ClearHalCreators() {
    for (ULONG i = 0; i < HAL_CLASS_COUNT; ++i) {
        g_HalCreators[i] = NULL;
    }
}

NTSTATUS CreateHalClass(HAL_CLASS Class, PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor,
                        USHORT idProduct, UCHAR ControlInterface) {
    PAGED_CODE();
    *Unknown = NULL;
    if (Class <= HAL_CLASS_NONE || Class >= HAL_CLASS_COUNT || g_HalCreators[Class] == NULL) {
        return STATUS_NOT_IMPLEMENTED;
    }
    // Only the 4410 family takes the interface number; the others are given 0.
    UCHAR controlInterface = IsHal4410Family(Class) ? ControlInterface : 0;
    NTSTATUS status = g_HalCreators[Class](Unknown, Outer, idVendor, idProduct, controlInterface);
    if (!NT_SUCCESS(status)) {
        *Unknown = NULL;
        return status;
    }
    return *Unknown != NULL ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

PCSTR HalClassName(HAL_CLASS Class) {
    // The order must follow HAL_CLASS: index 17 is HAL_CLASS_4410A and has to hold "CHal4410A".
    static const PCSTR kNames[HAL_CLASS_COUNT] = {
        "none",     "CHalUAC10", "CHalUAC20", "CHal8R27",  "CHal8R27A", "CHal16k3",  "CHal16k3A",
        "CHal16K9", "CHal16K9A", "CHal16K9B", "CHal7H63",  "CHal7H61",  "CHal7H92",  "CHal7V3P",
        "CHal4N82", "CHal4Y17",  "CHal4410",  "CHal4410A", "CHal4410B", "CHal4410C", "CHal4N16",
    };
    // One bound is enough, as the enum's underlying type is unsigned.
    return Class < HAL_CLASS_COUNT ? kNames[Class] : "?";
}
