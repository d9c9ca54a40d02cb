// effect_nodes_e2e_test.cpp - the effect nodes in a class 1.0 render stream through WaveRT: the
// driver image with the 7.1 device of sennheiser-gsx120 (its 8-channel alternate setting, and a
// model derived from it with a 6-channel one), a
// surround node and the speaker-virtualizer node put into the render stream's processor list as a
// chip HAL puts them, 10 ms transfers at 44.1 and 48 kHz, the effect switched on and off between
// stretches of the stream while another thread reads and re-sends the parameters. What the node
// gave each block is, sample for sample, what its chain alone makes of the same blocks (recorded
// in front of the node), and the processed blocks are what reached the device.
#include <streamengine.h>
#include <streamengine_samples_convert.h>
#include <streamengine_test_support.h>
#include <surroundcontrols.h>
#include <virtualizercontrol.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "effect_blocks_e2e_support.h"
#include "render_e2e_support.h"
#include "topology_dump.h"

namespace driver_e2e {
namespace {

using driver_test::CFakeProcessorNode;

constexpr uint8_t kSurroundUnit = 12;  // the 7.1 path's feature unit
constexpr ULONG kSpyIn = 200, kNodeId = 201, kSpyOut = 202;

enum class NodeKind { Surround, Virtualizer };

struct NodeCase {
    NodeKind kind;
    uint32_t rate;
    uint16_t channels;  // 8: the dump's 7.1 alternate setting; 6: the derived model's
};

class EffectNodeStreamE2eTest : public RenderE2eTest,
                                public ::testing::WithParamInterface<NodeCase> {
  protected:
    // The render stream engine of the pin's function that carries `channels` channels.
    CStreamEngine* StreamWith(uint16_t channels) {
        CHalUAC10* hal = driver_bench::ClassOneHalOf(Pdo());
        if (hal == nullptr) {
            return nullptr;
        }
        for (ULONG i = 0; i < hal->GetStreamCount(); ++i) {
            PSTREAMENGINE stream = NULL;
            if (!NT_SUCCESS(hal->GetStream(i, &stream)) || stream->GetDirection() != 0) {
                continue;
            }
            for (ULONG j = 0; j < stream->GetFormatCount(); ++j) {
                WAVEFORMATEXTENSIBLE f = {};
                if (NT_SUCCESS(stream->GetFormat(j, &f)) && f.Format.nChannels == channels) {
                    return static_cast<CStreamEngine*>(stream);
                }
            }
        }
        return nullptr;
    }
    PUNKNOWN SurroundUnit() {
        PCUSBUAUNIT unit = NULL;
        CHalUAC10* hal = driver_bench::ClassOneHalOf(Pdo());
        EXPECT_TRUE(hal != nullptr && NT_SUCCESS(hal->FindUnit(kSurroundUnit, &unit)));
        return static_cast<PTOPOLOGYNODE>(unit);
    }
    CFakeProcessorNode* Spy(ULONG id, BlockLog* log) {
        auto* spy = driver_test::NewNode<CFakeProcessorNode>(id);
        spy->m_block = [log](const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) {
            log->Record(f, data, frames);
            return STATUS_SUCCESS;
        };
        return spy;
    }
};

TEST_P(EffectNodeStreamE2eTest, TheDeviceGetsWhatTheChainAloneMakesOfTheStreamsBlocks) {
    const NodeCase& c = GetParam();
    ASSERT_TRUE(
        StartDevice(c.channels == 8 ? "sennheiser-gsx120.txt" : "sennheiser-gsx120-derived.txt"));
    const WavFormat format = Pcm(c.channels, c.rate, 16);
    ASSERT_TRUE(OpenRenderPin(m_device->Functions().size() > 1 ? 1 : 0, format));
    CStreamEngine* stream = StreamWith(c.channels);
    ASSERT_NE(stream, nullptr);

    // spy (what the node gets), the node, spy (what the node gave), in the processor list.
    BlockLog in, out;
    CFakeProcessorNode* spyIn = Spy(kSpyIn, &in);
    CFakeProcessorNode* spyOut = Spy(kSpyOut, &out);
    PTOPOLOGYNODE node = nullptr;
    C16K9SurroundControl* surround = nullptr;
    C7V3PVirtualizerControl* virtualizer = nullptr;
    if (c.kind == NodeKind::Surround) {
        surround = driver_test::NewNode<C16K9SurroundControl>(kNodeId);
        ASSERT_EQ(surround->Init(SurroundUnit(), 0x8C, m_device->Functions()[0].pdo),
                  STATUS_SUCCESS);
        node = surround;
    } else {
        virtualizer = driver_test::NewNode<C7V3PVirtualizerControl>(kNodeId);
        ASSERT_EQ(virtualizer->Init(SurroundUnit(), m_device->Functions()[0].pdo), STATUS_SUCCESS);
        node = virtualizer;
    }
    ASSERT_EQ(stream->AddNode(spyIn), STATUS_SUCCESS);
    ASSERT_EQ(stream->AddNode(node), STATUS_SUCCESS);
    ASSERT_EQ(stream->AddNode(spyOut), STATUS_SUCCESS);
    spyIn->Release();
    spyOut->Release();

    const std::vector<uint8_t> sine = MarkedSine(format, size_t(c.rate) * 2);
    ASSERT_EQ(m_session->Start(driver_bench::EngineBuffer{}, driver_bench::SignalOf(sine)),
              STATUS_SUCCESS);
    // Another client reads the node and sends its parameters again meanwhile.
    std::atomic<bool> stop{false};
    std::thread client([&] {
        while (!stop) {
            LONG params[VIRTUALIZER_PARAM_COUNT];
            if (surround != nullptr) {
                BYTE enable = 0;
                (void)surround->GetEnable(&enable);
                if (NT_SUCCESS(surround->GetParams(0, 2, params))) {
                    (void)surround->SetParams(0, 2, params);
                }
            } else if (NT_SUCCESS(virtualizer->GetParams(0, VIRTUALIZER_PARAM_COUNT, params))) {
                (void)virtualizer->SetParams(1, VIRTUALIZER_PARAM_COUNT - 1, params + 1);
            }
        }
    });
    // Off, on, off: each switch is taken by the next block the stream processes.
    std::vector<std::pair<size_t, int>> switches;
    auto Switch = [&](int on) {
        switches.push_back({in.Count(), on});
        if (surround != nullptr) {
            ASSERT_EQ(surround->SetEnable(BYTE(on)), STATUS_SUCCESS);
        } else {
            const LONG mode = on;
            ASSERT_EQ(virtualizer->SetParams(0, 1, &mode), STATUS_SUCCESS);
        }
    };
    m_session->Run(300);
    Switch(1);
    m_session->Run(300);
    Switch(0);
    m_session->Run(300);
    stop = true;
    client.join();
    EXPECT_EQ(m_session->Stop(), STATUS_SUCCESS);
    usb::IsochRecord reached = m_session->Reached();
    m_session->Close();
    ASSERT_GT(in.Count(), 60u);
    ASSERT_EQ(in.Count(), out.Count());

    // The chain alone, configured as the node is, over the blocks the node was given.
    const WAVEFORMATEXTENSIBLE f = driver_test::PcmFormat(c.channels, c.rate, 16);
    CVirtualSurround parameters;
    FixedEnable enable;
    CSurroundChain surroundChain;
    CVirtualizerChain virtualizerChain;
    CEffectChain* chain = nullptr;
    if (surround != nullptr) {
        ASSERT_EQ(surroundChain.Init(MakePoolTag("e2eT")), STATUS_SUCCESS);
        surroundChain.Attach(&parameters, &enable);
        chain = &surroundChain;
    } else {
        ASSERT_EQ(virtualizerChain.Init(MakePoolTag("e2eT")), STATUS_SUCCESS);
        const float azimuths[8] = {-30, 30, -150, 150, 0, -100, 100, 15};
        for (ULONG j = 0; j < 8; ++j) {
            virtualizerChain.GetPanner()->SetSpeakerPosition(j, 30.0f, azimuths[j]);
        }
        chain = &virtualizerChain;
    }
    ASSERT_EQ(chain->SetStreamFormat(&f), STATUS_SUCCESS);
    size_t nextSwitch = 0;
    bool changed = false;
    for (size_t b = 0; b < in.blocks.size(); ++b) {
        while (nextSwitch < switches.size() && switches[nextSwitch].first == b) {
            const int on = switches[nextSwitch++].second;
            if (surround != nullptr) {
                enable.pending = BOOLEAN(on);
                chain->RaiseSwitchChange();
            } else {
                virtualizerChain.ApplyMode(on);
            }
        }
        auto block = in.blocks[b];
        std::vector<float*> pointers;
        for (auto& channel : block) {
            pointers.push_back(channel.data());
        }
        chain->Process(&f, pointers.data(), ULONG(block[0].size()));
        ASSERT_EQ(block, out.blocks[b]) << "block " << b;
        changed = changed || block != in.blocks[b];
    }
    EXPECT_TRUE(changed);
    // The node's output went on to the device: what reached it is not the sine as played.
    ASSERT_FALSE(reached.bytes.empty());
    EXPECT_NE(
        std::vector<uint8_t>(reached.bytes.begin(),
                             reached.bytes.begin() + std::min(reached.bytes.size(), sine.size())),
        std::vector<uint8_t>(sine.begin(),
                             sine.begin() + std::min(reached.bytes.size(), sine.size())));
    EXPECT_EQ(reached.failedPackets, 0u);
    node->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, EffectNodeStreamE2eTest,
    ::testing::Values(
        NodeCase{NodeKind::Surround, 44100, 8}, NodeCase{NodeKind::Surround, 48000, 8},
        NodeCase{NodeKind::Surround, 48000, 6}, NodeCase{NodeKind::Surround, 44100, 6},
        NodeCase{NodeKind::Virtualizer, 44100, 8}, NodeCase{NodeKind::Virtualizer, 48000, 8},
        NodeCase{NodeKind::Virtualizer, 48000, 6}, NodeCase{NodeKind::Virtualizer, 44100, 6}),
    [](const ::testing::TestParamInfo<NodeCase>& info) {
        return std::string(info.param.kind == NodeKind::Surround ? "Surround" : "Virtualizer") +
               std::to_string(info.param.rate) + "_" + std::to_string(info.param.channels) + "ch";
    });

}  // namespace
}  // namespace driver_e2e
