// usbstream_registerowner.h - IUSBStreamRegisterOwner, the chip HAL that writes its chip's
// registers for the objects it creates: the S/PDIF render stream's Open, and the units and
// controls of chips whose mute LED, switch and routing live in chip registers.
#pragma once

#include <wdm.h>

// WriteHidRegister (register, value, mask): Value under Mask merged with the register's shadow
// and sent to the chip. PASSIVE_LEVEL.
struct IUSBStreamRegisterOwner {
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        WriteHidRegister(_In_ ULONG Register, _In_ USHORT Value, _In_ USHORT Mask) = 0;
};
typedef IUSBStreamRegisterOwner* PUSBSTREAMREGISTEROWNER;
