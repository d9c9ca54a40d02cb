// 7h63controls_test.cpp - the 7H63 controls on a fake unit: when each processing control acts on
// the blocks (its gate), the soft mute that sends nothing, the soft volume's gains and their
// limit of eight channels, and the register switch.
#include "7h63controls.h"

#include <controls_test_support.h>
#include <ksmedia.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using controls_test::CFakeUnit;
constexpr LONG kDb = 65536;
constexpr ULONG kFrames = 16;

// Fills in only the tag, channel count, block alignment and subformat; the other fields stay zero.
// Four bytes per sample give six channels an nBlockAlign of 24.
WAVEFORMATEXTENSIBLE Format(WORD channels, bool pcm) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nBlockAlign = WORD(channels * 4);
    f.SubFormat = pcm ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return f;
}

// Planar blocks of ones.
struct Blocks {
    // The pointers lead into the inner vectors, so they hold only while data is neither resized
    // nor replaced. Their array is what Process receives as Data for a PCM format.
    explicit Blocks(size_t channels) : data(channels, std::vector<float>(kFrames, 1.0f)) {
        for (auto& d : data) {
            pointers.push_back(d.data());
        }
    }
    // Reads the first sample only; together with Uniform it speaks for the whole channel.
    float Value(size_t channel) const { return data[channel][0]; }
    bool Uniform(size_t channel) const {
        for (float v : data[channel]) {
            if (v != data[channel][0]) {
                return false;
            }
        }
        return true;
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// The register writes the switch makes.
class CRegisters : public IUSBStreamRegisterOwner {
  public:
    NTSTATUS WriteHidRegister(ULONG Index, USHORT Value, USHORT Mask) override {
        // The write is recorded before failure is returned, so a refused write shows up in the
        // list as well.
        writes.push_back({Index, Value, Mask});
        return failure;
    }
    std::vector<std::array<ULONG, 3>> writes;
    NTSTATUS failure = STATUS_SUCCESS;
};

// Holds one fake unit and the controls made on it. The fixture keeps a reference on each control
// in nodes, so the tests use bare pointers and release nothing themselves.
class Controls7H63Test : public driver_test::AdapterDeviceTest {
  public:
    void SetUp() override {
        AdapterDeviceTest::SetUp();
        unit = NewPoolObject<CFakeUnit>(NonPagedPoolNx, controls_test::kTestTag, PUNKNOWN(NULL),
                                        ULONG(13));
        // This reference is the one that TearDown gives back.
        unit->AddRef();
        unit->bools = {0};
        // Two channels at -1 dB and -2 dB. The different values let a test tell which channel's
        // level a gain came from, and the maximum of 0 below is what a louder request is limited
        // to.
        unit->levels = {-kDb, -2 * kDb};
        unit->maximum = 0;
        unit->minimum = -60 * kDb;
        unit->resolution = kDb / 4;
    }
    void TearDown() override {
        // The controls go before the unit they were initialised with, and both go before the base
        // class takes the adapter device down.
        for (PTOPOLOGYNODE node : nodes) {
            node->Release();
        }
        unit->Release();
        AdapterDeviceTest::TearDown();
    }
    template <class T>
    T* Make(ULONG cs) {
        // The ids run 20, 21, 22 and so on with the nodes already made, so two controls of one
        // test do not save their values under the same name.
        T* control = NewPoolObject<T>(NonPagedPoolNx, controls_test::kTestTag, PUNKNOWN(NULL),
                                      ULONG(20 + nodes.size()));
        // The control has more than one base, so the cast names the one whose pointer is stored in
        // nodes and later released.
        static_cast<PTOPOLOGYNODE>(control)->AddRef();
        nodes.push_back(static_cast<PTOPOLOGYNODE>(control));
        // A failed Init is reported but does not stop the test, and the control is returned all
        // the same.
        EXPECT_EQ(control->Init(static_cast<PTOPOLOGYNODE>(unit), cs, m_fdo), STATUS_SUCCESS);
        return control;
    }
    // The value saved as "Unit%02d_%2d_%d" of (node, endpoint type, channel).
    std::vector<uint8_t> Saved(ULONG node, ULONG type, ULONG channel) {
        char ascii[32];
        // For node 30, type 0 and channel 0 the name is "Unit30_ 0_0"; the type is padded with a
        // blank, not with a zero.
        snprintf(ascii, sizeof(ascii), "Unit%02u_%2u_%u", node, type, channel);
        return Stored(std::u16string(ascii, ascii + strlen(ascii)));
    }

    // Node's interface I, borrowed (the node lives as long as the test).
    template <class I>
    static I* Query(PTOPOLOGYNODE node, REFIID id) {
        I* out = NULL;
        // A failed query is reported here and gives NULL, which the caller has to check before
        // using the pointer.
        EXPECT_EQ(node->QueryInterface(id, reinterpret_cast<PVOID*>(&out)), STATUS_SUCCESS);
        if (out != NULL) {
            out->Release();
        }
        return out;
    }

    CFakeUnit* unit = nullptr;
    std::vector<PTOPOLOGYNODE> nodes;
};

TEST_F(Controls7H63Test, EachMuteSilencesTheBlockOnlyWhileItsGateHolds) {
    struct Case {
        const char* name;
        std::function<PTOPOLOGYNODE(Controls7H63Test&)> make;
        bool muted;
        bool silenced;
    };
    // The three makers differ only in how they open or close the gate. They leave the mute itself
    // to the loop, so one maker serves both the muted and the unmuted case.
    auto softMute = [](Controls7H63Test& t) -> PTOPOLOGYNODE {
        return t.Make<C7H63SoftMuteControl>(1);
    };
    auto spdifMute = [](ULONG type) {
        return [type](Controls7H63Test& t) -> PTOPOLOGYNODE {
            auto* m = t.Make<C7H63SoftMuteControl2>(1);
            EXPECT_EQ(m->SetEndpointType(type, NULL), STATUS_SUCCESS);
            return m;
        };
    };
    auto streamMute = [](ULONG selection) {
        return [selection](Controls7H63Test& t) -> PTOPOLOGYNODE {
            auto* m = t.Make<C7H63StreamMuteControl>(1);
            EXPECT_EQ(m->SetStreamId(3), STATUS_SUCCESS);
            // The value given here is what varies between the stream cases: 2 keeps the gate
            // closed and 3 opens it. The stream id above stays the same.
            EXPECT_EQ(m->SetStreamState(selection), STATUS_SUCCESS);
            return m;
        };
    };
    // Each gate is tried open with the mute set and open with the mute clear. The two controls
    // whose gate can close are also tried closed with the mute set, which shows that the mute
    // alone is not enough.
    const Case cases[] = {
        {"soft mute, muted", softMute, true, true},
        {"soft mute, unmuted", softMute, false, false},
        {"soft mute 2 on a speaker path never silences", spdifMute(1), true, false},
        {"soft mute 2 on an S/PDIF path", spdifMute(3), true, true},
        {"soft mute 2 on an S/PDIF path, unmuted", spdifMute(3), false, false},
        {"stream mute, selector on input 2", streamMute(2), true, false},
        {"stream mute, selector on input 3", streamMute(3), true, true},
        {"stream mute, selector on input 3, unmuted", streamMute(3), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PTOPOLOGYNODE node = c.make(*this);
        // Both interfaces are fetched through QueryInterface, so the stream processor's answer and
        // the fall-through to the class mute are tested along the way.
        auto* processor = Query<IStreamProcessor>(node, IID_IStreamProcessor);
        auto* control = Query<IBooleanControl>(node, IID_IBooleanControl);
        ASSERT_NE(processor, nullptr);
        ASSERT_NE(control, nullptr);
        // Only channel 0 is set, yet the loop below expects all six channels to follow it.
        ASSERT_EQ(control->SetValue(0, c.muted ? 1 : 0), STATUS_SUCCESS);
        Blocks blocks(6);
        WAVEFORMATEXTENSIBLE f = Format(6, true);
        EXPECT_EQ(processor->Process(&f, blocks.pointers.data(), kFrames), 0);
        for (size_t ch = 0; ch < 6; ++ch) {
            EXPECT_TRUE(blocks.Uniform(ch));
            EXPECT_EQ(blocks.Value(ch), c.silenced ? 0.0f : 1.0f) << ch;
        }
        // Interleaved data of another format: frames x nBlockAlign bytes, not one more.
        std::vector<uint8_t> interleaved(kFrames * 24 + 4, 0x55);
        // The buffer is 16 x 24 + 4 = 388 bytes filled with 0x55. A silenced block clears the
        // first 384, and the last four must keep their fill to show that nothing was written past
        // the end.
        WAVEFORMATEXTENSIBLE floats = Format(6, false);
        EXPECT_EQ(processor->Process(&floats, interleaved.data(), kFrames), 0);
        for (size_t i = 0; i < interleaved.size(); ++i) {
            const uint8_t expected = (c.silenced && i < kFrames * 24) ? 0 : 0x55;
            ASSERT_EQ(interleaved[i], expected) << i;
        }
    }
}

TEST_F(Controls7H63Test, TheSoftMuteStoresAndSavesButSendsNothing) {
    // The device's mute is set before the control is made, because the control takes its starting
    // value from the unit during Init.
    unit->bools = {1};
    auto* mute = Make<C7H63SoftMuteControl>(1);
    BYTE value = 0;
    ASSERT_EQ(mute->GetValue(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1) << "starts from the device's mute";
    // Requests made during Init are dropped here, so the check below sees only what SetValue and
    // ApplyValues cause.
    unit->calls.clear();
    ASSERT_EQ(mute->SetValue(0, 0), STATUS_SUCCESS);
    // ApplyValues is the other way a cached value could reach the device, so it must not send
    // anything either.
    EXPECT_EQ(mute->ApplyValues(), STATUS_SUCCESS);
    EXPECT_TRUE(unit->CallsOf("SetBoolCur").empty());
    EXPECT_EQ(Saved(mute->GetId(), 0, 0), std::vector<uint8_t>{0});
    // The fake unit has one mute value, so channel 1 does not exist.
    EXPECT_EQ(mute->SetValue(1, 1), STATUS_INVALID_PARAMETER);
    // ReadValues takes the device's value through the unit.
    unit->bools = {1};
    ASSERT_EQ(mute->ReadValues(), STATUS_SUCCESS);
    ASSERT_EQ(mute->GetValue(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1);
    // The other two send their value as the class mute does.
    auto* spdif = Make<C7H63SoftMuteControl2>(1);
    unit->calls.clear();
    ASSERT_EQ(spdif->SetValue(0, 1), STATUS_SUCCESS);
    // One SetValue gives exactly one request, in contrast to the soft mute's none.
    EXPECT_EQ(unit->CallsOf("SetBoolCur").size(), 1u);
}

float Gain(LONG level) {
    // The expected gain is worked out in double precision and without the kit, so it checks the
    // kit's result independently. For -6 dB it is 10 to the power -0.3, about 0.501.
    return float(std::pow(10.0, double(level) / 65536.0 / 20.0));
}

TEST_F(Controls7H63Test, TheSoftVolumeMultipliesEachChannelByItsGainOnAnSpdifPathOnly) {
    auto* volume = Make<C7H63SoftVolumeControl>(2);
    // The gains are already there after Init, before an endpoint type is set; the type decides
    // only whether Process applies them.
    EXPECT_NEAR(volume->GetGain(0), Gain(-kDb), 1e-6);
    EXPECT_NEAR(volume->GetGain(1), Gain(-2 * kDb), 1e-6);
    EXPECT_EQ(volume->GetGain(7), volume->GetGain(1)) << "channels beyond take the last gain";
    WAVEFORMATEXTENSIBLE pcm = Format(2, true);
    {
        SCOPED_TRACE("a speaker path passes");
        Blocks blocks(2);
        // No endpoint type has been set yet, so the gate is closed and the -1 dB gain of channel 0
        // must not reach the block.
        EXPECT_EQ(volume->Process(&pcm, blocks.pointers.data(), kFrames), 0);
        EXPECT_EQ(blocks.Value(0), 1.0f);
    }
    ASSERT_EQ(volume->SetEndpointType(3, NULL), STATUS_SUCCESS);
    ASSERT_EQ(volume->SetLevel(1, -20 * kDb), STATUS_SUCCESS);
    // The level is cut to the unit's maximum of 0 dB. Had the gain come from the requested 6 dB,
    // it would be about 2 and the block's ones would not stay at 1.0.
    ASSERT_EQ(volume->SetLevel(0, 6 * kDb), STATUS_SUCCESS);  // above the maximum: 0 dB
    {
        SCOPED_TRACE("S/PDIF");
        Blocks blocks(2);
        EXPECT_EQ(volume->Process(&pcm, blocks.pointers.data(), kFrames), 0);
        EXPECT_EQ(blocks.Value(0), 1.0f);
        // -20 dB divided by 20 gives the exponent -1, so the ones become 0.1.
        EXPECT_NEAR(blocks.Value(1), 0.1f, 1e-6);
        EXPECT_TRUE(blocks.Uniform(1));
    }
    ASSERT_EQ(volume->SetLevel(1, LEVEL_MINUS_INFINITY), STATUS_SUCCESS);
    // Minus infinity must give a gain of exactly zero, not merely a small one.
    EXPECT_EQ(volume->GetGain(1), 0.0f);
    {
        SCOPED_TRACE("a float stream passes");
        // Here Data holds the samples themselves and not channel pointers. The endpoint gate is
        // open at this point, so the format check alone keeps Process from treating them as
        // pointers.
        std::vector<float> interleaved(kFrames * 2, 1.0f);
        WAVEFORMATEXTENSIBLE floats = Format(2, false);
        EXPECT_EQ(volume->Process(&floats, interleaved.data(), kFrames), 0);
        EXPECT_EQ(interleaved, std::vector<float>(kFrames * 2, 1.0f));
    }
    {
        SCOPED_TRACE("ten channels: only the eight with a gain are touched");
        // The levels are replaced before the new control is made, so that its Init finds ten
        // channels. Channels 8 and 9 have a level but no gain, and must come out as 1.0.
        unit->levels = std::vector<LONG>(10, -6 * kDb);
        auto* wide = Make<C7H63SoftVolumeControl>(2);
        ASSERT_EQ(wide->SetEndpointType(3, NULL), STATUS_SUCCESS);
        Blocks blocks(10);
        WAVEFORMATEXTENSIBLE ten = Format(10, true);
        EXPECT_EQ(wide->Process(&ten, blocks.pointers.data(), kFrames), 0);
        for (size_t ch = 0; ch < 10; ++ch) {
            EXPECT_NEAR(blocks.Value(ch), ch < 8 ? Gain(-6 * kDb) : 1.0f, 1e-6) << ch;
        }
    }
}

TEST_F(Controls7H63Test, TheSwitchWritesRegisterOneAndKeepsOnlyWhatTheChipTook) {
    // Make cannot be used here, because this control's Init takes no control selector. The node is
    // added to nodes by hand so that TearDown releases it.
    auto* sw = NewPoolObject<C7H63SwitchControl>(NonPagedPoolNx, controls_test::kTestTag,
                                                 PUNKNOWN(NULL), ULONG(30));
    static_cast<PTOPOLOGYNODE>(sw)->AddRef();
    nodes.push_back(static_cast<PTOPOLOGYNODE>(sw));
    ASSERT_EQ(sw->Init(static_cast<PTOPOLOGYNODE>(unit), m_fdo), STATUS_SUCCESS);
    EXPECT_EQ(sw->GetKind(), NODE_KIND_DEV_SWITCH_22);
    // Before SetRegisterWriter the switch has nothing to write to, and it must refuse the value
    // instead of caching it.
    EXPECT_EQ(sw->SetValue(0, 1), STATUS_INVALID_PARAMETER) << "no HAL yet";
    CRegisters registers;
    sw->SetRegisterWriter(&registers);
    EXPECT_EQ(sw->SetValue(1, 1), STATUS_INVALID_PARAMETER);
    BYTE value = 9;
    EXPECT_EQ(sw->GetValue(1, &value), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(sw->SetValue(0, 1), STATUS_SUCCESS);
    ASSERT_EQ(sw->SetValue(0, 0), STATUS_SUCCESS);
    // Just two writes are expected: on as 0x10 and off as 0x30, both under mask 0x30. The refused
    // call for channel 1 left no trace.
    EXPECT_EQ(registers.writes,
              (std::vector<std::array<ULONG, 3>>{{1, 0x10, 0x30}, {1, 0x30, 0x30}}));
    EXPECT_EQ(Saved(30, 0, 0), std::vector<uint8_t>{0});
    EXPECT_TRUE(unit->CallsOf("SetBoolCur").empty()) << "no feature-unit request";
    // From here on the chip refuses each write. The last accepted value was 0, so a 1 in the cache
    // or in the saved value would mean that the switch kept it too early.
    registers.failure = STATUS_DEVICE_NOT_CONNECTED;
    EXPECT_EQ(sw->SetValue(0, 1), STATUS_DEVICE_NOT_CONNECTED);
    ASSERT_EQ(sw->GetValue(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0) << "a write the chip refused is not kept";
    EXPECT_EQ(Saved(30, 0, 0), std::vector<uint8_t>{0});
}

}  // namespace
