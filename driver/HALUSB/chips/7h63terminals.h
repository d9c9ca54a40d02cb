// 7h63terminals.h - the terminals of the 7H63 chip family: C7H63InputTerminal and
// C7H63OutputTerminal.
//
// The chip's firmware answers none of the vendor terminal requests. Its input terminals read no
// jack list and so report no jacks. Its speaker output (terminal 3) serves the endpoint types the
// HAL's options offer (speakers always, then headphones, then S/PDIF); each type is an analog
// routing that the terminal sets through three of the chip's HID registers (CHal7H63::
// WriteHidRegister), and each type has fixed jacks.
//
// The output terminal reads and changes its current type, and writes the routing of a type,
// under the terminal's lock (the base's CMutexLock, taken before the HAL's register lock), so a
// type switch never interleaves with another one's register writes. PASSIVE_LEVEL; built once
// during the HAL's probe.
#pragma once

#include "chipterminals.h"

class CHal7H63;

// The terminal id the chip's speaker output has in its layout.
constexpr UCHAR C7H63_SPEAKER_TERMINAL_ID = 3;

// The inputs: one capture-side terminal control, no jack-list request, no jacks.
class C7H63InputTerminal : public CPlainChipInputTerminal {
  public:
    C7H63InputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CPlainChipInputTerminal(UnknownOuter, Id, POOL_TAG_CHIP_7H63) {}
};

class C7H63OutputTerminal : public CChipTerminal<CUSBUAOutputTerminal> {
  public:
    C7H63OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);

    // Type list: speakers, then headphones (Headphone), then S/PDIF (Spdif); FourJacks gives the
    // speakers their fourth (side) jack. Runs the class 1.0 output terminal Create, then writes
    // the routing of the current type through Hal whatever that returned (a failed write is not
    // reported), and returns Create's result. Hal is the HAL that holds this unit: borrowed, it
    // outlives its unit list.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateOutputTerminal(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
                             _In_opt_ PUNKNOWN Adapter, _In_opt_ CHal7H63* Hal, _In_ BOOLEAN Spdif,
                             _In_ BOOLEAN Headphone, _In_ BOOLEAN FourJacks);

    // A listed type becomes current (also when it already is), its routing is written (results
    // ignored) and it is saved; another type gives STATUS_UNSUCCESSFUL and changes nothing.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetType(_In_ ULONG Type) override;
    // Speakers 3 (4 with the side jack), headphones and S/PDIF 1; an index beyond the list 0.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJackCount(_Out_ PULONG Count, _In_ ULONG TypeIndex) override;
    // The fixed jacks of the type at TypeIndex, written only when ByteCount holds them all; each
    // is connected when its type is the current one or "SetJackConnect" is nonzero. An index
    // beyond the list writes nothing. STATUS_SUCCESS once the arguments are sound.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJacks(_In_ ULONG ByteCount, _Out_writes_bytes_(ByteCount) JackRecord* Jacks,
                 _In_ ULONG TypeIndex) override;
    // The chip has no type to select on the device beyond its routing: writes the routing of a
    // listed type again (results ignored), nothing saved.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SelectDeviceType(_In_ ULONG EndpointType) override;
    // Every render-side terminal control reads its jacks again; NodeId gets the id of the one
    // created first. STATUS_UNSUCCESSFUL without one. No device request.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetControlNodeId(_In_ ULONG ControlSelector, _In_ ULONG Flag,
                         _Out_opt_ PULONG NodeId) override;

    BOOLEAN HasFourJacks() const { return m_bFourJacks; }

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;

  private:
    // The three register writes of Type's routing in their order; nothing for another type.
    // Called under the terminal lock.
    _IRQL_requires_(PASSIVE_LEVEL) VOID WriteRouting(_In_ ULONG Type);

    CHal7H63* m_pHal;  // borrowed
    BOOLEAN m_bFourJacks;
};
