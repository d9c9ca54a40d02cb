// usbstream_benchmark.cpp - CPU time of one 10 ms render transfer of the class 1.0 stream: the
// completion, the next transfer's packets from the rate accumulator, the client's fill of its
// buffer (a copy of varied PCM), ProcessBuffer through the stream engine, and the submission.
// The USB device below keeps the IRPs instead of sending them and the benchmark completes each
// one itself, so only the driver's work runs on the clock. The plain reference computes the same
// packets and bytes in a loop (checked equal first); a memcpy of the same bytes stands beside.
#include <paired_benchmark.h>
#include <sim/wdk/world.h>

#include <cstring>
#include <deque>
#include <vector>

#include "audiohal.h"
#include "memory.h"
#include "usbstream_test_device.h"

namespace {

using namespace usbstream_test;

constexpr ULONG kBenchTag = MakePoolTag("BnUs");
constexpr ULONG kMsPerTransfer = 10;
constexpr size_t kBatch = 50;

// The USB device object as the stream sees it; IRPs stay here until the benchmark completes them.
class CBenchUsbDevice : public IUSBDevice {
  public:
    CBenchUsbDevice(std::vector<uint8_t> configuration, bool highSpeed)
        : m_configuration(std::move(configuration)), m_highSpeed(highSpeed) {}

    NTSTATUS QueryInterface(REFIID id, PVOID* out) override {
        *out = IsEqualGUID(id, IID_IUSBDevice) ? static_cast<IUSBDevice*>(this) : nullptr;
        return *out != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return 1; }   // lives on the benchmark's stack
    ULONG Release() override { return 1; }  //
    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override {
        return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_configuration.data());
    }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return this; }
    UCHAR GetControlInterfaceNumber() override { return 0; }
    NTSTATUS SetDevicePresent(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS CallLowerDriver(PIRP irp) override {
        IoSetNextIrpStackLocation(irp);  // as the driver below would see it
        m_pending.push_back(irp);
        return STATUS_PENDING;
    }
    NTSTATUS SubmitUrbSync(PURB urb) override {
        if (urb->UrbHeader.Function == URB_FUNCTION_SELECT_INTERFACE) {
            PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectInterface.Interface;
            info->NumberOfPipes = info->AlternateSetting != 0 ? 1 : 0;
            if (info->NumberOfPipes != 0) {
                info->Pipes[0].EndpointAddress = kDataEndpoint;
                info->Pipes[0].PipeType = UsbdPipeTypeIsochronous;
                info->Pipes[0].PipeHandle = &m_pending;
            }
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS QueryBusTime(PULONG frame) override {
        *frame = m_frame;
        return STATUS_SUCCESS;
    }
    PIRP AllocateIrp() override { return IoAllocateIrp(1, FALSE); }
    NTSTATUS FreeIrp(PIRP irp) override {
        IoFreeIrp(irp);
        return STATUS_SUCCESS;
    }
    BOOLEAN IsHighSpeed() override { return m_highSpeed ? TRUE : FALSE; }
    BOOLEAN ResetPort() override { return FALSE; }
    BOOLEAN CyclePort() override { return FALSE; }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return nullptr; }
    LONG IncrementActiveStreams() override { return ++m_active; }
    LONG DecrementActiveStreams() override { return --m_active; }
    NTSTATUS CreateHal() override { return STATUS_NOT_IMPLEMENTED; }

    // Completes the oldest transfer with `status`, at DISPATCH_LEVEL as the bus would.
    void CompleteOldest(NTSTATUS status) {
        PIRP irp = m_pending.front();
        m_pending.pop_front();
        irp->IoStatus.Status = status;
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        KeLowerIrql(irql);
    }
    // The transfer the stream submitted last.
    const _URB_ISOCH_TRANSFER& Newest() const {
        auto* stack = IoGetCurrentIrpStackLocation(m_pending.back());
        return static_cast<PURB>(stack->Parameters.Others.Argument1)->UrbIsochronousTransfer;
    }
    bool HasPending() const { return !m_pending.empty(); }

  private:
    std::vector<uint8_t> m_configuration;
    bool m_highSpeed;
    std::deque<PIRP> m_pending;
    ULONG m_frame = 1000;
    LONG m_active = 0;
};

// The stream's owner: a hardware-abstraction object that hands out the device.
class CBenchOwner : public CAudioHal {
  public:
    CBenchOwner(PUNKNOWN outer, CBenchUsbDevice* device) : CAudioHal(outer), m_device(device) {}
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_IUSBDevice)) {
            *out = static_cast<IUSBDevice*>(m_device);
            return STATUS_SUCCESS;
        }
        return CAudioHal::NonDelegatingQueryInterface(id, out);
    }

  private:
    CBenchUsbDevice* m_device;
};

// Interleaved PCM of a varied float signal, the client's audio, read as a ring.
class PcmRing {
  public:
    PcmRing(ULONG channels, ULONG sampleBytes, uint32_t seed) {
        sv_bench::VariedAudio audio(channels, 480, 16, seed);
        for (size_t b = 0; b < audio.Blocks(); ++b) {
            float** block = audio.Block(b);
            for (size_t i = 0; i < audio.Frames(); ++i) {
                for (ULONG c = 0; c < channels; ++c) {
                    float v = block[c][i];
                    v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
                    const int32_t sample = int32_t(v * (sampleBytes == 2 ? 32767.0f : 8388607.0f));
                    for (ULONG k = 0; k < sampleBytes; ++k) {
                        m_bytes.push_back(uint8_t(sample >> (8 * k)));
                    }
                }
            }
        }
    }
    // Copies the next `count` bytes of the ring.
    void Read(uint8_t* out, size_t count) {
        while (count > 0) {
            const size_t run = std::min(count, m_bytes.size() - m_at);
            std::memcpy(out, m_bytes.data() + m_at, run);
            out += run;
            count -= run;
            m_at = (m_at + run) % m_bytes.size();
        }
    }

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};

// The stream's client: fills every transfer from its ring.
struct BenchClient {
    USB_STREAM_CLIENT record = {};
    PcmRing ring;
    BenchClient(ULONG channels, ULONG sampleBytes) : ring(channels, sampleBytes, 7) {}
    static VOID Callback(PVOID context, PVOID argument1, PVOID) {
        auto* self = static_cast<BenchClient*>(context);
        auto* notification = static_cast<StreamNotification*>(argument1);
        if (notification->Client == &self->record && notification->Code == USB_STREAM_NOTIFY_FILL) {
            self->ring.Read(static_cast<uint8_t*>(notification->Buffer), notification->Bytes);
        }
    }
};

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
        std::vector<uint8_t> copy(stream->TEST_TransferBufferBytes());
        PcmRing memcpySource(alt.channels, alt.subframeBytes, 7);
        bool same = NT_SUCCESS(stream->Run(frame, 0));
        // Checked equal first: every transfer's packets and bytes, product against reference.
        for (int i = 0; i < 300 && same && device.HasPending(); ++i) {
            const _URB_ISOCH_TRANSFER& iso = device.Newest();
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
            sv_bench::PairedRun run;
            run.audioSecondsPerCall = kMsPerTransfer / 1000.0;
            run.batch = kBatch;
            run.refresh = [] {};
            run.product = [&](size_t) { device.CompleteOldest(STATUS_SUCCESS); };
            run.reference = [&](size_t) { benchmark::DoNotOptimize(reference.Next()); };
            const size_t transferBytes = size_t(alt.rate) / 100 * format.Format.nBlockAlign;
            run.memcpyOfSameBytes = [&](size_t) {
                memcpySource.Read(copy.data(), transferBytes);
                benchmark::DoNotOptimize(copy.data());
            };
            sv_bench::RunPaired(state, run);
            if (state.counters.count("realtime_x") != 0) {
                // A transfer is 10 ms of audio: 10000 us over the real-time factor.
                state.counters["us_per_transfer"] =
                    1e6 * run.audioSecondsPerCall / state.counters["realtime_x"].value;
            }
        }
        // A cancelled completion is not resubmitted: then nothing is in flight for Stop.
        while (device.HasPending()) {
            device.CompleteOldest(STATUS_CANCELLED);
        }
        stream->Stop();
        stream->Close();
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
