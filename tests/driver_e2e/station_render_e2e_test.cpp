// station_render_e2e_test.cpp - the docking station's render path through the driver image, as
// the driver bench plays it: an 8-channel client stream into the chip's folding render stream,
// its surround node switched through KS while it plays. What the stream's processing gave each
// block is recorded by a spy behind every node; what reached the device is, byte for byte, that
// block after the stream's own limiter, folded to the first two channels of every frame. The
// node's work is checked against its chain run alone over the client's blocks.
#include <peak_limiter.h>
#include <streamengine.h>
#include <streamengine_samples_convert.h>
#include <streamengine_test_support.h>
#include <surround_chain.h>
#include <virtual_surround.h>
#include <xmmintrin.h>

#include <mutex>

#include "effect_blocks_e2e_support.h"
#include "render_e2e_support.h"
#include "topology_dump.h"

namespace driver_e2e {
namespace {

using driver_test::CFakeProcessorNode;

constexpr ULONG kSpyId = 300;
// The speaker terminal's surround node in the Topology filter (the last node before the speaker).
constexpr ULONG kStationSurroundNode = 2;
constexpr uint32_t kRate = 48000;

// 8 channels, 16 bits: a sine on FL and FR (FR a third lower), silence on the other six.
std::vector<uint8_t> FrontSine(size_t frames) {
    std::vector<uint8_t> out(frames * 16, 0);
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * M_PI * double((i * 1000) % kRate) / kRate;
        const int16_t left = int16_t(std::lround(6000.0 * std::sin(phase)));
        const int16_t right = int16_t(std::lround(4000.0 * std::sin(phase)));
        out[i * 16 + 0] = uint8_t(left);
        out[i * 16 + 1] = uint8_t(uint16_t(left) >> 8);
        out[i * 16 + 2] = uint8_t(right);
        out[i * 16 + 3] = uint8_t(uint16_t(right) >> 8);
    }
    return out;
}

class StationRenderE2eTest : public RenderE2eTest {
  protected:
    size_t AudioFunction() const {
        for (const auto& f : m_device->Functions()) {
            if (f.audioControlProtocol >= 0) {
                return f.index;
            }
        }
        return 0;
    }
    CStreamEngine* RenderStream() {
        CHalUAC10* hal = driver_bench::ClassOneHalOf(Pdo());
        for (ULONG i = 0; hal != nullptr && i < hal->GetStreamCount(); ++i) {
            PSTREAMENGINE stream = NULL;
            if (NT_SUCCESS(hal->GetStream(i, &stream)) && stream->GetDirection() == 0) {
                return static_cast<CStreamEngine*>(stream);
            }
        }
        return nullptr;
    }
    // The enable of a Topology filter node through KS (KSPROPSETID_Audio, DEV_SPECIFIC).
    NTSTATUS SetNodeEnable(ULONG node, ULONG on) {
        sim::wdk::ks::Filter filter;
        NTSTATUS status = sim::wdk::ks::OpenFilter(Pdo(), u"Kelvorn", &filter);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        std::vector<uint8_t> value = {uint8_t(on), 0, 0, 0};
        auto reply = sim::wdk::ks::NodeProperty(filter, node, KSPROPSETID_Audio,
                                                KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET,
                                                {}, 4, value);
        sim::wdk::ks::CloseFilter(filter);
        return reply.status;
    }
};

TEST_F(StationRenderE2eTest, EightChannelsReachTheDeviceFoldedAfterTheSurroundNodeAndLimiter) {
    ASSERT_TRUE(StartDevice("model_station.txt"));
    const WavFormat format = Pcm(8, kRate, 16);
    ASSERT_TRUE(OpenRenderPin(AudioFunction(), format));
    CStreamEngine* stream = RenderStream();
    ASSERT_NE(stream, nullptr);
    BlockLog out;
    auto* spy = driver_test::NewNode<CFakeProcessorNode>(kSpyId);
    spy->m_block = [&out](const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) {
        out.Record(f, data, frames);
        return STATUS_SUCCESS;
    };
    ASSERT_EQ(stream->AddNode(spy), STATUS_SUCCESS);
    spy->Release();

    const std::vector<uint8_t> client = FrontSine(size_t(kRate) * 2);
    ASSERT_EQ(m_session->Start(driver_bench::EngineBuffer{}, driver_bench::SignalOf(client)),
              STATUS_SUCCESS);
    m_session->Run(400);
    const size_t switchBlock = out.Count();
    ASSERT_EQ(SetNodeEnable(kStationSurroundNode, 1), STATUS_SUCCESS);
    m_session->Run(400);
    EXPECT_EQ(m_session->Stop(), STATUS_SUCCESS);
    usb::IsochRecord reached = m_session->Reached();
    m_session->Close();
    ASSERT_GT(switchBlock, 10u);
    ASSERT_GT(out.Count(), switchBlock + 10);

    // Two-channel packets: every one a whole number of 4-byte frames, a millisecond each.
    ASSERT_FALSE(reached.packets.empty());
    for (const usb::IsochPacket& packet : reached.packets) {
        ASSERT_EQ(packet.length % 4, 0u);
        ASSERT_LE(packet.length, (kRate / 1000 + 1) * 4);
    }
    EXPECT_EQ(reached.failedPackets, 0u);

    // The chain alone over the client's blocks, switched on at the block that took the change.
    const WAVEFORMATEXTENSIBLE f = driver_test::PcmFormat(8, kRate, 16);
    CVirtualSurround parameters;
    FixedEnable enable;
    CSurroundChain chain;
    ASSERT_EQ(chain.Init(MakePoolTag("e2eT")), STATUS_SUCCESS);
    chain.Attach(&parameters, &enable);
    ASSERT_EQ(chain.SetStreamFormat(&f), STATUS_SUCCESS);
    // The stream's limiter, as the stream sets it up, then the fold.
    CPeakLimiter limiter;
    ASSERT_TRUE(limiter.AllocateBuffers());
    limiter.SetMode(0);
    limiter.SetGain(1.0f);
    limiter.SetFormat(&f);
    const ULONG savedModes = _mm_getcsr();
    _mm_setcsr((savedModes & ~ULONG(_MM_ROUND_MASK | _MM_FLUSH_ZERO_MASK)) | _MM_ROUND_NEAREST |
               _MM_FLUSH_ZERO_ON);
    std::vector<uint8_t> folded;
    size_t frame = 0;
    size_t chainMatches = 0;
    for (size_t b = 0; b < out.blocks.size(); ++b) {
        const auto& block = out.blocks[b];
        const ULONG frames = ULONG(block[0].size());
        if (b == switchBlock) {
            enable.pending = TRUE;
            chain.RaiseSwitchChange();
        }
        std::vector<uint8_t> pcm(size_t(frames) * 16, 0);
        if (frame * 16 < client.size()) {
            std::copy_n(client.begin() + std::ptrdiff_t(frame * 16),
                        std::min(pcm.size(), client.size() - frame * 16), pcm.begin());
        }
        std::vector<std::vector<float>> planar(8, std::vector<float>(frames));
        std::vector<float*> pointers;
        for (auto& channel : planar) {
            pointers.push_back(channel.data());
        }
        PcmToPlanarFloat(pcm.data(), 16, 8, frames, pointers.data());
        chain.Process(&f, pointers.data(), frames);
        chainMatches += planar == block ? 1 : 0;

        // What the stream makes of the processed block: PCM, its limiter, the fold.
        std::vector<std::vector<float>> limited = block;
        std::vector<float*> limitedPointers;
        for (auto& channel : limited) {
            limitedPointers.push_back(channel.data());
        }
        std::vector<uint8_t> bytes(size_t(frames) * 16);
        PlanarFloatToPcm(limitedPointers.data(), 16, 8, frames, bytes.data());
        PcmToPlanarFloat(bytes.data(), 16, 8, frames, limitedPointers.data());
        limiter.Process(limitedPointers.data(), frames);
        PlanarFloatToPcm(limitedPointers.data(), 16, 8, frames, bytes.data());
        for (ULONG i = 0; i < frames; ++i) {
            folded.insert(folded.end(), bytes.begin() + std::ptrdiff_t(i * 16),
                          bytes.begin() + std::ptrdiff_t(i * 16 + 4));
        }
        frame += frames;
    }
    _mm_setcsr(savedModes);
    limiter.FreeBuffers();
    EXPECT_EQ(chainMatches, out.blocks.size()) << "blocks the chain alone made differently";

    // The device got the folded blocks in order: a quarter of the client's bytes.
    ASSERT_GT(reached.bytes.size(), size_t(kRate / 2) * 4);
    EXPECT_LE(reached.bytes.size(), frame * 4);
    ExpectDeliveredInOrder(reached.bytes, folded, 4);

    // Off: the fold-down carries FL and FR; on, from the switch's block on: FL and FR doubled
    // (the fade in the block that took the change).
    auto peak = [](const std::vector<float>& samples) {
        float m = 0;
        for (float s : samples) {
            m = std::max(m, std::fabs(s));
        }
        return m;
    };
    const auto& before = out.blocks[switchBlock - 2];
    const auto& after = out.blocks[out.blocks.size() - 4];
    EXPECT_NEAR(peak(before[0]) / (6000.0f / 32768), 1.0f, 0.05f);
    EXPECT_NEAR(peak(before[1]) / (4000.0f / 32768), 1.0f, 0.05f);
    EXPECT_NEAR(peak(after[0]) / (6000.0f / 32768), 2.0f, 0.05f);
    EXPECT_NEAR(peak(after[1]) / (4000.0f / 32768), 2.0f, 0.05f);
    EXPECT_NE(out.blocks[switchBlock], out.blocks[switchBlock - 1]);
}

}  // namespace
}  // namespace driver_e2e
