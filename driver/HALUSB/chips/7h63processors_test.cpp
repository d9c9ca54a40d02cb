// 7h63processors_test.cpp - the jack gate and the channel swap on PCM and float blocks, and the
// scale of the 7H63 scaled feature units.
#include "7h63featureunits.h"
#include "7h63processors.h"

#include <gtest/gtest.h>
#include <ksmedia.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs the gate and the swap directly on blocks given as one float pointer per channel, with no
// device started. The gate scales samples in place, and only for a PCM format; the swap moves no
// samples and exchanges pointers in the block array. One test chains both at raised IRQL while a
// second thread keeps changing the gate's mode, and the last checks the level conversions of the
// scaled feature units. The format built here carries only the channel count, the block size and
// the PCM or float subtype.
WAVEFORMATEXTENSIBLE Format(WORD channels, bool pcm) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nBlockAlign = WORD(channels * 4);
    f.SubFormat = pcm ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return f;
}

TEST(JackGate, ModesActOnPcmBlocksOnly) {
    struct Row {
        ULONG mode;
        bool pcm;
        float expected;
    };
    // In the two float rows the mode is set but the samples must stay at 1.0: the subtype alone
    // decides whether the gate acts.
    for (Row row : {Row{JACK_GATE_PASS, true, 1.0f}, Row{JACK_GATE_ATTENUATE, true, 0.25f},
                    Row{JACK_GATE_SILENCE, true, 0.0f}, Row{JACK_GATE_ATTENUATE, false, 1.0f},
                    Row{JACK_GATE_SILENCE, false, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << (row.pcm ? " pcm" : " float"));
        CJackGate gate(nullptr);
        gate.SetMode(row.mode);
        // The buffers hold floats in the PCM rows too; the pcm flag changes only the subtype that
        // the gate is shown.
        std::vector<std::vector<float>> channels(2, std::vector<float>(16, 1.0f));
        float* blocks[2] = {channels[0].data(), channels[1].data()};
        WAVEFORMATEXTENSIBLE f = Format(2, row.pcm);
        EXPECT_EQ(gate.Process(&f, blocks, 16), STATUS_SUCCESS);
        for (const auto& c : channels) {
            for (float v : c) {
                // An exact comparison is sound here, since 1.0, 0.25 and 0.0 have exact float
                // representations.
                EXPECT_EQ(v, row.expected);
            }
        }
        // Reset also drops the mode, so a gate that was silencing is back to passing afterwards.
        EXPECT_EQ(gate.Reset(), STATUS_SUCCESS);
        EXPECT_EQ(gate.GetMode(), JACK_GATE_PASS);
    }
}

TEST(ChannelSwap, SwapsBackAndSidePairsOfEightChannelsOnly) {
    C7H63ChannelSwap swap(nullptr);
    std::array<float, 8> storage = {};
    float* blocks[8];
    for (int i = 0; i < 8; ++i) {
        blocks[i] = &storage[i];
    }
    WAVEFORMATEXTENSIBLE eight = Format(8, true);
    swap.Process(&eight, blocks, 1);
    // The pointers at 4 and 5 trade places with those at 6 and 7; slot 4 now leads to storage[6].
    // The test compares addresses, so the sample values play no part.
    const float* expected[8] = {&storage[0], &storage[1], &storage[2], &storage[3],
                                &storage[6], &storage[7], &storage[4], &storage[5]};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(blocks[i], expected[i]) << i;
    }
    float* six[8];
    // The copy starts from the order the first call left, and keeps eight entries so that a swap
    // of slots 4 to 7 would show up in the comparison.
    std::copy(std::begin(blocks), std::end(blocks), six);
    WAVEFORMATEXTENSIBLE sixChannels = Format(6, true);
    swap.Process(&sixChannels, six, 1);
    EXPECT_TRUE(std::equal(std::begin(six), std::end(six), std::begin(blocks)));
}

class GateOnTheAudioPathTest : public sim::wdk::KernelTest {};

// The gate and the swap run at DISPATCH_LEVEL without allocating while the poll changes the
// gate's mode on another thread; each block sees one mode whole.
TEST_F(GateOnTheAudioPathTest, ProcessRunsAtDispatchLevelWhileTheModeChanges) {
    CJackGate gate(nullptr);
    C7H63ChannelSwap swap(nullptr);
    constexpr ULONG kFrames = 512;
    std::vector<std::vector<float>> channels(8, std::vector<float>(kFrames));
    std::atomic<bool> done{false};
    std::thread poll([&] {
        for (ULONG i = 0; !done; ++i) {
            gate.SetMode(i % 3);
        }
    });
    WAVEFORMATEXTENSIBLE f = Format(8, true);
    for (int block = 0; block < 200; ++block) {
        float* blocks[8];
        for (int c = 0; c < 8; ++c) {
            // Each block needs fresh samples because the gate scales in place: an attenuated 0.25
            // would otherwise become 0.0625 in the next block, and a silenced channel would stay
            // at zero.
            std::fill(channels[c].begin(), channels[c].end(), 1.0f);
            blocks[c] = channels[c].data();
        }
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const uint64_t before = sim::wdk::pool::AllocationCount();
        EXPECT_EQ(gate.Process(&f, blocks, kFrames), STATUS_SUCCESS);
        EXPECT_EQ(swap.Process(&f, blocks, kFrames), 0);
        EXPECT_EQ(sim::wdk::pool::AllocationCount(), before);
        KeLowerIrql(old);
        // The first sample tells which mode the block got. The other samples of all eight channels
        // must equal it, so a mode change halfway through a block would fail the test.
        const float first = channels[0][0];
        EXPECT_TRUE(first == 1.0f || first == 0.25f || first == 0.0f);
        for (const auto& c : channels) {
            ASSERT_TRUE(std::all_of(c.begin(), c.end(), [&](float v) { return v == first; }));
        }
    }
    done = true;
    poll.join();
}

TEST(ScaledFeatureUnit, LevelsScaleBothWaysInThirtyTwoBits) {
    constexpr LONG dB = 0x10000;
    // Levels are in 1/65536 dB. A cut is scaled by 1.5 on the way from the device (-10 dB gives
    // -15 dB) and a boost by 3 (4 dB gives 12 dB); the opposite direction divides by the same
    // factors.
    EXPECT_EQ(C7H63ScaledLevelFromDevice(-10 * dB), -15 * dB);
    EXPECT_EQ(C7H63ScaledLevelFromDevice(4 * dB), 12 * dB);
    EXPECT_EQ(C7H63ScaledLevelToDevice(-15 * dB), -10 * dB);
    EXPECT_EQ(C7H63ScaledLevelToDevice(12 * dB), 4 * dB);
    // The mute level is a marker and not a quantity, so it passes through without scaling.
    EXPECT_EQ(C7H63ScaledLevelFromDevice(LEVEL_MINUS_INFINITY), LEVEL_MINUS_INFINITY);
    // +127 dB from the device reads as +381 dB without wrapping.
    EXPECT_GT(C7H63ScaledLevelFromDevice(127 * dB), 0);
}

}  // namespace
