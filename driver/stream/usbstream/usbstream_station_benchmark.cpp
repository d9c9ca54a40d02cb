// usbstream_station_benchmark.cpp - CPU time of one 10 ms render transfer of the docking
// station's render path at 48 kHz: the client's 8 channels of 16 or 24 bits, the station's
// surround node off or on. The station model is started through the driver image as the driver
// bench starts it; its chip's render stream class (the folding class with explicit feedback) is
// then built over a USB device that keeps the IRPs (usbstream_bench_device.h), with the station's
// configuration, its format and alternate setting, and the very nodes the chip made for the
// station's stream, in their order. Each timed call is what the bus hands the driver every 10 ms:
// the feedback completion (ten values of a device clock up to 60 Hz off nominal), then the data
// completion, which builds the next transfer: its packets from the rate accumulator, the client's
// fill (a copy of varied PCM), the stream engine's processing (PCM to float, the surround node's
// chain, the feature unit's effect node, which leaves the samples as they are, float to PCM), the
// stream's limiter, the fold to the device's 2 channels and the packets divided for it, and the
// submission of both transfers.
//
// The plain reference computes the same transfers in straightforward loops: the accumulator, the
// zeroed buffer and the copy, plain PCM conversions (plain_pcm.h), the surround chain's copies,
// fold-down, limiters (effects_reference.h) and switch fade, the stream limiter, the fold and
// the division, and the feedback values turned into the rate. Every transfer's packets and bytes
// are checked equal before anything is timed, from the first one (whose block takes the enable
// change), with the node switched the other way and back on the way; a mismatch stops the
// benchmark. A memcpy of the client's bytes stands beside. The plain stream's rows of
// usbstream_benchmark.cpp run in the same executable.
#include <bench_device.h>
#include <effects_reference.h>
#include <floatmodescope.h>
#include <paired_benchmark.h>
#include <plain_pcm.h>
#include <sim/wdk/world.h>
#include <surroundcontrols.h>
#include <topology_dump.h>
#include <usb_device_model.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "memory.h"
#include "usbstream_bench_device.h"
#include "usbstream_classes.h"
#include "usbstream_test_device.h"

namespace {

using namespace usbstream_bench;

constexpr ULONG kBenchTag = MakePoolTag("BnSt");
constexpr ULONG kRate = 48000;
constexpr ULONG kChannels = 8;
constexpr ULONG kMsPerTransfer = 10;
constexpr ULONG kPacketsPerSecond = 1000;  // the station is a full-speed device
constexpr ULONG kFeedbackWindowHz = 1000;
constexpr ULONG kFeedbackValueBytes = 3;  // 10.14 at full speed
constexpr ULONG kBlockFrames = 512;       // the engine's and the chain's block
constexpr size_t kCheckedTransfers = 300;
constexpr size_t kBatch = 50;
constexpr uint32_t kClientSeed = 7;  // BenchClient's ring

// The station's folding render class, with the hooks its client's layer uses.
using CStationBenchStream =
    CUSBStreamClassShell<usbstream_test::TestRenderStream, USB_STREAM_CLASS_10_RENDER_DSP_FB>;

// A device clock that wanders up to 60 Hz either side of 48 kHz and back over 400 ms, one 10.14
// value a millisecond, so that transfers carry 47-, 48- and 49-frame packets. None of the values
// is one the stream corrects by table (those are of the 44.1 kHz families).
std::vector<ULONG> DriftingFeedback() {
    std::vector<ULONG> values;
    for (int k = 0; k < 400; ++k) {
        const double hz = kRate + 60.0 * std::sin(2.0 * M_PI * k / 400.0);
        values.push_back(ULONG(std::lround(hz / 1000.0 * 16384.0)));
    }
    return values;
}

// The station's configuration: the streaming interface whose `alternate` setting sends, and the
// setting's data endpoint's wMaxPacketSize; false when there is none.
bool FindRenderSetting(const std::vector<uint8_t>& config, UCHAR alternate, UCHAR* interface,
                       ULONG* maxPacket) {
    bool inSetting = false;
    UCHAR number = 0;
    for (size_t at = 0;
         at + 2 <= config.size() && config[at] >= 2 && at + config[at] <= config.size();
         at += config[at]) {
        const uint8_t* d = &config[at];
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d[0] >= 9) {
            inSetting = d[3] == alternate && d[5] == 1 && d[6] == 2;  // audio streaming
            number = d[2];
        } else if (inSetting && d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && d[0] >= 7 &&
                   (d[2] & 0x80) == 0 && (d[3] & 3) == 1) {
            *interface = number;
            *maxPacket = (d[4] | d[5] << 8) & 0x7FF;
            return true;
        }
    }
    return false;
}

// The station's render path in straightforward loops, transfer by transfer.
class PlainStationPath {
  public:
    PlainStationPath(ULONG sampleBytes, bool surroundOn, ULONG maxPacket,
                     const std::vector<ULONG>& feedback)
        : m_sampleBytes(sampleBytes),
          m_blockAlign(kChannels * sampleBytes),
          m_surroundOn(surroundOn),
          m_ring(kChannels, sampleBytes, kClientSeed),
          m_nodeLimiterA(kChannels, 2.0f, 1.0f),
          m_nodeLimiterB(kChannels, 1.0f, 1.0f),
          m_streamLimiter(kChannels, 1.0f, 1.0f),
          m_channels(kChannels, std::vector<float>(kBlockFrames)),
          m_setA(m_channels),
          m_setB(m_channels),
          m_lengths(kMsPerTransfer),
          m_offsets(kMsPerTransfer) {
        const ULONG roomFrames = (kRate + kFeedbackWindowHz) / kPacketsPerSecond + 1;
        const ULONG pipeFrames = maxPacket * (kChannels / 2) / m_blockAlign;
        m_capFrames = pipeFrames < roomFrames ? pipeFrames : roomFrames;
        m_buffer.resize(size_t(roomFrames) * m_blockAlign * kMsPerTransfer);
        for (ULONG value : feedback) {
            for (ULONG b = 0; b < kFeedbackValueBytes; ++b) {
                m_feedback.push_back(uint8_t(value >> (8 * b)));
            }
        }
        for (ULONG c = 0; c < kChannels; ++c) {
            m_pointers[c] = m_channels[c].data();
            m_pointersA[c] = m_setA[c].data();
            m_pointersB[c] = m_setB[c].data();
        }
    }

    // The next transfer as the device gets it; its byte count.
    ULONG Next() {
        const ULONG total = BuildPackets();
        std::memset(m_buffer.data(), 0, total);
        m_ring.Read(m_buffer.data(), total);
        const ULONG frames = total / m_blockAlign;
        {
            CFloatModeScope modes;
            for (ULONG done = 0; done < frames; done += kBlockFrames) {
                const ULONG n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
                uint8_t* block = m_buffer.data() + size_t(done) * m_blockAlign;
                ToFloat(block, n);
                SurroundNode(n);
                ToPcm(block, n);
            }
            for (ULONG done = 0; done < frames; done += kBlockFrames) {
                const ULONG n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
                uint8_t* block = m_buffer.data() + size_t(done) * m_blockAlign;
                ToFloat(block, n);
                m_streamLimiter.Process(m_pointers, n);
                ToPcm(block, n);
            }
        }
        const ULONG pair = 2 * m_sampleBytes;
        for (ULONG i = 0; i < frames; ++i) {
            std::memmove(m_buffer.data() + size_t(i) * pair,
                         m_buffer.data() + size_t(i) * m_blockAlign, pair);
        }
        const ULONG h = kChannels / 2;
        for (ULONG k = 0; k < kMsPerTransfer; ++k) {
            m_offsets[k] /= h;
            m_lengths[k] /= h;
        }
        TakeFeedback();
        return total / h;
    }
    // The node switched on or off between two transfers: the next block takes the change.
    void Switch(bool on) {
        m_surroundOn = on;
        m_changePending = true;
    }
    const std::vector<ULONG>& Lengths() const { return m_lengths; }
    const std::vector<ULONG>& Offsets() const { return m_offsets; }
    const uint8_t* Buffer() const { return m_buffer.data(); }

  private:
    ULONG BuildPackets() {
        const LONG nominal = LONG(kRate / kPacketsPerSecond);
        const LONG remainder = LONG(m_rate) - LONG(kPacketsPerSecond) * nominal;
        ULONG offset = 0;
        for (ULONG k = 0; k < kMsPerTransfer; ++k) {
            m_accumulator += remainder;
            LONG frames = nominal + m_accumulator / LONG(kPacketsPerSecond);
            m_accumulator %= LONG(kPacketsPerSecond);
            frames = frames < 0 ? 0 : frames > LONG(m_capFrames) ? LONG(m_capFrames) : frames;
            m_offsets[k] = offset;
            m_lengths[k] = ULONG(frames) * m_blockAlign;
            offset += m_lengths[k];
        }
        return offset;
    }

    // The feedback transfer sent with this one: ten values, the mean of those within the
    // window becomes the rate of the next transfer. The stream also looks each value up in its
    // table of corrected values, which holds none of this device's: left out here.
    void TakeFeedback() {
        ULONGLONG sum = 0;
        ULONG count = 0;
        for (ULONG k = 0; k < kMsPerTransfer; ++k) {
            const uint8_t* p = &m_feedback[m_nextFeedback];
            m_nextFeedback = (m_nextFeedback + kFeedbackValueBytes) % m_feedback.size();
            const ULONG value = (ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16) * 4;
            const ULONGLONG rate = ((ULONGLONG(value) & 0xFFFF) * kPacketsPerSecond) / 65536 +
                                   (value >> 16) * ULONGLONG(kPacketsPerSecond);
            const LONGLONG off = LONGLONG(kRate) - LONGLONG(rate);
            if (off >= -LONGLONG(kFeedbackWindowHz) && off <= LONGLONG(kFeedbackWindowHz)) {
                sum += rate;
                ++count;
            }
        }
        if (count != 0) {
            m_rate = ULONG(sum / count);
        }
    }

    void ToFloat(const uint8_t* block, ULONG frames) {
        const int bits = int(8 * m_sampleBytes);
        for (ULONG i = 0; i < frames; ++i) {
            for (ULONG c = 0; c < kChannels; ++c) {
                m_channels[c][i] = sv_bench::ToFloat(
                    sv_bench::ReadSample(block + size_t(i) * m_blockAlign + c * m_sampleBytes,
                                         bits),
                    bits);
            }
        }
    }
    void ToPcm(uint8_t* block, ULONG frames) {
        const int bits = int(8 * m_sampleBytes);
        for (ULONG i = 0; i < frames; ++i) {
            for (ULONG c = 0; c < kChannels; ++c) {
                sv_bench::WriteSample(block + size_t(i) * m_blockAlign + c * m_sampleBytes, bits,
                                      m_channels[c][i]);
            }
        }
    }

    // The surround node: both channel sets, the fold-down under the gain-1 limiter in set A,
    // every channel under the gain-2 limiter in set B; set B out while the node is on (and in
    // the block that takes a change of an 8-channel stream), channels 0 and 1 faded there.
    void SurroundNode(ULONG frames) {
        const bool changeTaken = m_changePending;
        m_changePending = false;
        for (ULONG c = 0; c < kChannels; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                m_setA[c][i] = m_channels[c][i];
                m_setB[c][i] = m_channels[c][i];
            }
        }
        effects_reference::Remix(m_pointersA, kChannels, frames);
        m_nodeLimiterB.Process(m_pointersA, frames);
        m_nodeLimiterA.Process(m_pointersB, frames);
        std::vector<std::vector<float>>& out = m_surroundOn || changeTaken ? m_setB : m_setA;
        if (changeTaken) {
            Fade(out, frames);
        }
        for (ULONG c = 0; c < kChannels; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                m_channels[c][i] = out[c][i];
            }
        }
    }

    // 2 ms out, 2 ms in, on channels 0 and 1: towards set B when the node went on, towards set
    // A when it went off.
    void Fade(std::vector<std::vector<float>>& out, ULONG frames) {
        const ULONG half = 2 * (kRate / 1000);
        const ULONG end = 2 * half;
        const float step = 1.0f / float(half - 1);
        for (ULONG c = 0; c < 2; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                if (i >= end) {
                    if (!m_surroundOn) {
                        out[c][i] = m_setA[c][i];
                    } else {
                        break;
                    }
                } else if (i < half) {
                    const float g = 1.0f - float(i) * step;
                    out[c][i] = m_surroundOn ? g * m_setA[c][i] : g * out[c][i];
                } else {
                    const float g = float(i - half) * step;
                    out[c][i] = m_surroundOn ? out[c][i] * g : m_setA[c][i] * g;
                }
            }
        }
    }

    ULONG m_sampleBytes;
    ULONG m_blockAlign;
    bool m_surroundOn;
    bool m_changePending = true;  // the enable was set before the stream ran
    PcmRing m_ring;
    effects_reference::Limiter m_nodeLimiterA, m_nodeLimiterB, m_streamLimiter;
    std::vector<std::vector<float>> m_channels, m_setA, m_setB;
    float* m_pointers[kChannels];
    float* m_pointersA[kChannels];
    float* m_pointersB[kChannels];
    std::vector<ULONG> m_lengths, m_offsets;
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_feedback;
    size_t m_nextFeedback = 0;
    ULONG m_capFrames = 0;
    ULONG m_rate = kRate;
    LONG m_accumulator = 0;
};

// The started station: its render stream and the model it runs on.
struct StartedStation {
    std::unique_ptr<driver_bench::BenchDevice> device;
    std::vector<uint8_t> configuration;
    PSTREAMENGINE render = nullptr;  // borrowed from the station's HAL
};

bool StartStation(StartedStation* station) {
    usb_descriptors::DumpError error;
    auto dump = usb_descriptors::LoadDumpFile(SV_STATION_DUMP, &error);
    if (!dump || dump->configurations.empty()) {
        return false;
    }
    station->configuration = dump->configurations[0];
    station->device = std::make_unique<driver_bench::BenchDevice>(
        usb_descriptors::ToDeviceModel(*dump), driver_bench::DeviceAnswers::MakerDefaults);
    if (!NT_SUCCESS(station->device->LoadDriver())) {
        return false;
    }
    station->device->PlugAndStart();
    if (!station->device->AllAudioFunctionsStarted()) {
        return false;
    }
    for (const driver_bench::BenchFunction& function : station->device->Functions()) {
        CHalUAC10* hal = function.audioControlProtocol == 0
                             ? driver_bench::ClassOneHalOf(function.pdo)
                             : nullptr;
        for (ULONG i = 0; hal != nullptr && i < hal->GetStreamCount(); ++i) {
            PSTREAMENGINE stream = nullptr;
            if (NT_SUCCESS(hal->GetStream(i, &stream)) && stream->GetDirection() == 0) {
                station->render = stream;
                return true;
            }
        }
    }
    return false;
}

// The station stream's format of 8 channels at 48 kHz in `bits`, with its alternate setting.
bool FindClientFormat(PSTREAMENGINE render, ULONG bits, WAVEFORMATEXTENSIBLE* format,
                      UCHAR* alternate) {
    for (ULONG i = 0; i < render->GetFormatCount(); ++i) {
        if (NT_SUCCESS(render->GetFormat(i, format)) && format->Format.nChannels == kChannels &&
            format->Format.nSamplesPerSec == kRate && format->Format.wBitsPerSample == bits) {
            return NT_SUCCESS(static_cast<PCUSBSTREAM>(static_cast<CStreamEngine*>(render))
                                  ->FindAlternateSetting(&format->Format, alternate));
        }
    }
    return false;
}

// The station's surround node among the stream's nodes, switched as a KS client switches it.
bool SetSurroundEnable(CStreamEngine* stream, BYTE enable) {
    for (ULONG i = 0; i < stream->GetNodeCount(); ++i) {
        PTOPOLOGYNODE node = nullptr;
        PVOID effect = nullptr;
        if (!NT_SUCCESS(stream->GetNode(i, &node)) ||
            !NT_SUCCESS(node->QueryInterface(IID_IEffectControl, &effect))) {
            continue;
        }
        auto* control = static_cast<IEffectControl*>(effect);
        GUID info = {};
        const bool surround = NT_SUCCESS(control->GetInfo(&info)) &&
                              IsEqualGUID(info, SURROUND_CONTROL_INFO) &&
                              NT_SUCCESS(control->SetEnable(enable));
        control->Release();
        if (surround) {
            return true;
        }
    }
    return false;
}

void BM_StationRenderTransfer(benchmark::State& state, ULONG bits, BYTE surround) {
    sim::wdk::ResetWorld();
    StartedStation station;
    WAVEFORMATEXTENSIBLE format = {};
    UCHAR alternate = 0;
    UCHAR interfaceNumber = 0;
    ULONG maxPacket = 0;
    if (!StartStation(&station) || !FindClientFormat(station.render, bits, &format, &alternate) ||
        !FindRenderSetting(station.configuration, alternate, &interfaceNumber, &maxPacket)) {
        state.SkipWithError("the station did not start with an 8-channel 48 kHz render format");
        return;
    }
    CBenchUsbDevice device(station.configuration, false);
    const std::vector<ULONG> feedback = DriftingFeedback();
    device.SetFeedbackValues(feedback, kFeedbackValueBytes);
    auto* owner = NewPoolObject<CBenchOwner>(NonPagedPoolNx, kBenchTag, PUNKNOWN(nullptr), &device);
    owner->AddRef();
    auto* stream = new (NonPagedPoolNx, kBenchTag) CStationBenchStream(
        nullptr, interfaceNumber,
        static_cast<PCUSBSTREAM>(static_cast<CStreamEngine*>(station.render))->GetTerminalNodeId());
    static_cast<PSTREAMENGINE>(stream)->AddRef();
    BenchClient client(kChannels, bits / 8);
    client.record.MsPerTransfer = kMsPerTransfer;
    client.record.TransfersInFlight = 1;
    client.record.Format = format;
    // As the HAL makes a stream: its work buffers, its format with its setting, its nodes.
    bool ready = NT_SUCCESS(stream->Init(0, owner, 0)) &&
                 NT_SUCCESS(stream->AllocateWorkBuffers()) &&
                 NT_SUCCESS(stream->AddFormat(&format, alternate));
    // The station's nodes, in the order its chip gave them to its own render stream.
    for (ULONG i = 0; ready && i < station.render->GetNodeCount(); ++i) {
        PTOPOLOGYNODE node = nullptr;
        ready = NT_SUCCESS(station.render->GetNode(i, &node)) && NT_SUCCESS(stream->AddNode(node));
    }
    ready = ready && SetSurroundEnable(stream, surround);
    PVOID registration = nullptr;
    ULONG frame = 0;
    if (ready) {
        registration =
            ExRegisterCallback(stream->GetStreamCallbackObject(), BenchClient::Callback, &client);
        ready = registration != nullptr && NT_SUCCESS(stream->Open(&client.record, &frame));
    }
    if (!ready) {
        state.SkipWithError("the station's render stream did not open");
    } else {
        stream->TEST_Serve(&client.record);
        PlainStationPath reference(bits / 8, surround != 0, maxPacket, feedback);
        bool same = NT_SUCCESS(stream->Run(frame, 0));
        // Checked equal first: every transfer's packets and bytes, product against reference,
        // with the node switched the other way and back on the way (the fades of the first
        // block fall within the limiters' delay, so they alone would show nothing).
        for (size_t i = 0; i < kCheckedTransfers && same && device.HasPending(); ++i) {
            const _URB_ISOCH_TRANSFER& iso = device.NewestData();
            const ULONG bytes = reference.Next();
            same = iso.TransferBufferLength == bytes && iso.NumberOfPackets == kMsPerTransfer;
            for (ULONG k = 0; same && k < iso.NumberOfPackets; ++k) {
                same = iso.IsoPacket[k].Offset == reference.Offsets()[k] &&
                       iso.IsoPacket[k].Length == reference.Lengths()[k];
            }
            same = same && std::memcmp(iso.TransferBuffer, reference.Buffer(), bytes) == 0;
            if (i == kCheckedTransfers / 3 || i == 2 * kCheckedTransfers / 3) {
                // Taken by the next transfer the completion builds.
                const bool on = (i == kCheckedTransfers / 3) == (surround == 0);
                same = same && SetSurroundEnable(stream, on ? 1 : 0);
                reference.Switch(on);
            }
            device.CompleteDataTransfer(STATUS_SUCCESS);
        }
        if (!same) {
            state.SkipWithError("the station's transfers differ from the reference");
        } else {
            PcmRing memcpySource(kChannels, bits / 8, kClientSeed);
            TimeTransfers(
                state, device, [&] { return reference.Next(); }, memcpySource,
                size_t(kRate) / 100 * format.Format.nBlockAlign, kBatch, kMsPerTransfer / 1000.0);
        }
        CancelStopAndClose(device, stream);
    }
    if (registration != nullptr) {
        ExUnregisterCallback(registration);
    }
    static_cast<PSTREAMENGINE>(stream)->Release();
    owner->Release();
}

// The four rows: 16 and 24 bits, the surround node off and on.
const bool g_StationRowsRegistered = [] {
    for (ULONG bits : {16u, 24u}) {
        for (BYTE surround : {BYTE(0), BYTE(1)}) {
            const std::string name = "BM_StationRenderTransfer/48k_8ch_" + std::to_string(bits) +
                                     "bit_surround_" + (surround != 0 ? "on" : "off");
            benchmark::RegisterBenchmark(name.c_str(), BM_StationRenderTransfer, bits, surround)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
