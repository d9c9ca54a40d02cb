// terminalunitinterfaces.h - what the endpoint-type selector asks of an output terminal unit
// besides ITerminalControl: selecting an endpoint type on the device again although the unit
// already holds it (after a return to D0 the device has whatever jack it woke with).
#pragma once

#include <controlinterfaces.h>

// {6B0F3C1E-2A7D-4E55-9C1B-53D2A8E4F701}
DEFINE_GUID(IID_IOutputTerminalUnit, 0x6B0F3C1E, 0x2A7D, 0x4E55, 0x9C, 0x1B, 0x53, 0xD2, 0xA8, 0xE4,
            0xF7, 0x01);

DECLARE_INTERFACE_(IOutputTerminalUnit, IUnknown) {
    // Sends the select request for the first of the unit's types with this endpoint type; the
    // device's answer is not used. STATUS_UNSUCCESSFUL when the unit has no such type.
    STDMETHOD(SelectDeviceType)(_In_ ULONG EndpointType) PURE;
};
typedef IOutputTerminalUnit* POUTPUTTERMINALUNIT;
