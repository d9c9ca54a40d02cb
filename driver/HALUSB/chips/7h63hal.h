// 7h63hal.h - CHal7H63, the hardware-abstraction class of the 7H63 chip family: a class 1.0 HAL
// whose ProbHW reads the topology options and two chip bytes and rebuilds the stored
// configuration descriptor before parsing it (7h63configdescriptor.h), which keeps a shadow of the
// chip's six 16-bit registers written through its HID interface (interface 3), and whose Start and
// Stop run only the jack poll thread (for devices whose row switches polling on), which debounces
// the jack bit of the chip's status report and drives the jack gate of the render streams and the
// forced mute of feature unit 11. Its render streams are CUSBStream10RenderSpdif, whose Open sets
// the S/PDIF rate code and data flag in register 0 through WriteHidRegister. The source-linking
// pass stops with the unit lookup's status when a source id names no unit; UpdateMiniport renames
// a stream whose endpoint type changed and then refreshes the unit that changed it.
//
// Threads: ProbHW, the register writers (the units, the S/PDIF stream's Open, RestoreHardware) and
// Start and Stop run at PASSIVE_LEVEL; the device serialises Start, Stop and power changes under
// its HAL power mutex. The register lock serialises every read-modify-write of the shadow with its
// request. The poll thread runs at priority 16 on a 50 ms periodic timer.
#pragma once

#include "7h63configdescriptor.h"
#include "7h63devicerows.h"
#include "7h63featureunits.h"
#include "7h63processors.h"
#include "chiphal.h"
#include "mutexlock.h"
#include "usbstream_spdif.h"

constexpr ULONG C7H63_REGISTER_COUNT = 6;
constexpr USHORT C7H63_REGISTER_RESTORE = 0x0002;  // flags: written back by RestoreHardware
constexpr USHORT C7H63_REGISTER_PENDING = 0x0001;  // flags: cleared by every successful write
constexpr ULONG C7H63_FEATURE_BITS = 0x3FE08F;
constexpr UCHAR C7H63_HID_INTERFACE = 3;
constexpr KPRIORITY C7H63_POLL_THREAD_PRIORITY = 16;
constexpr LONG C7H63_POLL_PERIOD_MS = 50;
constexpr ULONG C7H63_JACK_HISTORY = 30;
constexpr UCHAR C7H63_JACK_UNIT = 11;

struct C7H63_REGISTER {
    USHORT Value;
    USHORT Flags;
};

class CHal7H63 : public CChipHal10, public IUSBStreamRegisterOwner {
  public:
    CHal7H63(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct);
    ~CHal7H63() override;

    STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS) Start() override;
    STDMETHODIMP_(NTSTATUS) Stop() override;
    STDMETHODIMP_(NTSTATUS) RestoreHardware() override;

    // Rewrites the stored configuration descriptor for the options (see
    // Rebuild7H63ConfigDescriptor); the options keep their implications.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        BuildConfigDescriptor(_Inout_ PUSB_CONFIGURATION_DESCRIPTOR Configuration);
    // One register write: index 0..5 (else STATUS_UNSUCCESSFUL), Value under Mask merged with the
    // shadow (Mask 0xFFFF: Value as it stands; Mask 0: success, nothing sent). The shadow takes
    // the value only when the request succeeded.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        WriteHidRegister(_In_ ULONG Index, _In_ USHORT Value, _In_ USHORT Mask) override;

    const C7H63_OPTIONS& GetOptions() const { return m_Options; }
    C7H63_REGISTER GetRegister(_In_ ULONG Index) const { return m_Registers[Index]; }
    BOOLEAN IsJackPolling() const { return m_bJackPolling; }
    BOOLEAN IsPollThreadRunning() const { return m_bPollRunning; }
    UCHAR GetChipByteA() const { return m_ChipByteA; }
    UCHAR GetChipByteB() const { return m_ChipByteB; }
    CJackGate* GetJackGate() const { return m_pJackGate; }
    // The debounce state of the poll (0 plugged, 1 changing, 2 unplugged).
    ULONG GetJackState() const { return ULONG(ReadNoFence(&m_lJackState)); }
    // Status reports the poll thread has taken into its history since Start.
    ULONG GetJackSampleCount() const { return ULONG(ReadNoFence(&m_lJackSamples)); }

  protected:
    // The 7H63 feature units by bUnitID: 2, 8 and 15 scaled (the second scale, or the row's
    // class), 9 and 11 scaled (11 takes the forced mute with jack polling on), 13 the LED unit,
    // 16 the mute unit; others the base's. Every input terminal, output terminal 3 and every
    // selector are the chip's own (7h63terminals.h, 7h63selector.h).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateControlUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ UCHAR Subtype,
                          _In_ ULONG Index, _Outptr_result_maybenull_ PCUSBUAUNIT* Unit) override;
    // Capture: CUSBStream10Capture; render: CUSBStream10RenderSpdif ("7H63").
    _IRQL_requires_(PASSIVE_LEVEL) PCUSBSTREAM
        NewStreamObject(_In_ BOOLEAN Capture, _In_ UCHAR InterfaceNumber, _In_ ULONG TerminalNode,
                        _Out_ PULONG Period) override;
    // A render stream is initialised with this HAL as its register owner.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        InitStreamObject(_In_ PCUSBSTREAM Stream, _In_ BOOLEAN Capture, _In_ ULONG Period) override;
    // The lookup's own status.
    NTSTATUS MissingSourceStatus(_In_ NTSTATUS Lookup) override { return Lookup; }
    // UpdateMiniport as the class 1.0 base up to the renaming of each stream whose endpoint
    // type changed; then, in place of reinstalling that stream's subdevice, the unit NodeId is
    // refreshed (a terminal reinstalls every stream's subdevice, another unit announces its
    // controls). The first failure ends the walk.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        FinishSwitchedStream(_In_ PSTREAMENGINE Stream, _In_ ULONG NodeId) override;

  private:
    // Units 2, 8 and 15 in the class the device row chose.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateRecordingFeatureUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ ULONG Index,
                                   _Outptr_result_maybenull_ PCUSBUAUNIT* Unit);
    VOID LoadRegisterDefaults();
    // WriteHidRegister; FromShadow sends the shadow's value as it stands under the lock.
    NTSTATUS WriteRegister(_In_ ULONG Index, _In_ USHORT Value, _In_ USHORT Mask,
                           _In_ BOOLEAN FromShadow);
    VOID ReadOptions();
    // The chip bytes A and B (vendor-other 0x81 IN); the second read's failure is returned.
    NTSTATUS ReadChipBytes(_In_ PUSBDEVICE Device);
    VOID ApplyDeviceRow();
    // The jack gates and channel swaps of the render streams, after the streaming parse.
    NTSTATUS AttachStreamProcessors();
    // One status report (HID GET_REPORT, 3 bytes); a report with no byte is a failed read.
    NTSTATUS ReadStatusReport(_In_ PURB Urb, _Out_ PUCHAR JackSample);
    VOID SetForcedMuteOfJackUnit(_In_ UCHAR Value);
    static VOID JackPollThreadStart(_In_ PVOID Context);
    VOID JackPollThread();
    VOID EndPollThread();

    C7H63_OPTIONS m_Options;
    C7H63_REGISTER m_Registers[C7H63_REGISTER_COUNT];  // under m_RegisterLock
    CMutexLock m_RegisterLock;
    UCHAR m_ChipByteA;
    UCHAR m_ChipByteB;
    BOOLEAN m_bJackPolling;
    BOOLEAN m_bNoChannelSwap;
    C7H63RecordingUnit m_RecordingUnits;
    BOOLEAN m_bPollRunning;
    PVOID m_pPollThread;  // referenced thread object while it runs
    KTIMER m_PollTimer;
    LONG volatile m_lJackState;
    LONG volatile m_lJackSamples;
    CJackGate* m_pJackGate;  // one reference: the last gate made
    // Unit 11 as the parse made it when it can take the forced mute (borrowed: the unit list
    // holds it); NULL without one.
    IForcedMuteTarget* m_pForcedMuteUnit;
};

_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHal7H63(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
               _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
