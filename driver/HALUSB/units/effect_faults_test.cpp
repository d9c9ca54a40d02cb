// effect_faults_test.cpp - one row per mended fault of the effect nodes and their units, each
// through the audio-function responder: no crash, nothing read outside a buffer (the sanitizers),
// finite output, and no pool block left when the row ends (the kernel test's leak check).
#include <sim/wdk/pool.h>
#include <surroundcontrols.h>
#include <virtualizercontrol.h>

#include <effect_chain_test_support.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "units_test_support.h"
#include "usbua7hfeatureunits.h"
#include "usbuafeatureunit.h"
#include "usbuaunitqv517k9.h"

namespace {

namespace usb = sim::wdk::usb;
using effects_test::Planar;

// Builds a feature unit descriptor with source 1 and a closing zero byte. The length goes in last,
// once the bitmaps are in place: Feature(2, 1, {0x03}) gives the 8 bytes 8, 0x24, 6, 2, 1, 1,
// 0x03, 0. The length is right even when controlSize does not fit the bitmaps, so such a row tests
// the control size alone.
std::vector<uint8_t> Feature(uint8_t id, uint8_t controlSize, std::vector<uint8_t> bitmaps) {
    std::vector<uint8_t> d = {0, 0x24, 6, id, 1, controlSize};
    d.insert(d.end(), bitmaps.begin(), bitmaps.end());
    d.push_back(0);
    d[0] = uint8_t(d.size());
    return d;
}
// Builds 21 bytes of chip memory: 16 filler bytes, the low and high byte of the length at 0x0010,
// the control size at 0x0012 and one two-byte entry at 0x0013. Only ownLength 21 agrees with the
// real size; the rows pass other values to make the image contradict itself.
std::vector<uint8_t> Image(uint16_t ownLength, uint8_t controlSize) {
    std::vector<uint8_t> image(16, 0x5A);
    image.insert(image.end(),
                 {uint8_t(ownLength), uint8_t(ownLength >> 8), controlSize, 0x00, 0x08});
    return image;
}

// The isfinite test is needed beside the bound, since a NaN compares false with any bound and
// would pass. A sample exactly at the bound is accepted.
bool Finite(const Planar& p, float bound) {
    for (const auto& c : p.data) {
        for (float v : c) {
            if (!std::isfinite(v) || std::fabs(v) > bound) {
                return false;
            }
        }
    }
    return true;
}

class FaultRowTest;
struct FaultRow {
    const char* name;
    std::function<void(FaultRowTest&)> run;
};

class FaultRowTest : public units_test::UnitBusTest, public testing::WithParamInterface<FaultRow> {
  public:
    // The nodes were initialized with a unit of this fixture, so their references are dropped
    // before the base class tears down.
    void TearDown() override {
        for (PTOPOLOGYNODE n : nodes) {
            n->Release();
        }
        nodes.clear();
        UnitBusTest::TearDown();
    }
    // A QV517K9 unit (id 2, mute and volume) whose chip memory is scripted by Script.
    CQV517K9FeatureUnit* Qv517k9(std::function<void(usb::AudioFunction&)> script,
                                 std::vector<uint8_t> descriptor = Feature(2, 1, {0x03}),
                                 NTSTATUS expected = STATUS_SUCCESS) {
        // The order matters: the script needs the function that Plug set up, and it must be in
        // place before Create, whose unit reads the chip memory while it initializes.
        Plug(0x0100, {descriptor});
        script(*function);
        return Create<CQV517K9FeatureUnit>(descriptor, expected);
    }
    // Gives a row an effect node outside any BuildControls, hosted by a plain feature unit with id
    // 5. Every call plugs a new descriptor and creates another host, so a row may call it twice.
    template <class T, class... Args>
    T* Node(ULONG id, Args... init) {
        const std::vector<uint8_t> descriptor = {8, 0x24, 6, 5, 1, 1, 0x01, 0};
        Plug(0x0100, {descriptor});
        auto* host = Create<CUSBUAFeatureUnit>(descriptor);
        T* node = NewPoolObject<T>(NonPagedPoolNx, units_test::kTestTag, PUNKNOWN(NULL), id);
        static_cast<PTOPOLOGYNODE>(node)->AddRef();
        // The node is recorded before Init is checked, so TearDown releases it even when Init
        // fails.
        nodes.push_back(static_cast<PTOPOLOGYNODE>(node));
        EXPECT_TRUE(NT_SUCCESS(node->Init(static_cast<PTOPOLOGYNODE>(host), init...)));
        return node;
    }
    // The rows are lambdas outside the class, so they reach m_fdo through this accessor.
    PDEVICE_OBJECT Fdo() const { return m_fdo; }
    // Releases the units and starts over with a fresh HAL.
    void RenewHal() {
        // The units were built on the old HAL, so they are released before it. The new HAL then
        // starts with no nodes, while the device stays the same.
        for (PTOPOLOGYNODE unit : units) {
            unit->Release();
        }
        units.clear();
        static_cast<IAdapterCommon*>(hal)->Release();
        hal = NewPoolObject<units_test::CUnitBusHal>(NonPagedPoolNx, units_test::kTestTag,
                                                     PUNKNOWN(NULL));
        ASSERT_NE(hal, nullptr);
        hal->AddRef();
        ASSERT_EQ(hal->Init(NULL, m_fdo, m_fdo, m_pdo), STATUS_SUCCESS);
        hal->m_device = device;
    }
    std::vector<PTOPOLOGYNODE> nodes;
};

// An ASSERT that fails inside a row leaves only the row's lambda; TearDown still runs and releases
// what the row created.
TEST_P(FaultRowTest, EndsCleanly) {
    GetParam().run(*this);
}

const FaultRow kRows[] = {
    {"VendorImageFirstReadShort",
     [](FaultRowTest& t) {
         // The length at 0x0010 takes two bytes and the answer brings one, so no length is known.
         // The unit must still initialize with success, only without a vendor descriptor.
         auto* unit = t.Qv517k9([](usb::AudioFunction& f) {
             f.SetMemoryImage(0, 2, Image(21, 2));
             f.Script(usb::MatchMemoryRead(0, 2, 0x0010), usb::AnswerShort(1));
         });
         EXPECT_EQ(unit->GetMemFeatureDesc(), nullptr);
         EXPECT_FALSE(unit->CheckFeatureSupported(0x8C));
     }},
    {"VendorImageSecondReadShort",
     [](FaultRowTest& t) {
         // Here the length read succeeds with 21, but the read of the whole image from 0x0000 ends
         // after 12 bytes. A partial copy must not be kept.
         auto* unit = t.Qv517k9([](usb::AudioFunction& f) {
             f.SetMemoryImage(0, 2, Image(21, 2));
             f.Script(usb::MatchMemoryRead(0, 2, 0x0000), usb::AnswerShort(12));
         });
         EXPECT_EQ(unit->GetMemFeatureDesc(), nullptr);
     }},
    {"VendorImageLength0xFFFF",
     [](FaultRowTest& t) {
         // The two reads disagree: the length read is scripted to say 21, while the copied image
         // says 0xFFFF about itself. A search that followed the inner length would run far past
         // the 21 bytes copied.
         auto* unit = t.Qv517k9([](usb::AudioFunction& f) {
             f.SetMemoryImage(0, 2, Image(0xFFFF, 2));
             f.Script(usb::MatchMemoryRead(0, 2, 0x0010), usb::AnswerData({21, 0}));
         });
         EXPECT_TRUE(unit->CheckFeatureSupported(0x8C));  // the one whole entry inside the copy
         EXPECT_FALSE(unit->CheckFeatureSupported(0x8F));
     }},
    {"VendorImageLength18",
     [](FaultRowTest& t) {
         // The copy again has 21 bytes, but its own length of 18 ends right after the length field
         // (16 + 2). The entry at offset 19 lies beyond that and must not count, although its
         // bytes were read.
         auto* unit = t.Qv517k9([](usb::AudioFunction& f) {
             f.SetMemoryImage(0, 2, Image(18, 2));
             f.Script(usb::MatchMemoryRead(0, 2, 0x0010), usb::AnswerData({21, 0}));
         });
         EXPECT_FALSE(unit->CheckFeatureSupported(0x8C));
     }},
    {"VendorImageControlSize0",
     [](FaultRowTest& t) {
         // The length is consistent here, so only the entry width of 0 can decide. With that width
         // no entry holds a bit, and a search stepping by it would not advance.
         auto* unit =
             t.Qv517k9([](usb::AudioFunction& f) { f.SetMemoryImage(0, 2, Image(21, 0)); });
         EXPECT_FALSE(unit->CheckFeatureSupported(0x8C));
     }},
    {"FeatureDescriptorControlSize0",
     [](FaultRowTest& t) {
         // Each of the three units must refuse its descriptor in Init, and the node counts show
         // that no control was left behind in the HAL.
         t.Qv517k9([](usb::AudioFunction&) {}, Feature(2, 0, {0x03}),
                   STATUS_INSUFFICIENT_RESOURCES);
         EXPECT_EQ(t.hal->GetNodeCount(), 0u);
         auto descriptor = Feature(9, 0, {0x03, 0x03});
         t.Plug(0x0100, {descriptor});
         t.Create<C7H61FeatureUnit>(descriptor, STATUS_INSUFFICIENT_RESOURCES);
         auto shortOne = Feature(9, 2, {0x03});  // half a master entry
         t.Plug(0x0100, {shortOne});
         t.Create<C7H92FeatureUnit>(shortOne, STATUS_INSUFFICIENT_RESOURCES);
         EXPECT_EQ(t.hal->GetNodeCount(), 0u);
     }},
    {"ChipUnitShortAnswers",
     [](FaultRowTest& t) {
         auto descriptor = Feature(9, 1, {0x03, 0x02, 0x02});
         t.Plug(0x0100, {descriptor});
         auto* unit = t.Create<C7H92FeatureUnit3>(descriptor);
         // The short answer is scripted after Create, so that only the row's own request meets it.
         // 0x0201 is volume (2) on channel 1, which is what GetLevelCur(2, 0) asks for, since its
         // channel counts from 0. The 77 shows that a failed read leaves the caller's value alone.
         t.function->Script(t.Match(0xA1, 0x81, 0x0201), usb::AnswerShort(1));
         LONG level = 77;
         EXPECT_FALSE(NT_SUCCESS(unit->GetLevelCur(2, 0, &level)));
         EXPECT_EQ(level, 77);
     }},
    {"SurroundFirstWraps",
     [](FaultRowTest& t) {
         // In 32 bits 0xFFFFFFFF + 2 wraps to 1 and 1 + 0xFFFFFFFF wraps to 0. Both sums look in
         // range, so a check of first + count alone would let the access through.
         auto* node = t.Node<C4N82SurroundControl>(7, ULONG(0x8C), t.Fdo());
         LONG values[2] = {1, 1};
         EXPECT_EQ(node->SetParams(0xFFFFFFFF, 2, values), STATUS_INVALID_PARAMETER);
         EXPECT_EQ(node->GetParams(0xFFFFFFFF, 2, values), STATUS_INVALID_PARAMETER);
         EXPECT_EQ(node->GetParams(1, 0xFFFFFFFF, values), STATUS_INVALID_PARAMETER);
     }},
    {"VirtualizerFirstWraps",
     [](FaultRowTest& t) {
         auto* node = t.Node<C7V3PVirtualizerControl>(7, t.Fdo());
         LONG values[2] = {1, 1};
         EXPECT_EQ(node->SetParams(0xFFFFFFFF, 2, values), STATUS_INVALID_PARAMETER);
         EXPECT_EQ(node->GetParams(0xFFFFFFFF, 2, values), STATUS_INVALID_PARAMETER);
         // Index 16 is valid by itself, but 16 + 0xFFFFFFF1 wraps to 1, so the count has to be
         // checked against what remains after the first index.
         EXPECT_EQ(node->SetParams(16, 0xFFFFFFF1, values), STATUS_INVALID_PARAMETER);
     }},
    {"EngineCallsFromTwoClientsAndAStartingStream",
     [](FaultRowTest& t) {
         // Two threads set parameters while one of them also switches the stream between 8 and 6
         // channels, so the engine is reconfigured and written to at the same time.
         auto* node = t.Node<C16K9SurroundControl>(7, ULONG(0x8C), t.Fdo());
         std::thread other([&] {
             for (LONG i = 0; i < 20; ++i) {
                 const LONG values[2] = {i % 3, i % 3};
                 (void)node->SetParams(0, 2, values);
             }
         });
         for (int i = 0; i < 20; ++i) {
             const LONG values[2] = {(i + 1) % 3, 1};
             (void)node->SetParams(0, 2, values);
             const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(i % 2 ? 6 : 8, 48000);
             // EXPECT is used while the other thread runs: a failing ASSERT would return past the
             // join, and destroying a joinable std::thread ends the process.
             EXPECT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
         }
         // Which thread wrote last is not fixed, so after the join the row compares the engine
         // with the node and not with a particular number.
         other.join();
         // The engine holds what the node last accepted.
         LONG params[2];
         ASSERT_EQ(node->GetParams(0, 2, params), STATUS_SUCCESS);
         EXPECT_EQ(node->GetVirtualSurround()->GetType0(), params[0]);
     }},
    {"StreamFormatWhileAnotherStreamProcesses",
     [](FaultRowTest& t) {
         auto* node = t.Node<C7V3PVirtualizerControl>(7, t.Fdo());
         const LONG mode = 1;
         ASSERT_EQ(node->SetParams(0, 1, &mode), STATUS_SUCCESS);
         const WAVEFORMATEXTENSIBLE f48 = chain_test::PcmFormat(8, 48000);
         const WAVEFORMATEXTENSIBLE f44 = chain_test::PcmFormat(8, 44100);
         ASSERT_EQ(node->SetStreamFormat(&f48), STATUS_SUCCESS);
         std::atomic<bool> stop{false};
         // This thread keeps changing the node between 48000 and 44100 while the loop below
         // processes blocks. The ASSERTs all come before it starts, so none can skip the join.
         std::thread other([&] {
             for (int i = 0; !stop; ++i) {
                 (void)node->SetStreamFormat(i % 2 ? &f44 : &f48);
             }
         });
         for (unsigned b = 0; b < 100; ++b) {
             Planar block = chain_test::Signal(8, 480, b);
             KIRQL old;
             // Process runs at DISPATCH_LEVEL here, so it may not wait for the thread that is
             // changing the format. Its blocks are described as 48000 even when the node was just
             // set to 44100.
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             node->Process(&f48, block.ptrs.data(), 480);
             KeLowerIrql(old);
             EXPECT_TRUE(Finite(block, 1.0f));
         }
         stop = true;
         other.join();
     }},
    {"EnableByteBeforeItsFlags",
     [](FaultRowTest& t) {
         auto* node = t.Node<C4N16SurroundControl>(7, ULONG(0x8C), t.Fdo());
         const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
         ASSERT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
         // The enable comes after the stream format, so the block below is the first to see it.
         // That one block of 480 frames, 10 ms at 48000, must both take the new value and leave
         // the switch finished.
         ASSERT_EQ(node->SetEnable(1), STATUS_SUCCESS);
         Planar block = chain_test::Signal(8, 480, 1);
         node->Process(&format, block.ptrs.data(), 480);
         EXPECT_EQ(node->GetProcessingEnable(), 1u);  // the block took the new byte
         EXPECT_EQ(node->GetChain().GetSwitchState(), ULONG(EFFECT_SWITCH_STEADY));
     }},
    {"LeadingSurroundNodeTheUnitCannotTake",
     [](FaultRowTest& t) {
         // Find the allocation of the unit's list entry for the leading node in a first run:
         // the second list entry made (the HAL's comes first).
         auto script = [](usb::AudioFunction& f) { f.SetMemoryImage(0, 2, Image(21, 2)); };
         // Only allocations with a serial above this mark belong to the first run. If the mark is
         // 100 and the second list entry has serial 107, the offset is 7. This works only because
         // both runs allocate in the same order.
         const uint64_t start = sim::wdk::pool::AllocationCount();
         t.Qv517k9(script);
         std::vector<uint64_t> serials;
         for (const auto& block : sim::wdk::pool::LiveBlocks()) {
             if (block.tag == POOL_TAG_LIST_NODE && block.serial > start) {
                 serials.push_back(block.serial);
             }
         }
         // The blocks are sorted because the row needs them in order of creation, whatever order
         // LiveBlocks lists them in.
         std::sort(serials.begin(), serials.end());
         ASSERT_GE(serials.size(), 2u);
         const uint64_t offset = serials[1] - start;
         t.RenewHal();
         auto descriptor = Feature(2, 1, {0x03});
         t.Plug(0x0100, {descriptor});
         script(*t.function);
         // The unit is built by hand and not through Create, because the failure has to be armed
         // between its allocation and its Init.
         auto* unit = NewPoolObject<CQV517K9FeatureUnit>(NonPagedPoolNx, units_test::kTestTag,
                                                         PUNKNOWN(NULL), ULONG(0));
         static_cast<PTOPOLOGYNODE>(unit)->AddRef();
         t.units.push_back(unit);
         // Counting starts after the unit's own allocation, so with an offset of 7 the sixth
         // allocation from here is the one that fails.
         sim::wdk::pool::FailNthAllocation(offset - 1);  // the unit itself was the one before
         // Init still succeeds: losing the leading surround node must not cost the unit its other
         // controls.
         EXPECT_EQ(unit->Init(descriptor.data(), t.Adapter(), t.Adapter()), STATUS_SUCCESS);
         sim::wdk::pool::ClearFailures();
         // The leading surround node is in neither list: the mute got the first index, and the
         // only surround node left is the trailing one, created last.
         ULONG count = 0;
         ASSERT_EQ(unit->GetControlCount(&count), STATUS_SUCCESS);
         // The counts would differ by one if the HAL had kept the node that the unit could not
         // take.
         ASSERT_EQ(t.hal->GetNodeCount(), count);
         PTOPOLOGYNODE first = NULL;
         ASSERT_EQ(t.hal->GetNode(0, &first), STATUS_SUCCESS);
         EXPECT_EQ(first->GetKind(), NODE_KIND_MUTE);
         EXPECT_EQ(first->GetId(), 0u);
         // The unit's list gives the newest control first, so the trailing surround node is at
         // position 0 here, while the HAL's index 0 is the oldest node.
         EXPECT_EQ(t.ControlAt(unit, 0)->GetKind(), NODE_KIND_EFFECT);
         for (ULONG i = 1; i < count; ++i) {
             EXPECT_NE(t.ControlAt(unit, i)->GetKind(), NODE_KIND_EFFECT);
         }
     }},
    {"NoEarFiltersAt96kHz",
     [](FaultRowTest& t) {
         // Both nodes get the same format and input, but only the first has its mode set. At 96000
         // that must make no difference, so the outputs are compared for exact equality.
         auto* on = t.Node<C7V3PVirtualizerControl>(7, t.Fdo());
         auto* off = t.Node<C7V3PVirtualizerControl>(8, t.Fdo());
         const LONG mode = 1;
         ASSERT_EQ(on->SetParams(0, 1, &mode), STATUS_SUCCESS);
         const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 96000);
         ASSERT_EQ(on->SetStreamFormat(&format), STATUS_SUCCESS);
         ASSERT_EQ(off->SetStreamFormat(&format), STATUS_SUCCESS);
         for (unsigned b = 0; b < 3; ++b) {
             // Process works in place, so both blocks are filled anew for every pass.
             Planar a(8, 480), c(8, 480);
             for (size_t ch = 0; ch < 8; ++ch) {
                 std::fill(a.data[ch].begin(), a.data[ch].end(), 0.05f);
                 std::fill(c.data[ch].begin(), c.data[ch].end(), 0.05f);
             }
             on->Process(&format, a.ptrs.data(), 480);
             off->Process(&format, c.ptrs.data(), 480);
             EXPECT_EQ(a.data, c.data);
         }
     }},
    {"EarFiltersKeepTheirBass",
     [](FaultRowTest& t) {
         auto* node = t.Node<C7V3PVirtualizerControl>(7, t.Fdo());
         const LONG mode = 1;
         ASSERT_EQ(node->SetParams(0, 1, &mode), STATUS_SUCCESS);
         const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
         ASSERT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
         double left = 0, right = 0;
         // n runs on across the blocks, which keeps the 100 Hz sine continuous. One period is 480
         // frames, so every block holds exactly one. Only channel 0 carries a signal.
         for (unsigned b = 0, n = 0; b < 60; ++b) {
             Planar block(8, 480);
             for (size_t i = 0; i < 480; ++i, ++n) {
                 block.data[0][i] =
                     0.1f * float(std::sin(2 * 3.14159265358979 * 100.0 * n / 48000));
             }
             node->Process(&format, block.ptrs.data(), 480);
             // The first 20 blocks (0.2 s) are left out so that the start of the filters does not
             // count. The other 40 give the energy of 40 whole periods per ear.
             for (size_t i = 0; b >= 20 && i < 480; ++i) {
                 left += double(block.data[0][i]) * block.data[0][i];
                 right += double(block.data[1][i]) * block.data[1][i];
             }
         }
         // The sums are energies, hence the factor 10; 3 dB is about a factor of 2 between the
         // ears. A silent right channel gives an infinite or undefined ratio and fails as well.
         EXPECT_LE(std::fabs(10.0 * std::log10(left / right)), 3.0);
     }},
    {"AzimuthAndDistanceAtTheEndsOfTheirRange",
     [](FaultRowTest& t) {
         auto* node = t.Node<C7V3PVirtualizerControl>(7, t.Fdo());
         // The extremes are mixed with ordinary values such as -30 and 30. 0x80000000 is the
         // lowest LONG, whose negation does not fit in a LONG, so taking its absolute value would
         // overflow.
         const LONG values[] = {1,
                                0,
                                LONG(0x80000000),
                                -1,
                                0x7FFFFFFF,
                                0,
                                0x7FFFFFFF,
                                -1,
                                LONG(0x80000000),
                                0,
                                -30,
                                30,
                                30,
                                0,
                                0,
                                -1,
                                LONG(0x80000000)};
         // All 17 values go in with one call, before the format is set, and the node must accept
         // the extremes instead of rejecting them.
         ASSERT_EQ(node->SetParams(0, 17, values), STATUS_SUCCESS);
         const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 44100);
         ASSERT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
         for (unsigned b = 0; b < 4; ++b) {
             Planar block = chain_test::Signal(8, 480, b);
             node->Process(&format, block.ptrs.data(), 480);
             EXPECT_TRUE(Finite(block, 1.0f));
         }
         // The gain is read from the panner itself, since the samples of this signal need not
         // reveal one that is too large.
         EXPECT_LE(node->GetChain().GetPanner()->GetLfeGain(), 2.37f);
     }},
};

// The row's name becomes the last part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EffectFaults, FaultRowTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
