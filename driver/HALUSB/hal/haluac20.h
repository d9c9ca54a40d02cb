// haluac20.h - CHalUAC20, the hardware-abstraction class of USB Audio Class 2.0 devices and the
// base of the class 2.0 chip classes.
//
// Created aggregated by the factory (NewHalUAC20) and initialised by the device's ProbHW: it
// identifies the chip by string descriptor 0x32 and the identification exchange (a device whose
// chip is not identified does not start), fills the capability record per chip, creates one unit
// per class-specific AudioControl descriptor through the class 2.0 family operations, and one
// stream per AudioStreaming interface with the formats its terminal's clock offers. At run time a
// system thread reads the six-byte interrupt messages of the AudioControl interface (and keeps an
// optional bulk IN endpoint drained); power changes and endpoint-type changes follow the class
// 1.0 rules with their own numbering.
//
// The unit list, the linking of units and streams, the software nodes and the teardown of the
// thread are the class 1.0 HAL's: this class derives from it and answers IID_IUSBHal with the
// class 2.0 family interface. Parsing runs once at PASSIVE_LEVEL during start; Start, Stop and
// power changes arrive serialised by the device; the thread runs at PASSIVE_LEVEL, priority 16.
#pragma once

#include "haluac10.h"

constexpr ULONG POOL_TAG_HAL_UAC20 = MakePoolTag("UAC2");
constexpr KPRIORITY HAL20_INTERRUPT_THREAD_PRIORITY = 16;
constexpr ULONG HAL20_INTERRUPT_MESSAGE_BYTES = 6;  // bInfo, bAttribute, wValue, wIndex
constexpr ULONG HAL20_BULK_BUFFER_BYTES = 512;
constexpr ULONG HAL20_MAX_STREAM_NUMBER = 100;  // "%02u"

// The chips a class 2.0 device's string descriptor 0x32 names.
enum HAL20_CHIP : ULONG {
    HAL20_CHIP_UNKNOWN = 0,
    HAL20_CHIP_8T43,
    HAL20_CHIP_8T54,
    HAL20_CHIP_8T75,
    HAL20_CHIP_8T79,
    HAL20_CHIP_8T97,
    HAL20_CHIP_8T48,
    HAL20_CHIP_8T59,
    HAL20_CHIP_8R35,
    HAL20_CHIP_4K07,
    HAL20_CHIP_2W84,
    HAL20_CHIP_8R27,
    HAL20_CHIP_8R27K9,
    HAL20_CHIP_QVJ729,
    HAL20_CHIP_QVJ7,
};

class CHalUAC20 : public IUSBHalUAC20, public CHalUAC10 {
  public:
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID Id, PVOID* Interface) override {
        return CAudioHal::QueryInterface(Id, Interface);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CAudioHal::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CAudioHal::Release(); }
    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) override;
    CHalUAC20(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct);
    ~CHalUAC20() override;

    // IUSBHal
    STDMETHODIMP_(NTSTATUS) UpdateMiniport(_In_ ULONG NodeId) override;
    STDMETHODIMP_(NTSTATUS) GetCallbackObject(_Out_ PCALLBACK_OBJECT* CallbackObject) override {
        return CHalUAC10::GetCallbackObject(CallbackObject);
    }
    // IUSBHalUAC20 (the AudioStreaming parser also stands in for the class 1.0 one)
    STDMETHODIMP_(NTSTATUS)
    ParseStreamingDescriptors(_In_ PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                              _In_ PUSB_INTERFACE_DESCRIPTOR Interface, _In_ ULONG Length) override;
    STDMETHODIMP_(NTSTATUS) CreateInputTerminal(_In_ PVOID Descriptor) override;
    STDMETHODIMP_(NTSTATUS) CreateOutputTerminal(_In_ PVOID Descriptor) override;
    STDMETHODIMP_(NTSTATUS) CreateMixerUnit(_In_ PVOID Descriptor) override;
    STDMETHODIMP_(NTSTATUS) CreateSelectorUnit(_In_ PVOID Descriptor) override;
    STDMETHODIMP_(NTSTATUS) CreateFeatureUnit(_In_ PVOID Descriptor) override;
    STDMETHODIMP_(NTSTATUS) CreateClockSource(_In_ PVOID Descriptor) override;
    STDMETHODIMP_(NTSTATUS) CreateExtensionUnit(_In_ PVOID Descriptor) override;
    // The class 2.0 AudioControl parser (the control interface is parsed by it directly).
    STDMETHODIMP_(NTSTATUS)
    ParseControlDescriptors(_In_reads_bytes_(Length) PVOID Descriptor, _In_ ULONG Length) override;

    // IAdapterCommon
    STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS) IdentifyChip() override;
    STDMETHODIMP_(NTSTATUS) Start() override;
    STDMETHODIMP_(NTSTATUS) Stop() override;
    STDMETHODIMP_(NTSTATUS)
    GetEndpointCaps(_In_ ULONG Direction, _In_ ULONG EndpointKind,
                    _Out_ EndpointCapabilities* Caps) override;
    // IAdapterPowerManagement
    STDMETHODIMP_(void) PowerChangeState(_In_ POWER_STATE NewState) override;

    HAL20_CHIP GetChipNumber() const { return m_ChipNumber; }
    UCHAR GetBulkPipeIndex() const { return m_BulkPipeIndex; }

  protected:
    PUSBHALUAC20 Family20() { return static_cast<PUSBHALUAC20>(this); }

    // ProbHW's steps.
    NTSTATUS MarkMicrophoneSwitches();
    // Constructs a unit of class T, creates it from Descriptor and adds it to the unit list.
    template <class T>
    NTSTATUS CreateUnitOfClass(_In_ PVOID Descriptor);
    // The class 2.0 handlers of the streaming walk.
    NTSTATUS OnStreamingGeneral(_Inout_ HAL_STREAMING_WALK* Walk,
                                _In_reads_bytes_(Length) const UCHAR* Bytes,
                                _In_ ULONG Length) override;
    NTSTATUS OnStreamingFormat(_Inout_ HAL_STREAMING_WALK* Walk,
                               _In_reads_bytes_(Length) const UCHAR* Bytes,
                               _In_ ULONG Length) override;
    NTSTATUS FinishStream(_In_ PSTREAMENGINE Stream) override;
    NTSTATUS CreateStream20(_In_ UCHAR InterfaceNumber,
                            _In_ const USB_AUDIO20_AS_GENERAL_DESCRIPTOR* General,
                            _Out_ PSTREAMENGINE* Stream, _Out_ PULONG ClockNodeId);
    NTSTATUS AddFormatDescriptor20(_In_ PSTREAMENGINE Stream, _In_ ULONG ClockNodeId,
                                   _In_ const USB_AUDIO20_AS_GENERAL_DESCRIPTOR* General,
                                   _In_ const UCHAR* Descriptor, _In_ ULONG Length,
                                   _In_ UCHAR AlternateSetting);
    // What a chip class changes in the streaming parse: the stream object (not yet initialised;
    // NULL when it cannot be allocated; base: CUSBStream20Capture or CUSBStream20Render, "UAC2"),
    // and the shape of a format before its rates are added (channels, block alignment, mask;
    // *MasklessCopy asks for a second copy with channel mask 0; base: unchanged, no copy).
    _IRQL_requires_(PASSIVE_LEVEL) virtual PCUSBSTREAM
        NewStream20Object(_In_ BOOLEAN Capture, _In_ UCHAR InterfaceNumber, _In_ ULONG TerminalNode,
                          _In_ ULONG ClockNode);
    virtual VOID ShapeFormat20(_In_ PSTREAMENGINE Stream, _Inout_ WAVEFORMATEXTENSIBLE* Shape,
                               _Out_ PBOOLEAN MasklessCopy) {
        UNREFERENCED_PARAMETER(Stream);
        UNREFERENCED_PARAMETER(Shape);
        *MasklessCopy = FALSE;
    }
    NTSTATUS AddStreamFormats20(_In_ PSTREAMENGINE Stream, _In_ ULONG ClockNodeId,
                                _In_ UCHAR FormatType, _In_ ULONG Formats,
                                _In_ UCHAR AlternateSetting,
                                _In_ const WAVEFORMATEXTENSIBLE* Template);
    NTSTATUS LinkStreamNodes(_In_ PSTREAMENGINE Stream);
    NTSTATUS SetStereoMixNodes(_In_ PSTREAMENGINE Stream);

    // Run time.
    static VOID InterruptThread20Start(_In_ PVOID Context);
    VOID InterruptThread20();
    NTSTATUS OnInterrupt(_In_ ULONG EntityId, _In_ ULONG ControlSelector, _In_ ULONG Channel);
    NTSTATUS IsStreamNumberTaken(_In_ ULONG Kind, _In_ ULONG Index, _In_ ULONG Number,
                                 _Out_writes_bytes_(STREAM_NAME_BUFFER_BYTES) PWSTR Name,
                                 _Out_writes_bytes_(STREAM_NAME_BUFFER_BYTES) PWSTR Other,
                                 _Out_ PBOOLEAN Taken);
    NTSTATUS NumberSwitchedStream(_In_ PSTREAMENGINE Stream, _In_ ULONG Index,
                                  _Out_writes_bytes_(STREAM_NAME_BUFFER_BYTES) PWSTR Name,
                                  _Out_writes_bytes_(STREAM_NAME_BUFFER_BYTES) PWSTR Other);
    // The step of an endpoint-type switch that the stream engine runs (Context: the HAL).
    static NTSTATUS SwitchStep(_In_ PVOID Context, _In_ PSTREAMENGINE Stream,
                               _In_ NTSTATUS RemoveStatus);
    NTSTATUS RenameSwitchedStream(_In_ PSTREAMENGINE Stream, _In_ NTSTATUS RemoveStatus);

    UCHAR m_BulkPipeIndex;  // HAL_NO_INTERRUPT_PIPE: none
    HAL20_CHIP m_ChipNumber;
};
typedef CHalUAC20* PCHALUAC20;

// The class 2.0 HAL's creator (RegisterHalCreator(HAL_CLASS_UAC20, ...)).
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHalUAC20(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
