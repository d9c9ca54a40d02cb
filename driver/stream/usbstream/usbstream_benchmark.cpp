// usbstream_benchmark.cpp - CPU time of one 10 ms render transfer of the class 1.0 stream: the
// completion, the next transfer's packets from the rate accumulator, the client's fill of its
// buffer (a copy of varied PCM), ProcessBuffer through the stream engine, and the submission.
// The USB device (usbstream_bench_device.h) keeps the IRPs instead of sending them and the
// benchmark completes each one itself, so only the driver's work runs on the clock. The plain
// reference computes the same packets and bytes in a loop (checked equal first); a memcpy of the
// same bytes stands beside. The station's render path (usbstream_station_benchmark.cpp) runs in the
// same executable, so that one run sets its figures beside these.
#include <paired_benchmark.h>
#include <sim/wdk/world.h>

#include <cstring>
#include <vector>

#include "memory.h"
#include "usbstream_bench_device.h"
#include "usbstream_test_device.h"

namespace {

using namespace usbstream_test;
using namespace usbstream_bench;

constexpr ULONG kBenchTag = MakePoolTag("BnUs");
constexpr ULONG kMsPerTransfer = 10;
constexpr size_t kBatch = 50;

// The same transfers in a plain loop: the accumulator's packets, the zeroed buffer, the copy.
class ReferenceTransfers {
  public:
    ReferenceTransfers(const AltSetting& alt, ULONG packetsPerMs, ULONG sampleBytes)
        : m_ring(alt.channels, sampleBytes, 7),
          m_packetsPerSecond(LONG(packetsPerMs * 1000)),
          m_nominal(LONG(alt.rate / (packetsPerMs * 1000))),
          m_remainder(LONG(alt.rate) - m_packetsPerSecond * m_nominal),
          m_packets(packetsPerMs * kMsPerTransfer),
          m_blockAlign(alt.channels * sampleBytes),
          m_lengths(m_packets),
          m_buffer((alt.rate / 1000 + packetsPerMs) * m_blockAlign * kMsPerTransfer) {}
    ULONG Next() {
        ULONG total = 0;
        for (ULONG k = 0; k < m_packets; ++k) {
            m_accumulator += m_remainder;
            LONG frames = m_nominal + m_accumulator / m_packetsPerSecond;
            m_accumulator %= m_packetsPerSecond;
            frames = frames < 0 ? 0 : frames > m_nominal + 1 ? m_nominal + 1 : frames;
            m_lengths[k] = ULONG(frames) * m_blockAlign;
            total += m_lengths[k];
        }
        std::memset(m_buffer.data(), 0, total);
        m_ring.Read(m_buffer.data(), total);
        return total;
    }
    const std::vector<ULONG>& Lengths() const { return m_lengths; }
    const uint8_t* Buffer() const { return m_buffer.data(); }

  private:
    PcmRing m_ring;
    LONG m_packetsPerSecond, m_nominal, m_remainder;
    ULONG m_packets, m_blockAlign;
    LONG m_accumulator = 0;
    std::vector<ULONG> m_lengths;
    std::vector<uint8_t> m_buffer;
};

void BM_RenderTransfer(benchmark::State& state, AltSetting alt, bool highSpeed) {
    sim::wdk::ResetWorld();
    const ULONG packetsPerMs = highSpeed ? 8u >> (alt.bInterval - 1) : 1u;
    CBenchUsbDevice device(RenderConfiguration({alt}, highSpeed), highSpeed);
    auto* owner = NewPoolObject<CBenchOwner>(NonPagedPoolNx, kBenchTag, PUNKNOWN(nullptr), &device);
    owner->AddRef();
    auto* stream = new (NonPagedPoolNx, kBenchTag) TestRenderStream(nullptr, kStreamInterface, 7);
    static_cast<PSTREAMENGINE>(stream)->AddRef();
    WAVEFORMATEXTENSIBLE format = FormatOf(alt);
    BenchClient client(alt.channels, alt.subframeBytes);
    client.record.MsPerTransfer = kMsPerTransfer;
    client.record.TransfersInFlight = 1;
    client.record.Format = format;
    ULONG frame = 0;
    PVOID registration = nullptr;
    if (!NT_SUCCESS(stream->Init(0, owner, 0)) || !NT_SUCCESS(stream->AddFormat(&format, 1)) ||
        (registration = ExRegisterCallback(stream->GetStreamCallbackObject(), BenchClient::Callback,
                                           &client)) == nullptr ||
        !NT_SUCCESS(stream->Open(&client.record, &frame))) {
        state.SkipWithError("the stream did not open");
    } else {
        stream->TEST_Serve(&client.record);
        ReferenceTransfers reference(alt, packetsPerMs, alt.subframeBytes);
        PcmRing memcpySource(alt.channels, alt.subframeBytes, 7);
        bool same = NT_SUCCESS(stream->Run(frame, 0));
        // Checked equal first: every transfer's packets and bytes, product against reference.
        for (int i = 0; i < 300 && same && device.HasPending(); ++i) {
            const _URB_ISOCH_TRANSFER& iso = device.NewestData();
            const ULONG bytes = reference.Next();
            same = iso.TransferBufferLength == bytes &&
                   iso.NumberOfPackets == reference.Lengths().size();
            for (ULONG k = 0; same && k < iso.NumberOfPackets; ++k) {
                same = iso.IsoPacket[k].Length == reference.Lengths()[k];
            }
            same = same && sv_bench::SameBits(state, iso.TransferBuffer, reference.Buffer(), bytes,
                                              "the transfers differ from the reference");
            device.CompleteOldest(STATUS_SUCCESS);
        }
        if (!same) {
            state.SkipWithError("the transfers differ from the reference");
        } else {
            const size_t transferBytes = size_t(alt.rate) / 100 * format.Format.nBlockAlign;
            TimeTransfers(
                state, device, [&] { return reference.Next(); }, memcpySource, transferBytes,
                kBatch, kMsPerTransfer / 1000.0);
        }
        CancelStopAndClose(device, stream);
    }
    if (registration != nullptr) {
        ExUnregisterCallback(registration);
    }
    static_cast<PSTREAMENGINE>(stream)->Release();
    owner->Release();
}

BENCHMARK_CAPTURE(BM_RenderTransfer, 48k_2ch_16bit, AltSetting{2, 2, 48000}, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RenderTransfer, 96k_8ch_24bit, AltSetting{8, 3, 96000, 0, 1}, true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
