// haluac10.h - CHalUAC10, the hardware-abstraction class of USB Audio Class 1.0 devices and the
// base of the class 1.0 chip classes.
//
// Created aggregated by the factory (NewHalUAC10), initialised by the device's ProbHW: it reads
// the product string, fills the capability record, turns the AudioControl descriptors into units
// and each AudioStreaming interface into a stream with its formats, and links them into the
// topology. At run time it starts and stops the nodes, reads the status interrupt endpoint of
// the AudioControl interface on a system thread, follows power changes and re-registers WaveRT
// subdevices when an endpoint type changes.
//
// Parsing runs once at PASSIVE_LEVEL during start; the unit, node and stream lists do not change
// afterwards and are read without a lock. Start, Stop and power changes arrive serialised by the
// device (its interface mutex); the interrupt thread runs at PASSIVE_LEVEL, priority 24.
#pragma once

#include <audiohal.h>
#include <objectlist.h>
#include <usbaudiodescriptors.h>
#include <usbhalfamilies.h>
#include <usbuaunit.h>

class CUSBStream;
typedef CUSBStream* PCUSBSTREAM;

constexpr ULONG POOL_TAG_HAL_UAC10 = MakePoolTag("UAC1");
constexpr ULONG POOL_TAG_HAL_URB = MakePoolTag("URB ");
constexpr ULONG POOL_TAG_HAL_PROBE_BUFFER = MakePoolTag("pmet");
constexpr UCHAR HAL_NO_INTERRUPT_PIPE = 255;
constexpr KPRIORITY HAL_INTERRUPT_THREAD_PRIORITY = 24;
constexpr ULONG HAL_INTERRUPT_STATUS_BYTES = 2;  // bStatusType, bOriginator
constexpr ULONG HAL_SOURCE_RING_IDS = 20;        // the breadth-first walks' ring
constexpr UCHAR AUDIO_SUBCLASS_CONTROL = 1;
constexpr UCHAR AUDIO_SUBCLASS_STREAMING = 2;
constexpr ULONG HAL_PRODUCT_BUFFER_BYTES = 104;  // a string descriptor read during the probe
constexpr ULONG HAL_PROBE_URB_BYTES = 136;
constexpr ULONG HAL_PRODUCT_TEXT_CHARS = HAL_PRODUCT_BUFFER_BYTES / sizeof(WCHAR);

// Limits of a format the class 1.0 HAL offers; descriptors outside them are skipped.
constexpr ULONG UAC10_MAX_FORMAT_CHANNELS = 8;
constexpr ULONG UAC10_MAX_SUBFRAME_BYTES = 4;
constexpr ULONG UAC10_MAX_SAMPLE_RATE = 768000;

// String descriptor Index (language 0x0409) through Urb (HAL_PROBE_URB_BYTES) into Buffer
// (HAL_PRODUCT_BUFFER_BYTES); its text, within the bytes received, bLength and the buffer, into
// Text (HAL_PRODUCT_TEXT_CHARS + 1 characters). A read that returns no string descriptor fails.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    HalReadStringDescriptor(_In_ PUSBDEVICE Device, _Inout_ PURB Urb, _Out_ PUCHAR Buffer,
                            _In_ UCHAR Index, _Out_ PWSTR Text, _Out_ PULONG Chars);
// Whether the first Chars characters of Text begin with Prefix (NUL-terminated).
BOOLEAN HalTextStartsWith(_In_reads_(Chars) PCWSTR Text, _In_ ULONG Chars,
                          _In_z_ const char16_t* Prefix);

// What the walk over one AudioStreaming interface keeps: the interface, its current alternate
// setting, the stream created for it (borrowed: the HAL's stream list holds it), the last
// AS_GENERAL (GeneralLength is its bLength) and, for class 2.0, the stream's clock node.
struct HAL_STREAMING_WALK {
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    PSTREAMENGINE Stream;
    const UCHAR* General;
    ULONG GeneralLength;
    ULONG ClockNodeId;
};

class CHalUAC10 : public IUSBHalUAC10, public CAudioHal {
  public:
    // The HAL's IUnknown is the one of its CAudioHal base, delegating to the device.
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID Id, PVOID* Interface) override {
        return CAudioHal::QueryInterface(Id, Interface);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CAudioHal::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CAudioHal::Release(); }
    STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) override;
    using CAudioHal::GetCallbackObject;
    CHalUAC10(_In_opt_ PUNKNOWN UnknownOuter, _In_ USHORT idVendor, _In_ USHORT idProduct);
    ~CHalUAC10() override;

    // IUSBHal
    STDMETHODIMP_(NTSTATUS) UpdateMiniport(_In_ ULONG NodeId) override;
    STDMETHODIMP_(NTSTATUS) GetCallbackObject(_Out_ PCALLBACK_OBJECT* CallbackObject) override;
    // IUSBHalUAC10
    STDMETHODIMP_(NTSTATUS)
    ParseControlDescriptors(_In_reads_bytes_(Length) PVOID Descriptor, _In_ ULONG Length) override;
    STDMETHODIMP_(NTSTATUS)
    ParseStreamingDescriptors(_In_ PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                              _In_ PUSB_INTERFACE_DESCRIPTOR Interface, _In_ ULONG Length) override;
    STDMETHODIMP_(NTSTATUS) LinkStreamUnits(_In_ PSTREAMENGINE Stream, _In_ ULONG NodeId) override;
    STDMETHODIMP_(NTSTATUS) RestoreHardware() override { return STATUS_SUCCESS; }

    // IAdapterCommon
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Init(_In_opt_ PRESOURCELIST ResourceList, _In_ PDEVICE_OBJECT DeviceObject,
             _In_ PDEVICE_OBJECT LowerDeviceObject,
             _In_ PDEVICE_OBJECT PhysicalDeviceObject) override;
    STDMETHODIMP_(NTSTATUS) ProbHW() override;
    STDMETHODIMP_(NTSTATUS) IdentifyChip() override;
    STDMETHODIMP_(NTSTATUS) Start() override;
    STDMETHODIMP_(NTSTATUS) Stop() override;
    STDMETHODIMP_(NTSTATUS)
    GetStreamInfo(_In_ ULONG StreamIndex, _Out_ EndpointCapabilities* Caps) override;
    STDMETHODIMP_(NTSTATUS)
    GetEndpointCaps(_In_ ULONG Direction, _In_ ULONG EndpointKind,
                    _Out_ EndpointCapabilities* Caps) override;
    // IAdapterPowerManagement
    STDMETHODIMP_(void) PowerChangeState(_In_ POWER_STATE NewState) override;

    NTSTATUS FindUnit(_In_ ULONG UnitId, _Out_ PCUSBUAUNIT* Unit);
    NTSTATUS AddUnit(_In_ PCUSBUAUNIT Unit);
    VOID ReleaseUnits();
    UCHAR GetChipCode() const { return m_ChipCode; }
    ULONG GetUnitCount() const { return m_pUnitList != NULL ? ULONG(m_pUnitList->GetCount()) : 0; }
    // Whether the interrupt thread exists (Start found a 2-byte interrupt IN pipe).
    BOOLEAN IsInterruptThreadRunning() const { return m_pInterruptThread != NULL; }

  protected:
    NTSTATUS QueryUsbDevice(_Out_ PUSBDEVICE* Device);
    PUSBHALUAC10 Family() { return static_cast<PUSBHALUAC10>(this); }
    PADAPTERCOMMON Common() { return static_cast<PADAPTERCOMMON>(this); }

    // ProbHW's steps.
    NTSTATUS ReadCapabilities(_In_ PUSBDEVICE Device);
    NTSTATUS ParseControlInterface();
    NTSTATUS ParseStreamingInterfaces();
    NTSTATUS ParseFirstAudioInterface(_In_ UCHAR SubClass);
    NTSTATUS CreateUnitFromDescriptor(_In_ const USB_COMMON_DESCRIPTOR* Descriptor);

    // What a chip class changes in the parse. The unit of a class-specific AudioControl
    // descriptor of one of the five unit subtypes, created over it: *Unit receives the unit
    // whenever one was allocated (the caller adds it or not and drops the creation reference),
    // the result is the Create's. Base: the generic unit classes.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        CreateControlUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ UCHAR Subtype,
                          _In_ ULONG Index, _Outptr_result_maybenull_ PCUSBUAUNIT* Unit);
    // The generic unit class of Subtype, allocated with Tag, created as CreateControlUnit says.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateGenericUnit(_In_ const USB_COMMON_DESCRIPTOR* Descriptor, _In_ UCHAR Subtype,
                          _In_ ULONG Index, _In_ ULONG Tag,
                          _Outptr_result_maybenull_ PCUSBUAUNIT* Unit);
    // The stream object of an AudioStreaming interface, not yet initialised, and the
    // stream-engine parameter of its Init; NULL when it cannot be allocated. Base:
    // CUSBStream10Capture or CUSBStream10Render, "UAC1", parameter 0.
    _IRQL_requires_(PASSIVE_LEVEL) virtual PCUSBSTREAM
        NewStreamObject(_In_ BOOLEAN Capture, _In_ UCHAR InterfaceNumber, _In_ ULONG TerminalNode,
                        _Out_ PULONG Period);
    // Initialises a stream NewStreamObject made: CUSBStream::Init with the direction (capture 1,
    // render 0), this HAL's IAdapterCommon and Period. A chip class whose stream class takes more
    // at its Init replaces it.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        InitStreamObject(_In_ PCUSBSTREAM Stream, _In_ BOOLEAN Capture, _In_ ULONG Period);
    // The status the source-linking pass stops with when a source id names no unit (Lookup is
    // FindUnit's). Base: STATUS_DEVICE_DATA_ERROR.
    virtual NTSTATUS MissingSourceStatus(_In_ NTSTATUS Lookup) {
        UNREFERENCED_PARAMETER(Lookup);
        return STATUS_DEVICE_DATA_ERROR;
    }
    // The channel count of the render formats of a format descriptor of DescriptorChannels
    // channels (the channel mask follows the count). Base: the descriptor's.
    virtual ULONG RenderFormatChannels(_In_ ULONG DescriptorChannels) { return DescriptorChannels; }
    // Allocates a unit of class T (NonPagedPoolNx, Tag, constructed with (NULL, Index) and any
    // further arguments), takes the creation reference, hands it out in *Unit and returns
    // Create(unit).
    template <class T, class CreateFunction, class... Args>
    static NTSTATUS CreateUnitOfClass(_In_ ULONG Tag, _In_ ULONG Index,
                                      _Outptr_result_maybenull_ PCUSBUAUNIT* Unit,
                                      CreateFunction Create, Args... Arguments) {
        *Unit = NULL;
        T* unit = new (NonPagedPoolNx, Tag) T(NULL, Index, Arguments...);
        if (unit == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        static_cast<PTOPOLOGYNODE>(unit)->AddRef();
        *Unit = unit;
        return Create(unit);
    }
    NTSTATUS ResolveUnitSources();
    NTSTATUS WalkStreamingInterfaces(_In_ PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                     _In_ PUSB_INTERFACE_DESCRIPTOR Interface, _In_ ULONG Length);
    // The family's handlers of the walk: AS_GENERAL (Length is its bLength), FORMAT_TYPE, and
    // the nodes a stream gets once its interface is walked.
    virtual NTSTATUS OnStreamingGeneral(_Inout_ HAL_STREAMING_WALK* Walk,
                                        _In_reads_bytes_(Length) const UCHAR* Bytes,
                                        _In_ ULONG Length);
    virtual NTSTATUS OnStreamingFormat(_Inout_ HAL_STREAMING_WALK* Walk,
                                       _In_reads_bytes_(Length) const UCHAR* Bytes,
                                       _In_ ULONG Length);
    virtual NTSTATUS FinishStream(_In_ PSTREAMENGINE Stream);
    NTSTATUS CreateStream(_In_ UCHAR InterfaceNumber, _In_ const UCHAR* General,
                          _In_ ULONG GeneralLength, _Out_ PSTREAMENGINE* Stream);
    NTSTATUS AddFormatDescriptor(_In_ PSTREAMENGINE Stream, _In_ const UCHAR* Descriptor,
                                 _In_ ULONG Length, _In_ USHORT FormatTag,
                                 _In_ UCHAR AlternateSetting);
    NTSTATUS AddStreamFormats(_In_ PSTREAMENGINE Stream, _In_ const UCHAR* Descriptor,
                              _In_ ULONG Length, _In_ USHORT FormatTag, _In_ UCHAR AlternateSetting,
                              _In_ const WAVEFORMATEXTENSIBLE* Template);
    NTSTATUS ConnectStreamTerminals(_In_ PSTREAMENGINE Stream, _In_ ULONG TerminalNodeId);
    NTSTATUS ReachesNode(_In_ ULONG FromId, _In_ ULONG TargetId, _Out_ PBOOLEAN Reached);
    NTSTATUS AddLegacyStreamNodes(_In_ PSTREAMENGINE Stream);
    NTSTATUS AddLegacyCaptureNodes(_In_ PSTREAMENGINE Stream);
    NTSTATUS CreateSoftwareMuteNode(_In_ ULONG Id, _In_ ULONG SourceId, _In_ ULONG Channels,
                                    _In_ PSTREAMENGINE Stream);
    NTSTATUS CreateSoftwareMuxNode(_In_ ULONG Id, _In_ ULONG InputCount,
                                   _In_reads_(InputCount) const ULONG* InputIds,
                                   _In_ PSTREAMENGINE Stream);
    NTSTATUS SetOutputTerminalSource(_In_ ULONG TerminalNodeId, _In_ ULONG SourceId);
    VOID WireEndpointTypeSelectors();

    // Run time.
    // Selects alternate setting 0 of the AudioControl interface and keeps the interface record
    // the stack returned in m_pInterruptPipeInfo; *PipeCount is how many pipes the copy holds.
    // Without memory for the request nothing is selected and the result is success, no copy.
    NTSTATUS SelectControlInterface(_In_ PUSBDEVICE Device,
                                    _In_ PUSB_INTERFACE_DESCRIPTOR Interface,
                                    _Out_ PULONG PipeCount);
    // The interrupt thread at Priority, its object referenced; Context is the object as the
    // start routine casts it back. When the thread cannot be had the pipe copy is freed and the
    // interrupt pipe forgotten, so Stop finds no thread to wait for.
    NTSTATUS CreateInterruptThread(_In_ PKSTART_ROUTINE StartRoutine, _In_ PVOID Context,
                                   _In_ KPRIORITY Priority);
    VOID ForgetInterruptPipe();
    // Arms Irp's next stack location with an IN transfer of Length bytes on Pipe; the completion
    // sets Done and hands the IRP back to the thread.
    static VOID ArmInTransfer(_In_ PIRP Irp, _Out_ PURB Urb, _In_ USBD_PIPE_HANDLE Pipe,
                              _Out_writes_bytes_(Length) PVOID Buffer, _In_ ULONG Length,
                              _In_ PKEVENT Done);
    static IO_COMPLETION_ROUTINE InterruptTransferDone;
    static VOID InterruptThreadStart(_In_ PVOID Context);
    VOID InterruptThread();
    NTSTATUS OnUnitInterrupt(_In_ ULONG UnitId);
    NTSTATUS StartInterruptThread(_In_ PUSBDEVICE Device, _In_ PUSB_INTERFACE_DESCRIPTOR Interface);
    VOID EndInterruptThread();
    // Whether the stream's first endpoint-type selector reports a change; the change is taken
    // (cleared) when it does.
    BOOLEAN TakeEndpointTypeChange(_In_ PSTREAMENGINE Stream);
    // UpdateMiniport of both classes: every stream whose selector reports a change is switched by
    // its engine, which runs Step between the removal and the installation of the subdevice
    // (Step's context: this HAL as a CHalUAC10); then FinishSwitchedStream (NodeId is
    // UpdateMiniport's argument).
    NTSTATUS SwitchChangedStreams(_In_ NTSTATUS (*Step)(PVOID, PSTREAMENGINE, NTSTATUS),
                                  _In_ ULONG NodeId);
    // Stream's index among the HAL's streams; FALSE when it is none of them.
    BOOLEAN FindStreamIndex(_In_ PSTREAMENGINE Stream, _Out_ PULONG Index);
    // UpdateMiniport's last step for a switched stream, once its engine has reinstalled it.
    // Base: nothing.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        FinishSwitchedStream(_In_ PSTREAMENGINE Stream, _In_ ULONG NodeId);
    NTSTATUS NameSwitchedStream(_In_ PSTREAMENGINE Stream, _In_ ULONG Index,
                                _Out_writes_bytes_(STREAM_NAME_BUFFER_BYTES) PWSTR Name,
                                _Out_writes_(STREAM_NAME_OUT_CHARS) PWSTR Other);
    // The step of an endpoint-type switch that the stream engine runs (Context: the HAL).
    static NTSTATUS SwitchStep(_In_ PVOID Context, _In_ PSTREAMENGINE Stream,
                               _In_ NTSTATUS RemoveStatus);
    NTSTATUS RenameSwitchedStream(_In_ PSTREAMENGINE Stream, _In_ NTSTATUS RemoveStatus);

    UCHAR m_ControlInterfaceNumber;
    PUSBD_INTERFACE_INFORMATION m_pInterruptPipeInfo;  // "URB ", while the thread runs
    UCHAR m_InterruptPipeIndex;                        // HAL_NO_INTERRUPT_PIPE: none
    PVOID m_pInterruptThread;                          // referenced thread object
    KEVENT m_StopEvent;
    KEVENT m_ThreadExitEvent;
    USHORT m_idVendor;
    USHORT m_idProduct;
    PCOBJECTLIST m_pUnitList;  // CUSBUAUnit pointers, one reference each
    UCHAR m_ChipCode;
    ULONG m_HalPoolTag;  // the class's own tag: the unit list, the software nodes, work lists
};
typedef CHalUAC10* PCHALUAC10;

// The class 1.0 HAL's creator (RegisterHalCreator(HAL_CLASS_UAC10, ...)).
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewHalUAC10(_Out_ PUNKNOWN* Unknown, _In_ PUNKNOWN Outer, _In_ USHORT idVendor,
                _In_ USHORT idProduct, _In_ UCHAR ControlInterface);
