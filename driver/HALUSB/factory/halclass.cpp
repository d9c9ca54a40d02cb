// halclass.cpp - the creator entries of the hardware-abstraction classes.
#include "halclass.h"

namespace {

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
