// usbstream_test_device.h - what the stream's tests and benchmark share: the class 1.0 render
// device (AudioControl interface 0, streaming interface 1 with alternate setting 0 without an
// endpoint and one setting per AltSetting, numbered from 1, each with one isochronous OUT data
// endpoint), the PCM record of a setting, and a render stream with the hooks of its client.
#pragma once

#include <portcls.h>

#include <ksmedia.h>
#include <sim/wdk/usb.h>

#include <cstdint>
#include <vector>

#include "usbstream.h"

namespace usbstream_test {

constexpr UCHAR kStreamInterface = 1;
constexpr UCHAR kDataEndpoint = 0x01;

// One alternate setting of the streaming interface: its format and its data endpoint.
struct AltSetting {
    uint8_t channels = 2;
    uint8_t subframeBytes = 2;
    uint32_t rate = 48000;
    uint16_t maxPacket = 0;  // 0: room for rate / 1000 + 1 frames (per bus interval at high speed)
    uint8_t bInterval = 1;
};

// The class 1.0 render device: AudioControl interface 0, streaming interface 1 with alternate
// setting 0 (no endpoint) and one setting per AltSetting, numbered from 1.
inline std::vector<uint8_t> RenderConfiguration(const std::vector<AltSetting>& alts,
                                                bool highSpeed) {
    std::vector<uint8_t> config = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};
    const std::vector<uint8_t> control = {9, 4,    0, 0,    0,    1, 1, 0, 0,
                                          9, 0x24, 1, 0x00, 0x01, 9, 0, 1, kStreamInterface};
    config.insert(config.end(), control.begin(), control.end());
    const std::vector<uint8_t> idle = {9, 4, kStreamInterface, 0, 0, 1, 2, 0, 0};
    config.insert(config.end(), idle.begin(), idle.end());
    uint8_t number = 1;
    for (const AltSetting& alt : alts) {
        uint32_t packetsPerMs =
            highSpeed ? 8u >> (alt.bInterval >= 1 && alt.bInterval <= 4 ? alt.bInterval - 1 : 0)
                      : 1u;
        uint16_t maxPacket =
            alt.maxPacket != 0
                ? alt.maxPacket
                : uint16_t((alt.rate / 1000 / packetsPerMs + 2) * alt.channels * alt.subframeBytes);
        const std::vector<uint8_t> setting = {9, 4, kStreamInterface, number, 1, 1, 2, 0, 0,
                                              // AS general: terminal 1, delay 1, PCM
                                              7, 0x24, 1, 1, 1, 0x01, 0x00,
                                              // Format type I with one rate
                                              11, 0x24, 2, 1, alt.channels, alt.subframeBytes,
                                              uint8_t(alt.subframeBytes * 8), 1, uint8_t(alt.rate),
                                              uint8_t(alt.rate >> 8), uint8_t(alt.rate >> 16),
                                              // Isochronous adaptive OUT data endpoint
                                              9, 5, kDataEndpoint, 0x09, uint8_t(maxPacket),
                                              uint8_t(maxPacket >> 8), alt.bInterval, 0, 0,
                                              // Class-specific endpoint: sampling-frequency control
                                              7, 0x25, 1, 0x01, 0, 0, 0};
        config.insert(config.end(), setting.begin(), setting.end());
        ++number;
    }
    config[2] = uint8_t(config.size());
    config[3] = uint8_t(config.size() >> 8);
    return config;
}

inline sim::wdk::usb::DeviceModel RenderDevice(const std::vector<AltSetting>& alts,
                                               bool highSpeed) {
    sim::wdk::usb::DeviceModel model;
    model.deviceDescriptor = {18,   1,    0x00, 0x02, 0,    0, 0, 64, 0x34,
                              0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0,  1};
    model.configurations = {RenderConfiguration(alts, highSpeed)};
    model.highSpeed = highSpeed;
    return model;
}

// The 40-byte PCM record of a setting (WAVE_FORMAT_EXTENSIBLE, PCM subtype, container bits).
inline WAVEFORMATEXTENSIBLE FormatOf(const AltSetting& alt) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = alt.channels;
    f.Format.nSamplesPerSec = alt.rate;
    f.Format.wBitsPerSample = WORD(alt.subframeBytes * 8);
    f.Format.nBlockAlign = WORD(alt.channels * alt.subframeBytes);
    f.Format.nAvgBytesPerSec = alt.rate * f.Format.nBlockAlign;
    f.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    f.Samples.wValidBitsPerSample = f.Format.wBitsPerSample;
    f.dwChannelMask = alt.channels == 2 ? 0x3 : alt.channels == 8 ? 0x63F : 0;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// The class 1.0 render stream with the hooks a client (and a test) needs.
class TestRenderStream : public CUSBStream10Render {
  public:
    TestRenderStream(PUNKNOWN outer, ULONG interfaceNumber, ULONG terminal)
        : CUSBStream10Render(outer, interfaceNumber, terminal) {}
    // What the client layer does once the stream is open and running for a client.
    void TEST_Serve(PUSB_STREAM_CLIENT client) {
        m_pAcquiredClient = client;
        m_pRunningClient = client;
        m_CurrentWaveFormat = client != nullptr ? client->Format : WAVEFORMATEXTENSIBLE{};
    }
    LONG TEST_WorkFlag() { return InterlockedCompareExchange(&m_lWorkFlag, 0, 0); }
    bool TEST_WorkEventSet() { return KeReadStateEvent(&m_WorkEvent) != 0; }
    void TEST_ClearWorkEvent() { KeClearEvent(&m_WorkEvent); }
    LONG TEST_Outstanding() { return InterlockedCompareExchange(&m_lOutstanding, 0, 0); }
    void TEST_SetRate(ULONG rate) { m_ulCurrentRate = rate; }
    ULONG TEST_TransferBufferBytes() const { return m_ulTransferBufferBytes; }
    ULONG TEST_RoomFrames() const { return m_ulPacketRoomFrames; }
    PIRP TEST_InFlightIrp(ULONG slot) {
        PUSB_TRANSFER_CONTEXT context = m_InFlight[slot];
        return context != nullptr ? context->Irp : nullptr;
    }
    PUSB_TRANSFER_CONTEXT TEST_GetFreeTransfer() { return GetFreeTransfer(); }
    void TEST_Recycle(PUSB_TRANSFER_CONTEXT context) { RecycleTransfer(context); }
};

}  // namespace usbstream_test
