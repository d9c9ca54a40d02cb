// chiphal.h - CChipHal10, what every class 1.0 chip hardware-abstraction class shares on top of
// CHalUAC10: the chip's pool tag, which of the two QueryInterface forms it answers, the ProbHW
// patterns, the chip's vendor-request routine, and the helpers its parsers use to create units and
// streams of its own classes.
//
// A chip class changes only a few virtual operations of the base (ProbHW, GetEndpointCaps, the
// unit and stream classes of the parse); everything else is CHalUAC10's. Same thread rules as
// CHalUAC10: set-up at PASSIVE_LEVEL during start.
#pragma once

#include <halclass.h>
#include <haluac10.h>
#include <usbstream_classes.h>

#include "chippooltags.h"
#include "chipterminals.h"

// The ProbHW patterns of the chip classes.
//   A: capability words, then both parses and RestoreHardware (IUSBDevice first).
//   B: both parses and RestoreHardware; the class builds its record in GetEndpointCaps.
//   C: the chip identification must give the family's code; flags 0, the feature word, both
//      parses, RestoreHardware (IUSBDevice first).
//   D: both parses, nothing else.
enum class ChipProbePattern { A, B, C, D };

struct CHIP_CAPABILITY_WORDS {
    ULONG FeatureBits;
    ULONG FeatureBits2;
    BOOLEAN SetFlags;  // the flags word is set (else it keeps its value)
    ULONG Flags;
};

// Vendor request directions of the chip routine.
constexpr ULONG CHIP_VENDOR_REQUEST_IN = 1;
constexpr ULONG CHIP_VENDOR_REQUEST_OUT = 2;

class CChipHal10 : public CHalUAC10 {
  public:
    // AnswersUsbHal: the class answers IUSBHal (the first QueryInterface form); the others answer
    // only IUnknown, IAdapterCommon and IAdapterPowerManagement.
    CChipHal10(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct,
               _In_ ULONG PoolTag, _In_ BOOLEAN AnswersUsbHal)
        : CHalUAC10(UnknownOuter, idVendor, idProduct),
          m_ulPoolTag(PoolTag),
          m_bAnswersUsbHal(AnswersUsbHal) {
        m_HalPoolTag = PoolTag;  // the base's own lists and nodes carry the chip's tag too
    }

    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) override;

    ULONG GetPoolTag() const { return m_ulPoolTag; }
    // The class the creator made (set once by NewChipHal).
    HAL_CLASS GetHalClass() const { return m_HalClass; }
    VOID SetHalClass(_In_ HAL_CLASS Class) { m_HalClass = Class; }
    BOOLEAN AnswersUsbHal() const { return m_bAnswersUsbHal; }

    // One vendor request to the "other" recipient through IUSBDevice: Direction
    // CHIP_VENDOR_REQUEST_IN or _OUT (short transfers allowed), the URB from NonPagedPoolNx
    // ("Urb"). *Length is in and out: the bytes transferred on success with a buffer, else 0.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        VendorRequest(_In_ UCHAR Request, _In_ USHORT Value, _In_ USHORT Index,
                      _In_ ULONG Direction, _Inout_opt_ PVOID Buffer, _Inout_ PULONG Length);

  protected:
    // ExpectedCode: pattern C's chip code. Returns the status of the last step run.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        RunProbePattern(_In_ ChipProbePattern Pattern, _In_ const CHIP_CAPABILITY_WORDS& Words,
                        _In_ UCHAR ExpectedCode = 0);
    // ParseControlInterface, ParseStreamingInterfaces and (with Restore) RestoreHardware, each
    // after the previous succeeded.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ParseAndRestore(_In_ BOOLEAN Restore);
    VOID ApplyCapabilityWords(_In_ const CHIP_CAPABILITY_WORDS& Words);

    // A unit of class T with the unit tag, created with its base Create.
    template <class T>
    NTSTATUS CreateChipUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ ULONG Index,
                            _In_ ULONG Tag, _Outptr_result_maybenull_ PCUSBUAUNIT* Unit) {
        return CreateUnitOfClass<T>(
            Tag, Index, Unit, [&](T* U) { return U->Create(Descriptor, Common(), Common()); });
    }
    // The switched output terminal of the 4N16 and 4410 chips: headphones (2) and speakers (1)
    // with the surround node, a headset (14) without; a USB streaming terminal is generic and any
    // other type fails the parse with STATUS_UNSUCCESSFUL.
    template <class T>
    NTSTATUS CreateSwitchedOutputUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor,
                                      _In_ ULONG Index, _In_ ULONG Tag,
                                      _Outptr_result_maybenull_ PCUSBUAUNIT* Unit) {
        *Unit = NULL;
        ULONG type = 0;
        BOOLEAN surround = FALSE;
        switch (TerminalTypeOf(Descriptor)) {
            case 0x0302:
                type = CHIP_TYPE_HEADPHONES;
                surround = TRUE;
                break;
            case 0x0301:
                type = CHIP_TYPE_SPEAKER;
                surround = TRUE;
                break;
            case 0x0402:
                type = CHIP_TYPE_HEADSET;
                break;
            case USB_TERMINAL_STREAMING:
                return CreateGenericUnit(Descriptor, USB_AUDIO_AC_OUTPUT_TERMINAL, Index, Tag,
                                         Unit);
            default:
                return STATUS_UNSUCCESSFUL;
        }
        return CreateUnitOfClass<T>(Tag, Index, Unit, [&](T* U) {
            return U->CreateSwitchedOutputTerminal(Descriptor, Common(), Common(), type, surround);
        });
    }
    // A stream of class T with Tag.
    template <class T>
    static PCUSBSTREAM NewChipStream(_In_ ULONG Tag, _In_ UCHAR InterfaceNumber,
                                     _In_ ULONG TerminalNode) {
        return new (NonPagedPoolNx, Tag) T(NULL, InterfaceNumber, TerminalNode);
    }
    // wTerminalType of a terminal descriptor (input or output), or 0 when it is too short.
    static USHORT TerminalTypeOf(_In_ const USB_COMMON_DESCRIPTOR* Descriptor);
    // bUnitID (byte 3) of a unit descriptor.
    static UCHAR EntityIdOf(_In_ const USB_COMMON_DESCRIPTOR* Descriptor) {
        return Descriptor->bLength >= 4 ? reinterpret_cast<const UCHAR*>(Descriptor)[3] : 0;
    }

    const ULONG m_ulPoolTag;
    const BOOLEAN m_bAnswersUsbHal;
    HAL_CLASS m_HalClass = HAL_CLASS_NONE;
};

// The render format channels of the chip classes that fix them or take them from the render
// channel count; a count of 0 (no headphone terminal on a 16k3A) takes the descriptor's.
inline ULONG ChipRenderChannels(_In_ ULONG Fixed, _In_ ULONG DescriptorChannels) {
    return Fixed != 0 ? Fixed : DescriptorChannels;
}
constexpr ULONG CHIP_RENDER_CHANNELS_SURROUND = 8;

// Allocates a zeroed chip HAL of class T with Tag (constructed with the arguments after the
// outer unknown) and returns its non-delegating IUnknown with one reference.
template <class T, class... Args>
NTSTATUS NewChipHal(_Out_ PUNKNOWN* Unknown, _In_ HAL_CLASS Class, _In_ ULONG Tag,
                    _In_ PUNKNOWN Outer, Args... Arguments) {
    if (Unknown == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Unknown = NULL;
    T* hal = new (NonPagedPoolNx, Tag) T(Outer, Arguments...);
    if (hal == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    hal->SetHalClass(Class);
    *Unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(hal));
    (*Unknown)->AddRef();
    return STATUS_SUCCESS;
}
