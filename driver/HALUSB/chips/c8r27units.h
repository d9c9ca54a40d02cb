// c8r27units.h - the class 2.0 units of the 8R27 chips: C8R27FeatureUnit and
// C8R27OutputTerminal.
//
// C8R27FeatureUnit builds the class 2.0 feature unit's nodes with surround nodes: a leading
// C8R27SurroundControl on unit 2 (when it has a mute), a C4N82SurroundControl on 0x8C after the
// vendor switches; a device change of 0x8C re-reads the surround node.
// C8R27OutputTerminal lists the endpoint type its creator gives, reports a synthetic jack, and
// takes the device's terminal type again when the device reports a change on the terminal: on
// the interrupt thread, under the terminal's lock, so that KS jack reads and type switches never
// see a half-made change. Built once at PASSIVE_LEVEL during start.
#pragma once

#include <usbuafeatureunit.h>

#include "chipterminals.h"

constexpr ULONG POOL_TAG_NODES_8R27 = MakePoolTag("8R27");
constexpr UCHAR C8R27_SURROUND_UNIT_ID = 2;

class C8R27FeatureUnit : public CUSBUA20FeatureUnit {
  public:
    C8R27FeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUA20FeatureUnit(UnknownOuter, Id) {}
    // The class 2.0 lookup, and 0x8C: the first surround node reads its values again.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetControlNodeId(_In_ ULONG ControlSelector, _In_ ULONG Flag,
                         _Out_opt_ PULONG NodeId) override;

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
};

class C8R27OutputTerminal : public CChipTerminal<CUSBUA20OutputTerminal> {
  public:
    C8R27OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);
    // Appends EndpointType to the type list and runs the class 2.0 output terminal's Create.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateChipTerminal(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
                           _In_opt_ PUNKNOWN Hal, _In_ ULONG EndpointType);
    // Any change the device reports on the terminal: the current type is read again (CUR
    // 0x0800, a whole 2-byte answer), mapped, made current and saved; then the first handset
    // control and every render-side terminal control read their values again.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetControlNodeId(_In_ ULONG ControlSelector, _In_ ULONG Flag,
                         _Out_opt_ PULONG NodeId) override;

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
};

// The endpoint type of an 8R27 terminal type (0x0306 communication speaker 19; 0x0302 is a
// speaker on the terminal's own type and headphones on the device's answer).
ULONG C8R27TypeOf(_In_ USHORT TerminalType, _In_ BOOLEAN DeviceAnswer);
