// sim/wdk/test_wavert_miniport.h - a minimal WaveRT miniport for tests of the WaveRT port
// (wdk_testing): one streaming pin (render or capture) and one bridge pin, a PCM range built from
// the exact formats it takes (with an attribute list), an intersection that admits only those, and
// a stream whose cyclic buffer comes from the port stream. The test plays the device: TEST_Consume
// takes bytes out of the buffer at the play position and sets the notification events at each
// packet boundary.
//
// Not thread-safe for its records. The miniport and its streams count themselves (Live).
#pragma once

#include <portcls.h>

#include <cstdint>
#include <vector>

namespace sim::wdk::testing {

// One format the miniport takes exactly.
struct TestWaveFormat {
    ULONG rate;
    USHORT channels;
    USHORT bits;
};

class TestWaveRTStream;

class TestWaveRTMiniport : public IMiniportWaveRT, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    // A new miniport (pool tag "TsWr") with one reference; capture makes pin 0 a capture pin.
    static TestWaveRTMiniport* Create(bool capture, std::vector<TestWaveFormat> formats);
    TestWaveRTMiniport(bool capture, std::vector<TestWaveFormat> formats);
    ~TestWaveRTMiniport() override;

    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
    NTSTATUS DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                   PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                                   PVOID ResultantFormat, PULONG ResultantFormatLength) override;
    NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVERT Port) override;
    NTSTATUS NewStream(PMINIPORTWAVERTSTREAM* Stream, PPORTWAVERTSTREAM PortStream, ULONG Pin,
                       BOOLEAN Capture, PKSDATAFORMAT DataFormat) override;
    NTSTATUS GetDeviceDescription(PDEVICE_DESCRIPTION DeviceDescription) override;

    static int Live();

    NTSTATUS m_initStatus = STATUS_SUCCESS;  // what Init returns
    int m_inits = 0;
    PPORTWAVERT m_port = nullptr;  // one reference from Init
    PUNKNOWN m_adapter = nullptr;  // as given, not referenced
    int m_intersections = 0;
    TestWaveRTStream* m_stream = nullptr;  // the live stream (not referenced), or NULL
    bool m_lastCapture = false;

    // The exact format matching a wave format's rate, channels and bits; false when none.
    bool Takes(const WAVEFORMATEX& format) const;

  private:
    friend class TestWaveRTStream;
    std::vector<TestWaveFormat> m_formats;
    KSDATARANGE_AUDIO m_range = {};
    // The range's attribute list: the pin accepts a signal-processing mode.
    struct {
        KSMULTIPLE_ITEM header;
        KSATTRIBUTE mode;
    } m_attributes = {};
    PKSDATARANGE m_ranges[2] = {};
    KSDATARANGE m_bridgeRange = {};
    PKSDATARANGE m_bridgeRanges[1] = {};
    PCPIN_DESCRIPTOR m_pins[2] = {};
    PCCONNECTION_DESCRIPTOR m_connections[1] = {};
    GUID m_categories[3] = {};
    PCFILTER_DESCRIPTOR m_filter = {};
};

class TestWaveRTStream : public IMiniportWaveRTStreamNotification, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    TestWaveRTStream(TestWaveRTMiniport* miniport, PPORTWAVERTSTREAM portStream,
                     const WAVEFORMATEX& format);
    ~TestWaveRTStream() override;

    NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) override;
    NTSTATUS SetState(KSSTATE State) override;
    NTSTATUS GetPosition(PKSAUDIO_POSITION Position) override;
    NTSTATUS AllocateAudioBuffer(ULONG RequestedSize, PMDL* AudioBufferMdl, ULONG* ActualSize,
                                 ULONG* OffsetFromFirstPage,
                                 MEMORY_CACHING_TYPE* CacheType) override;
    VOID FreeAudioBuffer(PMDL AudioBufferMdl, ULONG BufferSize) override;
    VOID GetHWLatency(KSRTAUDIO_HWLATENCY* hwLatency) override;
    NTSTATUS GetPositionRegister(KSRTAUDIO_HWREGISTER* Register) override;
    NTSTATUS GetClockRegister(KSRTAUDIO_HWREGISTER* Register) override;
    NTSTATUS AllocateBufferWithNotification(ULONG NotificationCount, ULONG RequestedSize,
                                            PMDL* AudioBufferMdl, ULONG* ActualSize,
                                            ULONG* OffsetFromFirstPage,
                                            MEMORY_CACHING_TYPE* CacheType) override;
    VOID FreeBufferWithNotification(PMDL AudioBufferMdl, ULONG BufferSize) override;
    NTSTATUS RegisterNotificationEvent(PKEVENT NotificationEvent) override;
    NTSTATUS UnregisterNotificationEvent(PKEVENT NotificationEvent) override;

    // The device: in RUN, takes `bytes` from the buffer at the play position (appended to out),
    // advances it and sets every registered event at each packet boundary it crosses.
    void TEST_Consume(ULONG bytes, std::vector<uint8_t>* out);
    static int Live();
    PPORTWAVERTSTREAM PortStream() { return m_portStream; }

    std::vector<KSSTATE> m_states;                    // every SetState, in order
    NTSTATUS m_setStateStatus = STATUS_SUCCESS;       // what SetState returns
    NTSTATUS m_clockRegisterStatus = STATUS_SUCCESS;  // the position register is not implemented
    KSSTATE m_state = KSSTATE_STOP;
    WAVEFORMATEX m_format;
    ULONG m_notificationCount = 0;
    ULONG m_bufferBytes = 0;
    std::vector<PKEVENT> m_events;
    ULONG m_clock = 0;  // the clock register

  private:
    void ReleaseBuffer();

    TestWaveRTMiniport* m_miniport;  // referenced
    PPORTWAVERTSTREAM m_portStream;  // referenced
    PMDL m_mdl = nullptr;
    UCHAR* m_buffer = nullptr;
    ULONG m_position = 0;
    ULONG m_sincePacket = 0;
};

}  // namespace sim::wdk::testing
