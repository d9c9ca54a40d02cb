// 7h63audiopath_test.cpp - the 7H63 render path's processing objects together, as a stream engine
// runs them: the jack gate, the channel swap and the soft controls process 8-channel blocks at
// DISPATCH_LEVEL without allocating while the gate's mode, the levels, the mutes and the selector
// change on another thread (a suite of the ThreadSanitizer build).
#include <controls_test_support.h>
#include <ksmedia.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "7h63controls.h"
#include "streamengine.h"
#include "7h63processors.h"

namespace {

using controls_test::CFakeUnit;
// Levels are counted in 1/65536 dB, so -6 * kDb is -393216 and the step of kDb / 4 set in MakeUnit
// is 16384, a quarter of a decibel.
constexpr LONG kDb = 65536;
constexpr ULONG kChannels = 8;
constexpr ULONG kFrames = STREAM_BLOCK_FRAMES;

class AudioPath7H63Test : public sim::wdk::KernelTest {
  protected:
    // The nodes were initialised with m_unit as their source, so they are released first, then the
    // unit, and only then does the base class tear down.
    void TearDown() override {
        for (PTOPOLOGYNODE node : m_nodes) {
            node->Release();
        }
        if (m_unit != nullptr) {
            m_unit->Release();
        }
        KernelTest::TearDown();
    }
    // Creates a node whose id is its place in m_nodes plus one and binds it to m_unit, so MakeUnit
    // has to run first. The AddRef is the reference TearDown gives back; the node is stored before
    // Init so that it is released even when Init fails.
    template <class T>
    T* Make(ULONG cs) {
        T* node = NewPoolObject<T>(NonPagedPoolNx, controls_test::kTestTag, PUNKNOWN(NULL),
                                   ULONG(m_nodes.size() + 1));
        static_cast<PTOPOLOGYNODE>(node)->AddRef();
        m_nodes.push_back(static_cast<PTOPOLOGYNODE>(node));
        EXPECT_EQ(node->Init(static_cast<PTOPOLOGYNODE>(m_unit), cs, nullptr), STATUS_SUCCESS);
        return node;
    }
    void MakeUnit() {
        m_unit = NewPoolObject<CFakeUnit>(NonPagedPoolNx, controls_test::kTestTag, PUNKNOWN(NULL),
                                          ULONG(13));
        m_unit->AddRef();
        m_unit->bools = {0};
        m_unit->levels = std::vector<LONG>(kChannels, -6 * kDb);
        m_unit->maximum = 0;
        m_unit->minimum = -60 * kDb;
        m_unit->resolution = kDb / 4;
    }

    CFakeUnit* m_unit = nullptr;
    std::vector<PTOPOLOGYNODE> m_nodes;
};

// Runs 300 blocks of constant 1.0 through the chain while a second thread keeps changing its
// settings. Constant input makes the check simple: whatever the timing, a channel must leave as
// one uniform value out of the small set worked out beforehand.
TEST_F(AudioPath7H63Test, ProcessRunsAtDispatchLevelWhileModesLevelsAndMutesChange) {
    MakeUnit();
    CJackGate gate(nullptr);
    C7H63ChannelSwap swap(nullptr);
    auto* volume = Make<C7H63SoftVolumeControl>(2);
    auto* spdifMute = Make<C7H63SoftMuteControl2>(1);
    auto* streamMute = Make<C7H63StreamMuteControl>(1);
    auto* softMute = Make<C7H63SoftMuteControl>(1);
    ASSERT_EQ(volume->SetEndpointType(ENDPOINT_KIND_SPDIF, NULL), STATUS_SUCCESS);
    ASSERT_EQ(spdifMute->SetEndpointType(ENDPOINT_KIND_SPDIF, NULL), STATUS_SUCCESS);
    ASSERT_EQ(streamMute->SetStreamId(C7H63_STREAM_MUTE_SELECTION), STATUS_SUCCESS);
    // Read before the control thread starts, while the level is still the unit's -6 dB. It must
    // lie below 1.0, or the attenuated and full-level cases could not be told apart.
    const float attenuated = volume->GetGain(0);
    ASSERT_LT(attenuated, 1.0f);
    // Every value a block may come out with: gate factor x gain, or silence.
    std::set<float> allowed = {0.0f};
    // The products are formed in the order of the chain, gate factor first and gain second,
    // because the outputs are looked up as exact floats without a tolerance.
    for (float factor : {1.0f, JACK_GATE_ATTENUATION}) {
        for (float gain : {1.0f, attenuated}) {
            float v = 1.0f * factor;
            v *= gain;
            allowed.insert(v);
        }
    }
    IStreamProcessor* chain[] = {
        &gate, static_cast<IStreamProcessor*>(&swap), volume, spdifMute, streamMute, softMute};

    std::atomic<bool> done{false};
    // The periods 3, 16, 5, 7 and 11 share no factor, so the combination of settings repeats only
    // after 18480 passes. Each channel's level flips every 8 passes: -6 dB for i = 0 to 7, 0 dB
    // for 8 to 15.
    std::thread control([&] {
        for (ULONG i = 0; !done; ++i) {
            gate.SetMode(i % 3);
            (void)volume->SetLevel(i % kChannels, (i / kChannels) % 2 != 0 ? 0 : -6 * kDb);
            (void)spdifMute->SetValue(0, BYTE(i % 5 == 0));
            (void)streamMute->SetStreamState(i % 7 == 0 ? C7H63_STREAM_MUTE_SELECTION : 1);
            (void)softMute->SetValue(0, BYTE(i % 11 == 0));
        }
    });
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = kChannels;
    format.Format.nBlockAlign = kChannels * 4;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    std::vector<std::vector<float>> channels(kChannels, std::vector<float>(kFrames));
    for (int block = 0; block < 300; ++block) {
        float* blocks[kChannels];
        // Both the samples and the pointers are reset for each block: the chain works in place, so
        // gains would otherwise build up, and the swap reorders the pointer array.
        for (ULONG c = 0; c < kChannels; ++c) {
            std::fill(channels[c].begin(), channels[c].end(), 1.0f);
            blocks[c] = channels[c].data();
        }
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        // Counted only while the IRQL is raised. The checks in this stretch are EXPECT, which
        // carries on after a failure, so the IRQL is lowered again in either case.
        const uint64_t before = sim::wdk::pool::AllocationCount();
        for (IStreamProcessor* processor : chain) {
            EXPECT_EQ(processor->Process(&format, blocks, kFrames), 0);
        }
        EXPECT_EQ(sim::wdk::pool::AllocationCount(), before);
        KeLowerIrql(old);
        // The swap exchanges buffer pointers rather than copying samples: slot 4 now points to the
        // buffer of channel 6 and slot 7 to that of channel 5.
        EXPECT_EQ(blocks[4], channels[6].data());
        EXPECT_EQ(blocks[7], channels[5].data());
        for (ULONG c = 0; c < kChannels; ++c) {
            const float first = channels[c][0];
            ASSERT_EQ(allowed.count(first), 1u) << "block " << block << " channel " << c;
            // A setting changed by the other thread may take effect between blocks but not inside
            // one, so every sample must equal the first.
            ASSERT_TRUE(std::all_of(channels[c].begin(), channels[c].end(),
                                    [&](float v) { return v == first; }))
                << "block " << block << " channel " << c;
        }
    }
    // The thread uses the gate and the nodes, so it has to end before the locals go out of scope
    // and TearDown releases the nodes.
    done = true;
    control.join();
}

}  // namespace
