// wavertminiport.h - CWaveRTMiniport, the miniport of one stream's WaveRT filter: one streaming
// pin, one bridge pin and one converter node, data ranges built from the stream's formats, exact
// format intersection, the RAW signal-processing mode, and one WaveRT stream at a time.
//
// Port Class calls the miniport at PASSIVE_LEVEL. The descriptor and the ranges are built once in
// Init and do not change afterwards. The destructor holds the device mutex of the adapter's
// extension and waits until the miniport's last stream object is gone.
#pragma once

#include <portcls.h>

#include "interfaces.h"

constexpr ULONG POOL_TAG_WAVERT = MakePoolTag("WAVC");
static_assert(POOL_TAG_WAVERT == POOL_TAG_WAVERT_NAME, "one tag for the WaveRT miniport");

// The filter's pins, its node and the subdevice name's suffix.
constexpr ULONG WAVERT_PIN_STREAMING = 0;
constexpr ULONG WAVERT_PIN_BRIDGE = 1;
constexpr ULONG WAVERT_PIN_COUNT = 2;
constexpr ULONG WAVERT_NODE_CONVERTER = 0;
constexpr ULONG WAVERT_NODE_COUNT = 1;
constexpr ULONG WAVERT_CONNECTION_COUNT = 2;
static_assert(WAVERT_PIN_BRIDGE == 1, "the stream engine connects the bridge pin (pin 1)");

struct WAVERT_FILTER_TABLES;  // the descriptor and its pin, node and connection arrays

class CWaveRTMiniport : public IMiniportWaveRT,
                        public IMiniportAudioSignalProcessing,
                        public ISubdeviceInfo,
                        public IPowerNotify,
                        public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    CWaveRTMiniport(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG StreamIndex);
    ~CWaveRTMiniport() override;

    // IMiniport
    // STATUS_DEVICE_CONFIGURATION_ERROR before Init built the descriptor.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetDescription(_Out_ PPCFILTER_DESCRIPTOR* Description) override;
    // Only exact stream formats come out (104 bytes, WAVEFORMATEXTENSIBLE).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        DataRangeIntersection(_In_ ULONG PinId, _In_ PKSDATARANGE DataRange,
                              _In_ PKSDATARANGE MatchingDataRange, _In_ ULONG OutputBufferLength,
                              _Out_writes_bytes_opt_(OutputBufferLength) PVOID ResultantFormat,
                              _Out_ PULONG ResultantFormatLength) override;
    // IMiniportWaveRT
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Init(_In_ PUNKNOWN UnknownAdapter, _In_opt_ PRESOURCELIST ResourceList,
             _In_ PPORTWAVERT Port) override;
    // The stream of the one pin instance, with one reference.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        NewStream(_Out_ PMINIPORTWAVERTSTREAM* Stream, _In_ PPORTWAVERTSTREAM PortStream,
                  _In_ ULONG Pin, _In_ BOOLEAN Capture, _In_ PKSDATAFORMAT DataFormat) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetDeviceDescription(_Out_ PDEVICE_DESCRIPTION DeviceDescription) override;
    // IMiniportAudioSignalProcessing: pin 0 offers RAW.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetModes(_In_ ULONG Pin, _Out_writes_opt_(*NumSignalProcessingModes) GUID* Modes,
                 _Inout_ ULONG* NumSignalProcessingModes) override;
    // ISubdeviceInfo: the node id of the stream's USB streaming terminal; the subdevice name.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) MapId(_Inout_ PULONG Id) override;
    STDMETHODIMP_(NTSTATUS) GetName(_Out_ PCWSTR* Name) override;
    // IPowerNotify: keeps D0 to D3 (1 to 4).
    STDMETHODIMP_(void) PowerChangeNotify(_In_ POWER_STATE PowerState) override;

    // For the property handlers: the miniport of a request.
    static CWaveRTMiniport* FromTarget(_In_ PUNKNOWN MajorTarget) {
        return static_cast<CWaveRTMiniport*>(reinterpret_cast<IMiniportWaveRT*>(MajorTarget));
    }
    ULONG GetStreamIndex() const { return m_ulStreamIndex; }
    PADAPTERCOMMON GetAdapterCommon() const { return m_pAdapterCommon; }
    ULONG GetPowerState() const { return m_ulPowerState; }

    // Stream bookkeeping, by the WaveRT stream: counted from its Init to its destruction.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID StreamCreated();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID StreamDestroyed();

  private:
    NTSTATUS BuildDataRanges();
    NTSTATUS BuildDescriptor();
    VOID FreeEverything();
    // The stream's formats, in order, without the private subtype; FALSE at the end.
    NTSTATUS NextOfferedFormat(_Inout_ PULONG Index, _Out_ WAVEFORMATEXTENSIBLE* Format,
                               _Out_ PBOOLEAN Found);

    ULONG m_ulStreamIndex;
    PPORTWAVERT m_pPort;               // one reference, from Init
    PADAPTERCOMMON m_pAdapterCommon;   // one reference
    PSTREAMENGINE m_pStream;           // one reference
    PWSTR m_pwszName;                  // the stream's name and "Wave", PagedPool "WAVC"
    WAVERT_FILTER_TABLES* m_pTables;   // PagedPool "WAVC"
    PKSDATARANGE_AUDIO m_pDataRanges;  // m_ulDataRangeCount ranges, PagedPool "WAVC"
    PKSDATARANGE* m_ppDataRanges;      // each range and its attribute list, PagedPool "WAVC"
    ULONG m_ulDataRangeCount;
    BOOLEAN m_bStreamExists;
    LONG m_lStreamCount;
    KEVENT m_NoStreamEvent;  // signalled while m_lStreamCount is 0
    ULONG m_ulPowerState;    // 1 = D0 through 4 = D3
};
typedef CWaveRTMiniport* PCWAVERTMINIPORT;

// The creation function StartDevice gives every stream for its WaveRT subdevice.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewWaveRTMiniport(_Out_ PUNKNOWN* Unknown, _In_ REFCLSID ClassId,
                      _In_opt_ PUNKNOWN UnknownOuter, _In_ POOL_TYPE PoolType,
                      _In_ ULONG StreamIndex);
