// usbstream_capture_benchmark.cpp - CPU time of CaptureData on one 10 ms capture transfer at
// 48 kHz, 2 channels of 16 bits: ten packets of varied lengths (48 frames mostly, 47 and 49 as a
// drifting device sends them, now and then an empty packet the stream fills with the nominal
// silence) into the ring, the whole frames to the client, which copies them out. The transfer's
// buffer is refilled with the device's bytes before each call on both sides. The plain reference
// does the same in a loop of its own (checked equal to what the stream delivers first); a memcpy
// of the same bytes stands beside.
#include <paired_benchmark.h>
#include <sim/wdk/world.h>

#include <cstring>
#include <vector>

#include "memory.h"
#include "usbstream_test_device.h"

namespace {

using namespace usbstream_test;

constexpr ULONG kBenchTag = MakePoolTag("BnCa");
constexpr ULONG kRate = 48000;
constexpr ULONG kBlockAlign = 4;
constexpr ULONG kPackets = 10;                  // 10 ms at full speed
constexpr ULONG kMaxPacket = 50 * kBlockAlign;  // L
constexpr ULONG kRingBytes = 40 * 48 * kBlockAlign;
constexpr size_t kTransfers = 16;  // the varied input's ring
constexpr size_t kBatch = 50;

// A device's transfer: its packets' lengths and bytes (each packet at k x L).
struct CapturedTransfer {
    ULONG lengths[kPackets];
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kPackets * kMaxPacket);
};

std::vector<CapturedTransfer> VariedTransfers() {
    sv_bench::VariedAudio audio(2, kPackets * 50, kTransfers, 5);
    std::vector<CapturedTransfer> transfers(kTransfers);
    uint32_t s = 12345;
    for (size_t b = 0; b < kTransfers; ++b) {
        float** block = audio.Block(b);
        for (ULONG k = 0; k < kPackets; ++k) {
            s = s * 1664525u + 1013904223u;
            const ULONG pick = (s >> 16) % 16;
            const ULONG frames = pick == 0 ? 0 : pick == 1 ? 47 : pick == 2 ? 49 : 48;
            transfers[b].lengths[k] = frames * kBlockAlign;
            for (ULONG i = 0; i < 50; ++i) {
                for (ULONG c = 0; c < 2; ++c) {
                    float v = block[c][k * 50 + i];
                    v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
                    const int16_t sample = int16_t(v * 32767.0f);
                    uint8_t* p = &transfers[b].bytes[k * kMaxPacket + i * kBlockAlign + c * 2];
                    p[0] = uint8_t(sample);
                    p[1] = uint8_t(sample >> 8);
                }
            }
        }
    }
    return transfers;
}

// What the client keeps: the bytes of every code-4 notice, appended to a ring of its own.
struct CaptureClient {
    std::vector<uint8_t> kept = std::vector<uint8_t>(1 << 16);
    size_t at = 0;
    void Keep(const uint8_t* data, ULONG bytes) {
        for (ULONG done = 0; done < bytes;) {
            const size_t run = std::min<size_t>(bytes - done, kept.size() - at);
            std::memcpy(kept.data() + at, data + done, run);
            at = (at + run) % kept.size();
            done += ULONG(run);
        }
    }
    static VOID Callback(PVOID context, PVOID argument1, PVOID) {
        auto* notification = static_cast<StreamNotification*>(argument1);
        if (notification->Code == USB_STREAM_NOTIFY_CAPTURED) {
            static_cast<CaptureClient*>(context)->Keep(
                static_cast<const uint8_t*>(notification->Buffer), notification->Bytes);
        }
    }
};

// The class 1.0 capture stream with the geometry Open gives a 48 kHz 2 x 16-bit setting of
// L = 200 bytes, over a ring of the benchmark's own.
class CCaptureBenchStream : public CUSBStream10Capture {
  public:
    CCaptureBenchStream() : CUSBStream10Capture(nullptr, kStreamInterface, 7) {}
    void Prepare(const WAVEFORMATEXTENSIBLE& format, PUCHAR ring) {
        m_CurrentWaveFormat = format;
        m_ulPacketsPerMs = 1;
        m_ulPacketsPerTransfer = kPackets;
        m_ulBlockAlign = kBlockAlign;
        m_ulMaxPacketBytes = kMaxPacket;
        m_ulSampleRate = kRate;
        m_ulSilenceAccumulator = 0;
        m_pRingBuffer = ring;
        m_ulRingBytes = kRingBytes;
        m_ulRingRead = 0;
        m_ulRingWrite = 0;
    }
    void Forget() { m_pRingBuffer = nullptr; }  // the ring is the benchmark's
    void Capture(PUSB_TRANSFER_CONTEXT context) {
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        CaptureData(context);
        KeLowerIrql(irql);
    }
};

// The same in a plain loop: packets (empty ones as nominal silence, none over L) into a ring,
// the whole frames out, linearised into the transfer buffer where they wrap.
class ReferenceCapture {
  public:
    explicit ReferenceCapture(CaptureClient* client) : m_client(client), m_ring(kRingBytes) {}
    void Run(const ULONG* lengths, uint8_t* buffer, ULONG transferBytes) {
        for (ULONG k = 0; k < kPackets; ++k) {
            ULONG frames = kRate / 1000;
            m_silence += kRate % 1000;
            if (m_silence >= 1000) {
                m_silence -= 1000;
                ++frames;
            }
            ULONG length = lengths[k];
            if (length == 0) {
                length = std::min(frames * kBlockAlign, kMaxPacket);
                std::memset(buffer + k * kMaxPacket, 0, length);
            }
            length = std::min(length, kMaxPacket);
            for (ULONG i = 0; i < length; ++i) {
                m_ring[(m_write + i) % kRingBytes] = buffer[k * kMaxPacket + i];
            }
            m_write = (m_write + length) % kRingBytes;
        }
        ULONG available = (m_write + kRingBytes - m_read) % kRingBytes;
        available -= available % kBlockAlign;
        if (available == 0) {
            return;
        }
        const uint8_t* data = m_ring.data() + m_read;
        if (m_read + available > kRingBytes) {
            if (available > transferBytes) {
                available = transferBytes - transferBytes % kBlockAlign;
            }
            for (ULONG i = 0; i < available; ++i) {
                buffer[i] = m_ring[(m_read + i) % kRingBytes];
            }
            if (m_read + available > kRingBytes) {
                data = buffer;
            }
        }
        m_client->Keep(data, available);
        m_read = (m_read + available) % kRingBytes;
    }

  private:
    CaptureClient* m_client;
    std::vector<uint8_t> m_ring;
    ULONG m_write = 0, m_read = 0, m_silence = 0;
};

void BM_CaptureData(benchmark::State& state) {
    sim::wdk::ResetWorld();
    const WAVEFORMATEXTENSIBLE format = FormatOf({2, 2, kRate});
    const std::vector<CapturedTransfer> input = VariedTransfers();
    auto* stream = new (NonPagedPoolNx, kBenchTag) CCaptureBenchStream();
    static_cast<PSTREAMENGINE>(stream)->AddRef();
    std::vector<uint8_t> ring(kRingBytes);
    std::vector<uint8_t> urbStorage(sizeof(URB) + kPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    auto* urb = reinterpret_cast<PURB>(urbStorage.data());
    std::vector<uint8_t> productBuffer(kPackets * kMaxPacket),
        referenceBuffer(kPackets * kMaxPacket);
    USB_TRANSFER_CONTEXT context = {};
    context.Urb = urb;
    context.Buffer = productBuffer.data();
    context.Bytes = ULONG(productBuffer.size());
    CaptureClient productClient, referenceClient;
    ReferenceCapture reference(&referenceClient);
    PVOID registration = nullptr;
    // The device's transfer into the stream's buffer and packet table, as the bus leaves them.
    auto deliver = [&](size_t call) {
        const CapturedTransfer& t = input[call % kTransfers];
        std::memcpy(productBuffer.data(), t.bytes.data(), t.bytes.size());
        struct _URB_ISOCH_TRANSFER* iso = &urb->UrbIsochronousTransfer;
        iso->NumberOfPackets = kPackets;
        for (ULONG k = 0; k < kPackets; ++k) {
            iso->IsoPacket[k].Offset = k * kMaxPacket;
            iso->IsoPacket[k].Length = t.lengths[k];
            iso->IsoPacket[k].Status = USBD_STATUS_SUCCESS;
        }
    };
    auto referenceCall = [&](size_t call) {
        const CapturedTransfer& t = input[call % kTransfers];
        std::memcpy(referenceBuffer.data(), t.bytes.data(), t.bytes.size());
        reference.Run(t.lengths, referenceBuffer.data(), ULONG(referenceBuffer.size()));
    };
    if (!NT_SUCCESS(stream->Init(1, nullptr, 0)) ||
        (registration = ExRegisterCallback(stream->GetStreamCallbackObject(),
                                           CaptureClient::Callback, &productClient)) == nullptr) {
        state.SkipWithError("the capture stream did not start");
    } else {
        stream->Prepare(format, ring.data());
        // Checked equal first: two rounds of the varied transfers, every byte the client keeps.
        for (size_t i = 0; i < 2 * kTransfers; ++i) {
            deliver(i);
            stream->Capture(&context);
            referenceCall(i);
        }
        if (productClient.at == referenceClient.at &&
            sv_bench::SameBits(state, productClient.kept.data(), referenceClient.kept.data(),
                               productClient.kept.size(),
                               "the capture differs from the reference")) {
            std::vector<uint8_t> copy(productBuffer.size());
            sv_bench::PairedRun run;
            run.audioSecondsPerCall = kPackets / 1000.0;
            run.batch = kBatch;
            run.refresh = [] {};
            run.product = [&](size_t call) {
                deliver(call);
                stream->Capture(&context);
            };
            run.reference = [&](size_t call) { referenceCall(call); };
            run.memcpyOfSameBytes = [&](size_t call) {
                std::memcpy(copy.data(), input[call % kTransfers].bytes.data(), copy.size());
                benchmark::DoNotOptimize(copy.data());
            };
            sv_bench::RunPaired(state, run);
            if (state.counters.count("realtime_x") != 0) {
                state.counters["us_per_transfer"] =
                    1e6 * run.audioSecondsPerCall / state.counters["realtime_x"].value;
            }
        } else if (productClient.at != referenceClient.at) {
            state.SkipWithError("the capture's length differs from the reference");
        }
        stream->Forget();
    }
    if (registration != nullptr) {
        ExUnregisterCallback(registration);
    }
    static_cast<PSTREAMENGINE>(stream)->Release();
}

BENCHMARK(BM_CaptureData)
    ->Name("BM_CaptureData/48k_2ch_16bit")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
