// usbuaterminals.h - the terminal units of class 1.0 and 2.0: CUSBUAInputTerminal,
// CUSBUAOutputTerminal, CUSBUA20InputTerminal and CUSBUA20OutputTerminal.
//
// A terminal turns its USB terminal type into one of the driver's endpoint types, describes the
// device's jacks for the KS jack properties and creates its terminal controls. An output terminal
// can stand for several endpoint types the device switches between: it reads the list of types
// from the device, keeps one jack list per type, creates one render-side terminal control per
// type and a type selector, and keeps the selected type under "UACUnit%02d". Class 1.0 asks the
// maker's firmware with vendor requests; class 2.0 uses class requests with the same values.
//
// Each terminal serialises its state (current type, jacks, connection state) with its own
// CMutexLock at PASSIVE_LEVEL. The lock is taken before any of its controls' locks: SetType and
// status changes let the controls read their values again, and those call back into the unit
// (the mutex is recursive for its owner).
#pragma once

#include <mutexlock.h>
#include <terminalunitinterfaces.h>

#include "usbuaunit.h"

// USB terminal types the terminals test for.
constexpr USHORT USB_TERMINAL_STREAMING = 0x0101;
constexpr USHORT USB_TERMINAL_COMMUNICATION_SPEAKER = 0x0306;

// wTerminalType -> endpoint type.
ULONG EndpointTypeOfInputTerminal(_In_ AudioClassVersion Version, _In_ USHORT TerminalType);
// The type with which an input terminal asks for its endpoint capabilities.
ULONG CapabilityTypeOfInputTerminal(_In_ USHORT TerminalType);
// An output terminal's own wTerminalType, and every wTerminalType the device reports.
ULONG EndpointTypeOfOutputDescriptor(_In_ AudioClassVersion Version, _In_ USHORT TerminalType);
ULONG EndpointTypeOfOutputDevice(_In_ AudioClassVersion Version, _In_ USHORT TerminalType);

// One entry of the device's jack list (channel mapping, configuration word) as a JackRecord.
JackRecord JackRecordOfEntry(_In_ ULONG ChannelMapping, _In_ ULONG Configuration);

// The most jacks one list can name (its count is one byte).
constexpr ULONG TERMINAL_MAX_JACKS = 0xFF;

// What both terminal directions share: the requests, the lock and the jack-list reader.
class CUSBUATerminalUnit : public ITerminalControl, public CUSBUAUnit {
  public:
    DECLARE_STD_UNKNOWN();
    ~CUSBUATerminalUnit() override = default;

    // The terminals hold their capability records in their controls.
    STDMETHODIMP_(NTSTATUS) GetEndpointCaps(_Out_ EndpointCapabilities* Caps) override;
    STDMETHODIMP_(NTSTATUS) SetEndpointCaps(_In_ const EndpointCapabilities* Caps) override;

    USHORT GetTerminalType() const { return m_usTerminalType; }

  protected:
    CUSBUATerminalUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                       _In_ AudioClassVersion Version)
        : CUSBUAUnit(UnknownOuter, Id, Version), m_usTerminalType(0), m_pDeviceObject(NULL) {}

    ULONG UnitTag() const {
        return GetClassVersion() == AudioClassVersion::Uac10 ? POOL_TAG_UNIT_UA10
                                                             : POOL_TAG_UNIT_UA20;
    }
    // The terminal requests: vendor requests in class 1.0, class requests in class 2.0.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ReadCurrentTerminalType(_Out_ PUSHORT TerminalType);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS SelectTerminalType(_In_ USHORT TerminalType);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ReadConnectorBitmap(_Out_ PULONG Bitmap);
    // The device's jack list for the type selected now: no answer means no jacks (success);
    // STATUS_INSUFFICIENT_RESOURCES when the records cannot be allocated; a failed second read
    // is returned. Only the whole entries received are kept.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ReadJackList(_Out_ PULONG JackCount, _Outptr_result_maybenull_ JackRecord** Jacks);
    // Copies the records, then marks each connected by the connector bitmap (current type) or
    // by "SetJackConnect" (another type). Jacks are the terminal's own records.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CopyJacks(_In_ BOOLEAN CurrentType, _In_ ULONG JackCount,
                  _Inout_updates_(JackCount) JackRecord* Jacks, _In_ ULONG ByteCount,
                  _Out_writes_bytes_(ByteCount) JackRecord* Out);
    // The first control of Kind, or NULL.
    PTOPOLOGYNODE FindControlOfKind(_In_ ULONG Kind);
    // Settings values of the terminals (4 bytes each).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ReadSetting(_In_z_ PCWSTR Name, _Out_ PULONG Value);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS WriteSetting(_In_z_ PCWSTR Name, _In_ ULONG Value);

    USHORT m_usTerminalType;
    PDEVICE_OBJECT m_pDeviceObject;  // the adapter's FDO; no reference
    CMutexLock m_Lock;               // guards the current type and the jacks
};

class CUSBUAInputTerminal : public CUSBUATerminalUnit {
  public:
    CUSBUAInputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAInputTerminal(UnknownOuter, Id, AudioClassVersion::Uac10) {}
    ~CUSBUAInputTerminal() override;

    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter) {
        return CreateUnit(Descriptor, UsbDevice, Adapter, USB_AUDIO_AC_INPUT_TERMINAL);
    }

    STDMETHODIMP_(NTSTATUS) GetType(_Out_ PULONG Type) override;
    STDMETHODIMP_(NTSTATUS) GetTypeCount(_Out_ PULONG Count) override;
    STDMETHODIMP_(NTSTATUS) GetTypes(_Out_ PULONG Types) override;
    STDMETHODIMP_(NTSTATUS) SetType(_In_ ULONG Type) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJackCount(_Out_ PULONG Count, _In_ ULONG TypeIndex) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJacks(_In_ ULONG ByteCount, _Out_writes_bytes_(ByteCount) JackRecord* Jacks,
                 _In_ ULONG TypeIndex) override;
    // The capture-side terminal control reads its state again and gives its id.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetControlNodeId(_In_ ULONG ControlSelector, _In_ ULONG Flag,
                         _Out_opt_ PULONG NodeId) override;

  protected:
    CUSBUAInputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                        _In_ AudioClassVersion Version)
        : CUSBUATerminalUnit(UnknownOuter, Id, Version), m_ulJackCount(0), m_pJacks(NULL) {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;

    ULONG m_ulJackCount;
    JackRecord* m_pJacks;  // NonPagedPoolNx "UA10"/"UA20"
};

class CUSBUAOutputTerminal : public IOutputTerminalUnit, public CUSBUATerminalUnit {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBUAOutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAOutputTerminal(UnknownOuter, Id, AudioClassVersion::Uac10) {}
    ~CUSBUAOutputTerminal() override;

    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter) {
        return CreateUnit(Descriptor, UsbDevice, Adapter, USB_AUDIO_AC_OUTPUT_TERMINAL);
    }

    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetType(_Out_ PULONG Type) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetTypeCount(_Out_ PULONG Count) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetTypes(_Out_ PULONG Types) override;
    // Selects the type's terminal type on the device; on success the type is current, saved, and
    // every render-side terminal control reads its jacks again. A refused select changes nothing
    // and is returned.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetType(_In_ ULONG Type) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJackCount(_Out_ PULONG Count, _In_ ULONG TypeIndex) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetJacks(_In_ ULONG ByteCount, _Out_writes_bytes_(ByteCount) JackRecord* Jacks,
                 _In_ ULONG TypeIndex) override;
    // IOutputTerminalUnit
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SelectDeviceType(_In_ ULONG EndpointType) override;
    // The device's current type becomes the terminal's; the type selector and the render-side
    // terminal controls read their state again.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetControlNodeId(_In_ ULONG ControlSelector, _In_ ULONG Flag,
                         _Out_opt_ PULONG NodeId) override;

  protected:
    CUSBUAOutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                         _In_ AudioClassVersion Version);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
    // The device's current type, mapped, becomes the terminal's and is saved (when it differs).
    // TRUE when the type changed.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS FollowDeviceType(_Out_ PBOOLEAN Changed);
    // The type selector and every render-side terminal control read their state again; FALSE
    // when the unit has none of them.
    _IRQL_requires_(PASSIVE_LEVEL) BOOLEAN RefreshControls(_In_ BOOLEAN TypeSelectorToo);

    // The device's type list and jacks (the chip terminals read it into these arrays too).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ReadTypeList();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS AllocateTypes(_In_ ULONG Count);
    VOID FreeTypes();
    LONG FindType(_In_ ULONG EndpointType) const;
    _IRQL_requires_(PASSIVE_LEVEL) VOID FormatSavedTypeName(_Out_writes_(20) PWSTR Name);

    ULONG m_ulCurrentType;
    ULONG m_ulTypeCount;
    PULONG m_pulEndpointTypes;   // per type; NonPagedPoolNx
    PUSHORT m_pusTerminalTypes;  // per type
    PULONG m_pulJackCounts;      // per type
    JackRecord** m_ppJacks;      // per type: its records or NULL
};

class CUSBUA20InputTerminal : public IClockedTerminal, public CUSBUAInputTerminal {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBUA20InputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAInputTerminal(UnknownOuter, Id, AudioClassVersion::Uac20) {}
    STDMETHODIMP_(NTSTATUS) GetClockSourceId(_Out_ PULONG Id) override;
    // Only the connector control (2) with flag 0 concerns the terminal.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetControlNodeId(_In_ ULONG ControlSelector, _In_ ULONG Flag,
                         _Out_opt_ PULONG NodeId) override;
};

class CUSBUA20OutputTerminal : public IClockedTerminal, public CUSBUAOutputTerminal {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBUA20OutputTerminal(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAOutputTerminal(UnknownOuter, Id, AudioClassVersion::Uac20) {}
    STDMETHODIMP_(NTSTATUS) GetClockSourceId(_Out_ PULONG Id) override;
    // The connector control (2) and the terminal-type control (8): cs 8 takes the device's type
    // first. The type selector and the render-side terminal controls then read their state.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetControlNodeId(_In_ ULONG ControlSelector, _In_ ULONG Flag,
                         _Out_opt_ PULONG NodeId) override;
};
