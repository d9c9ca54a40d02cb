// chipterminals.h - the terminals of the chip families.
//
// A chip terminal gets its endpoint-type list from its creator instead of the device, describes
// its jacks itself (synthetic records from a per-class table), and switches its type without a
// device request (the type is saved under "UACUnit%02d"). The families:
//   chip input terminals   C7V3P/C4N16/C16K9/C4Y17/C4410InputTerminal: type list {Mic}, the
//                          base input terminal's controls; C16k3InputTerminal(2): one control of
//                          their own, no jack-list request
//   chip output terminals  C7V3P/C16K9OutputTerminal: type list from the headphone and S/PDIF
//                          flags, fixed capability words
//   switched terminals     C4N16/C4410/C4Y17/C16k3OutputTerminal: one type of a restricted map,
//                          the device's current type and type list, an optional surround node
//   7H61/7H92 terminals    one terminal control each, the base's ITerminalControl
//
// Every chip terminal reads and changes its current type and reports its jacks under the
// terminal's lock (the base's CMutexLock), so a status change on the interrupt thread never
// tears what a KS jack read or a type switch sees. Built once at PASSIVE_LEVEL during start.
#pragma once

#include <usbuaterminals.h>

#include "chippooltags.h"

constexpr ULONG CHIP_TERMINAL_MAX_TYPES = 3;
constexpr ULONG CHIP_TERMINAL_MAX_JACKS = 4;

// Endpoint types the chip terminals use.
constexpr ULONG CHIP_TYPE_SPEAKER = 1;
constexpr ULONG CHIP_TYPE_HEADPHONES = 2;
constexpr ULONG CHIP_TYPE_SPDIF = 3;
constexpr ULONG CHIP_TYPE_MICROPHONE = 7;
constexpr ULONG CHIP_TYPE_HEADSET = 14;
constexpr ULONG CHIP_TYPE_COMMUNICATION_SPEAKER = 19;

// The synthetic jacks of one endpoint type.
struct CHIP_JACK {
    ULONG ChannelMapping;
    ULONG Color;
};
struct CHIP_JACK_SET {
    ULONG Type;
    ULONG Count;
    CHIP_JACK Jacks[CHIP_TERMINAL_MAX_JACKS];
};
// What GetJacks answers for a type without jacks (or a type index beyond the list).
enum class ChipMissingJacks { Success, Unsuccessful };
struct CHIP_JACK_TABLE {
    const CHIP_JACK_SET* Sets;
    ULONG SetCount;
    ChipMissingJacks Missing;
};

// The first steps of a chip terminal's BuildControls over Base (a terminal unit): the descriptor
// holds TDescriptor, id, kind and sources from it, the terminal type, the FDO and the next node
// index.
template <class Base>
class CChipTerminalBuild : public Base {
  public:
    CChipTerminalBuild(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id) : Base(UnknownOuter, Id) {}

  protected:
    template <class TDescriptor>
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        BeginTerminalBuild(_In_ PUNKNOWN Adapter, _Out_ PULONG NextId) {
        *NextId = 0;
        if (AudioDescriptorAs<TDescriptor>(this->GetDescriptor(), this->GetDescriptorLength()) ==
            NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        NTSTATUS status = this->ApplyDescriptorIdentity();
        if (!NT_SUCCESS(status)) {
            return status;
        }
        (void)this->ReadDescriptorWord(4, &this->m_usTerminalType);  // inside TDescriptor
        this->m_pDeviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
        *NextId = this->GetAdapterNodeCount(Adapter);
        return STATUS_SUCCESS;
    }
    // The one capture-side terminal control of an input terminal (node tag Tag), with the
    // capture capability record of the terminal type.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        BuildCaptureTerminalControl(_In_ PUNKNOWN Adapter, _In_ ULONG Tag, _Inout_ PULONG NextId);
};

// The ITerminalControl of every chip terminal over Base (an input or output terminal unit).
template <class Base>
class CChipTerminal : public CChipTerminalBuild<Base> {
  public:
    CChipTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ const CHIP_JACK_TABLE& Jacks)
        : CChipTerminalBuild<Base>(UnknownOuter, Id),
          m_ulChipCurrentType(0),
          m_ulChipTypeCount(0),
          m_Jacks(Jacks) {
        RtlZeroMemory(m_ulChipTypes, sizeof(m_ulChipTypes));
    }

    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetType(_Out_ PULONG Type) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetTypeCount(_Out_ PULONG Count) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetTypes(_Out_ PULONG Types) override;
    // A type of the list becomes current and is saved; another gives STATUS_UNSUCCESSFUL. No
    // device request.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetType(_In_ ULONG Type) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJackCount(_Out_ PULONG Count, _In_ ULONG TypeIndex) override;
    // Fills every jack of the type at TypeIndex when ByteCount holds them all; each is connected
    // when its type is the current one, or when "SetJackConnect" is nonzero.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJacks(_In_ ULONG ByteCount, _Out_writes_bytes_(ByteCount) JackRecord* Jacks,
                 _In_ ULONG TypeIndex) override;
    STDMETHODIMP_(NTSTATUS) GetEndpointCaps(_Out_ EndpointCapabilities* Caps) override {
        UNREFERENCED_PARAMETER(Caps);
        return STATUS_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(NTSTATUS) SetEndpointCaps(_In_ const EndpointCapabilities* Caps) override {
        UNREFERENCED_PARAMETER(Caps);
        return STATUS_NOT_IMPLEMENTED;
    }

    // Appends to the type list; FALSE when it is full.
    BOOLEAN AppendType(_In_ ULONG Type);
    BOOLEAN HoldsType(_In_ ULONG Type) const;

  protected:
    // The set of Type, or NULL.
    const CHIP_JACK_SET* JackSetOf(_In_ ULONG Type) const;
    _IRQL_requires_(PASSIVE_LEVEL) VOID SaveCurrentType();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ReadSavedType(_Out_ PULONG Type);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS QueryHalCommon(_Out_ PADAPTERCOMMON* Common);
    // One render-side terminal control per listed type with a record of FeatureBits (node tag
    // Tag), and a type selector for more than one type; no type: STATUS_INSUFFICIENT_RESOURCES.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        BuildTypeControls(_In_ PUNKNOWN Adapter, _In_ ULONG Tag, _In_ ULONG FeatureBits,
                          _Inout_ PULONG NextId);
    // The same, each control with the record the adapter's GetEndpointCaps gives its type on the
    // render side (a refused record stays zero).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        BuildTypeControlsWithEndpointCaps(_In_ PUNKNOWN Adapter, _In_ ULONG Tag,
                                          _Inout_ PULONG NextId);

    ULONG m_ulChipCurrentType;  // guarded by the terminal lock
    ULONG m_ulChipTypeCount;
    ULONG m_ulChipTypes[CHIP_TERMINAL_MAX_TYPES];
    const CHIP_JACK_TABLE& m_Jacks;

  private:
    // CapsOf(Type, Caps) fills the zeroed record of one listed type.
    template <class CapsOf>
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        BuildTypeControlsFrom(_In_ PUNKNOWN Adapter, _In_ ULONG Tag, _Inout_ PULONG NextId,
                              _In_ const CapsOf& FillCaps);
};

//=============================================================================
// Input terminals
//=============================================================================

// C7V3P/C4N16/C16K9/C4Y17/C4410InputTerminal: current type Mic, then the base input terminal's
// controls (its jack-list request included; the jacks reported are the chip's).
class CChipInputTerminal : public CChipTerminal<CUSBUAInputTerminal> {
  public:
    CChipInputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);
    // Appends Mic to the type list and runs the base Create.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateChipInputTerminal(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
                                _In_opt_ PUNKNOWN Hal);

  protected:
    CChipInputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                       _In_ const CHIP_JACK_TABLE& Jacks)
        : CChipTerminal<CUSBUAInputTerminal>(UnknownOuter, Id, Jacks) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
};

#define SV_CHIP_INPUT_TERMINAL(Name)                        \
    class Name : public CChipInputTerminal {                \
      public:                                               \
        Name(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id) \
            : CChipInputTerminal(UnknownOuter, Id) {}       \
    }
SV_CHIP_INPUT_TERMINAL(C7V3PInputTerminal);
SV_CHIP_INPUT_TERMINAL(C4N16InputTerminal);
SV_CHIP_INPUT_TERMINAL(C16K9InputTerminal);
SV_CHIP_INPUT_TERMINAL(C4Y17InputTerminal);
SV_CHIP_INPUT_TERMINAL(C4410InputTerminal);
#undef SV_CHIP_INPUT_TERMINAL

// The 16k3 microphone: id, kind and current type of its own, one input terminal control (tag
// "18K9") with the capture capability record; no jack-list request.
class C16k3InputTerminal : public CChipInputTerminal {
  public:
    C16k3InputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);

  protected:
    C16k3InputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                       _In_ const CHIP_JACK_TABLE& Jacks)
        : CChipInputTerminal(UnknownOuter, Id, Jacks) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
};

// As C16k3InputTerminal, reporting no jacks for any type.
class C16k3InputTerminal2 : public C16k3InputTerminal {
  public:
    C16k3InputTerminal2(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);
};

// The 7H61 and 7H92 inputs: one input terminal control of the given tag; the base's
// ITerminalControl.
class CPlainChipInputTerminal : public CChipTerminalBuild<CUSBUAInputTerminal> {
  public:
    CPlainChipInputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG NodeTag)
        : CChipTerminalBuild<CUSBUAInputTerminal>(UnknownOuter, Id), m_ulNodeTag(NodeTag) {}

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
    const ULONG m_ulNodeTag;
};
class C7H61InputTerminal : public CPlainChipInputTerminal {
  public:
    C7H61InputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CPlainChipInputTerminal(UnknownOuter, Id, POOL_TAG_NODES_7H61) {}
};
class C7H92InputTerminal : public CPlainChipInputTerminal {
  public:
    C7H92InputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CPlainChipInputTerminal(UnknownOuter, Id, POOL_TAG_NODES_7H92) {}
};

//=============================================================================
// Output terminals
//=============================================================================

// C7V3POutputTerminal and C16K9OutputTerminal: one render-side terminal control per listed type
// with a fixed capability word, a type selector for more than one type.
class CChipOutputTerminal : public CChipTerminal<CUSBUAOutputTerminal> {
  public:
    CChipOutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG NodeTag,
                        _In_ ULONG FeatureBits);
    // Type list: HP with the headphone flag, else SPK; then SPDIF with the S/PDIF flag. Then the
    // base Create.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateChipOutputTerminal(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
                                 _In_opt_ PUNKNOWN Hal, _In_ BOOLEAN Spdif, _In_ BOOLEAN Headphone);

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
    // Controls after the type selector (the 7V3P virtualizer); base: none.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        BuildTrailingControls(_In_ PUNKNOWN Adapter, _Inout_ PULONG NextId) {
        UNREFERENCED_PARAMETER(Adapter);
        UNREFERENCED_PARAMETER(NextId);
        return STATUS_SUCCESS;
    }
    const ULONG m_ulNodeTag;
    const ULONG m_ulFeatureBits;
};

class C16K9OutputTerminal : public CChipOutputTerminal {
  public:
    C16K9OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CChipOutputTerminal(UnknownOuter, Id, POOL_TAG_NODES_16K9, 0x3E02A4) {}
};

// With the speaker-virtualizer node after its controls.
class C7V3POutputTerminal : public CChipOutputTerminal {
  public:
    C7V3POutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CChipOutputTerminal(UnknownOuter, Id, POOL_TAG_NODES_7V3P, 0x6087) {}

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        BuildTrailingControls(_In_ PUNKNOWN Adapter, _Inout_ PULONG NextId) override;
};

// One row of a switched terminal's wTerminalType map.
struct CHIP_TERMINAL_MAP_ROW {
    USHORT TerminalType;
    ULONG EndpointType;
};
struct CHIP_TERMINAL_MAP {
    const CHIP_TERMINAL_MAP_ROW* Rows;
    ULONG Count;
};

// C4N16/C4410/C4Y17/C16k3OutputTerminal.
class CSwitchedOutputTerminal : public CChipTerminal<CUSBUAOutputTerminal> {
  public:
    // CapsPerEntry: each terminal control asks for the capability record of its own list entry
    // (else of the current type).
    CSwitchedOutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                            _In_ const CHIP_JACK_TABLE& Jacks, _In_ const CHIP_TERMINAL_MAP& Map,
                            _In_ ULONG NodeTag, _In_ BOOLEAN CapsPerEntry);
    // Appends EndpointType, keeps the surround flag, runs the base Create.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateSwitchedOutputTerminal(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
                                     _In_opt_ PUNKNOWN Hal, _In_ ULONG EndpointType,
                                     _In_ BOOLEAN Surround);
    BOOLEAN HasSurround() const { return m_bSurround; }

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
    // The endpoint type of a wTerminalType by the class's map; FALSE outside it.
    BOOLEAN MapTerminalType(_In_ USHORT TerminalType, _Out_ PULONG EndpointType) const;
    BOOLEAN MapHoldsEndpointType(_In_ ULONG EndpointType) const;

    const CHIP_TERMINAL_MAP& m_Map;
    const ULONG m_ulNodeTag;
    const BOOLEAN m_bCapsPerEntry;
    BOOLEAN m_bSurround;
};

class C4N16OutputTerminal : public CSwitchedOutputTerminal {
  public:
    C4N16OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);
};
class C4410OutputTerminal : public CSwitchedOutputTerminal {
  public:
    C4410OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);
};
class C4Y17OutputTerminal : public CSwitchedOutputTerminal {
  public:
    C4Y17OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);
};
class C16k3OutputTerminal : public CSwitchedOutputTerminal {
  public:
    C16k3OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);
};

// The 7H61 and 7H92 outputs: one render-side terminal control of the given tag, for the one
// type the terminal lists (the output type of its wTerminalType); the base's ITerminalControl.
class CPlainChipOutputTerminal : public CChipTerminalBuild<CUSBUAOutputTerminal> {
  public:
    CPlainChipOutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG NodeTag)
        : CChipTerminalBuild<CUSBUAOutputTerminal>(UnknownOuter, Id), m_ulNodeTag(NodeTag) {}

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
    const ULONG m_ulNodeTag;
};
class C7H61OutputTerminal : public CPlainChipOutputTerminal {
  public:
    C7H61OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CPlainChipOutputTerminal(UnknownOuter, Id, POOL_TAG_NODES_7H61) {}
};
class C7H92OutputTerminal : public CPlainChipOutputTerminal {
  public:
    C7H92OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CPlainChipOutputTerminal(UnknownOuter, Id, POOL_TAG_NODES_7H92) {}
};

// The endpoint type a chip output terminal takes from its wTerminalType (0x0101 stream, 0x0302
// headphones, 0x0401 handset, 0x0402 headset, 0x0404 18, 0x0601/0x0603 line, 0x0605 S/PDIF,
// anything else speaker).
ULONG ChipOutputTypeOf(_In_ USHORT TerminalType);
