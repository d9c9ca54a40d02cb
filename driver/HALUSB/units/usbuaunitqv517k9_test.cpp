// usbuaunitqv517k9_test.cpp - the QV517K9 feature unit through the audio-function responder: the
// vendor feature descriptor read out of the chip's memory (good, short, long, stalled and
// malformed images), the support test, the surround nodes around the standard nodes, the log
// lines, and allocation failures at every step of the set-up.
#include "usbuaunitqv517k9.h"

#include <sim/wdk/debug.h>
#include <surroundcontrols.h>

#include <cmath>
#include <functional>

#include "units_test_support.h"

namespace {

using units_test::UnitBusTest;
namespace usb = sim::wdk::usb;

// The id goes into the fourth byte of the descriptors built below and selects the unit in the
// memory scripts. It is also the high byte of wIndex, so a memory read on interface 0 carries
// 0x0200.
constexpr uint8_t kUnit = 2;

// A class 1.0 feature unit with id 2 fed by 1; bitmaps of ControlSize bytes each.
std::vector<uint8_t> Feature(uint8_t controlSize, std::vector<uint8_t> bitmaps) {
    // The length byte starts as 0 and is patched once the rest is in place: one-byte entries for a
    // master and two channels give 6 + 3 + 1, so d[0] becomes 10. An empty bitmap list gives 7
    // bytes, which leaves no room for a two-byte master entry; one case relies on that.
    std::vector<uint8_t> d = {0, 0x24, 6, kUnit, 1, controlSize};
    d.insert(d.end(), bitmaps.begin(), bitmaps.end());
    d.push_back(0);  // iFeature
    d[0] = uint8_t(d.size());
    return d;
}

// Mute and volume on the master, volume on two channels.
std::vector<uint8_t> StereoFeature() {
    // Bit n of a bitmap stands for selector n + 1, so 0x03 is mute (1) and volume (2), and 0x02 is
    // volume alone.
    return Feature(1, {0x03, 0x02, 0x02});
}

// A vendor image: 16 bytes of anything, wDescriptorLength, bControlSize, entries.
std::vector<uint8_t> Image(uint16_t ownLength, uint8_t controlSize, std::vector<uint8_t> entries) {
    // The filler puts the length word at offset 16, the address Init reads first. ownLength is
    // written low byte first and is not tied to the real size, so a case can make the image claim
    // more or less than it holds.
    std::vector<uint8_t> image(16, 0xA5);
    image.push_back(uint8_t(ownLength));
    image.push_back(uint8_t(ownLength >> 8));
    image.push_back(controlSize);
    image.insert(image.end(), entries.begin(), entries.end());
    return image;
}

// The surround enable (selector 0x8C, bit 11) in one 2-byte entry.
std::vector<uint8_t> SurroundImage() {
    // 16 filler bytes, 2 of length, 1 of entry size and 2 of entry make 21, so this image tells
    // its true length. The entry bytes 00 08 read low byte first as 0x0800, which is bit 11;
    // selector 0x8C without bit 7 is 12, and selector 12 sits at bit 11.
    return Image(21, 2, {0x00, 0x08});
}

class QV517K9Test : public UnitBusTest {
  public:
    void SetUp() override {
        UnitBusTest::SetUp();
        // The log tests search the whole debug output, so lines written while the fixture is set
        // up must not be in it.
        sim::wdk::ClearDebugOutput();
    }
    // Releases the units and starts over with a fresh HAL (the old one releases its nodes).
    void Renew() {
        for (PTOPOLOGYNODE unit : units) {
            unit->Release();
        }
        // The pointers were just released, so the list must not keep them for a second release.
        units.clear();
        static_cast<IAdapterCommon*>(hal)->Release();
        hal = NewPoolObject<units_test::CUnitBusHal>(NonPagedPoolNx, units_test::kTestTag,
                                                     PUNKNOWN(NULL));
        ASSERT_NE(hal, nullptr);
        hal->AddRef();
        ASSERT_EQ(hal->Init(NULL, m_fdo, m_fdo, m_pdo), STATUS_SUCCESS);
        // Init is not given the simulated device, so the new HAL gets the fixture's current one by
        // assignment.
        hal->m_device = device;
        sim::wdk::ClearDebugOutput();
    }
    std::vector<ULONG> Kinds(CUSBUAUnit* unit) {
        std::vector<ULONG> kinds;
        ULONG count = 0;
        EXPECT_EQ(unit->GetControlCount(&count), STATUS_SUCCESS);
        // From the tail (created first) to the head.
        for (ULONG i = count; i-- > 0;) {
            kinds.push_back(ControlAt(unit, i)->GetKind());
        }
        return kinds;
    }
    // Every node in the HAL's list is one of the unit's, and the ids run 0, 1, 2, ...
    void ExpectNodesInBothLists(CUSBUAUnit* unit) {
        // The HAL appends in creation order while the unit's list has the newest node at its head,
        // so the two run in opposite directions: with four nodes, HAL index 0 must be unit index
        // 3. Comparing pointers and not only counts also catches a node that was added to one list
        // and replaced by another in the second.
        ULONG count = 0;
        if (!NT_SUCCESS(unit->GetControlCount(&count))) {
            count = 0;  // the unit never got its control list
        }
        ASSERT_EQ(hal->GetNodeCount(), count);
        for (ULONG i = 0; i < count; ++i) {
            PTOPOLOGYNODE node = NULL;
            ASSERT_EQ(hal->GetNode(i, &node), STATUS_SUCCESS);
            EXPECT_EQ(node->GetId(), i);
            EXPECT_EQ(node, ControlAt(unit, count - 1 - i));
        }
    }
};

// Both surround nodes report this one kind, so a list of kinds tells the leading one from the
// trailing one by position only.
constexpr ULONG kSurround = NODE_KIND_EFFECT;
constexpr ULONG kMute = NODE_KIND_MUTE;
constexpr ULONG kVolume = NODE_KIND_VOLUME;

// Keeping the image and finding the surround selector in it are separate results: a kept image may
// still announce nothing, but selector 0x8C is never expected without a kept image.
struct ImageCase {
    const char* name;
    std::function<void(usb::AudioFunction&)> script;
    bool kept;
    bool surroundSupported;
};

// An image passes two gates. Init decides by the length word and by complete reads whether to keep
// the copy at all; CheckFeatureSupported then counts only entries that lie whole inside both the
// copy and the length the image itself states.
TEST_F(QV517K9Test, KeepsTheVendorImageOnlyWhenBothReadsDeliveredAWholeDescriptor) {
    auto image = [](std::vector<uint8_t> bytes) {
        return [bytes](usb::AudioFunction& f) { f.SetMemoryImage(0, kUnit, bytes); };
    };
    // Scripts the two reads separately, so the length word that sizes the copy can disagree with
    // the one inside the image. The vectors are captured by value because the script runs long
    // after the table was built.
    auto lengthWord = [](std::vector<uint8_t> bytes, usb::ScriptedAnswer second) {
        return [bytes, second](usb::AudioFunction& f) {
            f.SetMemoryImage(0, kUnit, SurroundImage());
            f.Script(usb::MatchMemoryRead(0, kUnit, 0x0010), usb::AnswerData(bytes));
            f.Script(usb::MatchMemoryRead(0, kUnit, 0x0000), second);
        };
    };
    // The smallest length kept is 19 (16 + 2 + 1), so 18 is refused and 19 is kept without an
    // entry. With a 21-byte copy the entry lies at offsets 19 and 20: an own length of 0xFFFF is
    // bounded by the copy and still finds it, 18 or 0 cuts it off. An entry size of 1 has no bit
    // 11, and a size of 3 would need offset 21, one past the end. The entry 00 04 is bit 10, a
    // different selector.
    const ImageCase cases[] = {
        {"no memory space", [](usb::AudioFunction&) {}, false, false},
        {"surround announced", image(SurroundImage()), true, true},
        {"surround not announced", image(Image(21, 2, {0x00, 0x04})), true, false},
        {"length word 22", lengthWord({22, 0}, usb::AnswerData(std::vector<uint8_t>(22, 0))), false,
         false},
        {"length word 0xFFFF", lengthWord({0xFF, 0xFF}, usb::AnswerData({})), false, false},
        {"length word 0", lengthWord({0, 0}, usb::AnswerData({})), false, false},
        {"length word 18", lengthWord({18, 0}, usb::AnswerData(std::vector<uint8_t>(18, 1))), false,
         false},
        {"length word 19: no whole entry", image(Image(19, 2, {})), true, false},
        {"first read short",
         [](usb::AudioFunction& f) {
             f.SetMemoryImage(0, kUnit, SurroundImage());
             // One byte is only half the length word, so no size can be taken from it.
             f.Script(usb::MatchMemoryRead(0, kUnit, 0x0010), usb::AnswerShort(1));
         },
         false, false},
        {"first read stalled",
         [](usb::AudioFunction& f) {
             f.SetMemoryImage(0, kUnit, SurroundImage());
             f.Script(usb::MatchMemoryRead(0, kUnit, 0x0010), usb::AnswerStall());
         },
         false, false},
        {"second read short", lengthWord({21, 0}, usb::AnswerShort(20)), false, false},
        {"second read stalled", lengthWord({21, 0}, usb::AnswerStall()), false, false},
        // The length word said 21; the image read next carries another length of its own.
        {"image's own length 0xFFFF",
         lengthWord({21, 0}, usb::AnswerData(Image(0xFFFF, 2, {0x00, 0x08}))), true, true},
        {"image's own length 18", lengthWord({21, 0}, usb::AnswerData(Image(18, 2, {0x00, 0x08}))),
         true, false},
        {"image's own length 0", lengthWord({21, 0}, usb::AnswerData(Image(0, 2, {0x00, 0x08}))),
         true, false},
        {"bControlSize 0", image(Image(21, 0, {0x00, 0x08})), true, false},
        {"bControlSize 1", image(Image(21, 1, {0x00, 0x08})), true, false},
        {"bControlSize 3", image(Image(21, 3, {0x00, 0x08})), true, false},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        auto descriptor = StereoFeature();
        Plug(0x0100, {descriptor});
        // The script has to run between Plug and Create: it configures the device just plugged in,
        // and the set-up of the unit is what sends the reads.
        c.script(*function);
        auto* unit = Create<CQV517K9FeatureUnit>(descriptor);
        EXPECT_EQ(unit->GetMemFeatureDesc() != nullptr, c.kept);
        EXPECT_EQ(unit->CheckFeatureSupported(0x8C), c.surroundSupported);
        // The leading surround node does not depend on the image, so it is expected even when
        // nothing was kept. The volume bits on the master and two channels still give a single
        // volume node.
        std::vector<ULONG> expected = {kSurround, kMute, kVolume};
        if (c.surroundSupported) {
            expected.push_back(kSurround);
        }
        EXPECT_EQ(Kinds(unit), expected);
        ExpectNodesInBothLists(unit);
        // Both reads, at most: never a third request for the image.
        size_t reads = 0;
        for (const auto& r : Log()) {
            reads += r.bRequest == 0x85 ? 1 : 0;
        }
        EXPECT_LE(reads, 2u);
    }
}

TEST_F(QV517K9Test, ReadsTheLengthWordThenTheImageAndLogsEachStep) {
    auto descriptor = StereoFeature();
    Plug(0x0100, {descriptor});
    function->SetMemoryImage(0, kUnit, SurroundImage());
    auto* unit = Create<CQV517K9FeatureUnit>(descriptor);
    // The length word is fetched by itself, 2 bytes from address 0x0010. Its value, 21, then
    // becomes wLength of the read from address 0, which fetches the word a second time as part of
    // the image.
    auto reads = Requests(0x85, 0x0010);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].bmRequestType, 0xA1);
    EXPECT_EQ(reads[0].wIndex, kUnit << 8 | 0);
    EXPECT_EQ(reads[0].wLength, 2);
    auto image = Requests(0x85, 0x0000);
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(image[0].wLength, 21);
    EXPECT_EQ(unit->GetMemFeatureLength(), 21u);

    // The two surround nodes: the leading C16K9 node has the first index, the C4N82 node the last.
    ExpectNodesInBothLists(unit);
    PTOPOLOGYNODE first = NULL;
    ASSERT_EQ(hal->GetNode(0, &first), STATUS_SUCCESS);
    GUID info = {};
    auto* effect = Query<IEffectControl>(first, IID_IEffectControl);
    ASSERT_EQ(effect->GetInfo(&info), STATUS_SUCCESS);
    EXPECT_TRUE(IsEqualGUID(info, SURROUND_CONTROL_INFO));

    const std::string log = sim::wdk::DebugOutput();
    const std::string file = ", HALUSB/USBUAUnitQV517K9, ";
    // The same number appears in several notations: the length 21 is logged in hex as 15 and as
    // 0x15, and selector 0x8C in decimal as 140.
    for (const std::string line : {
             "@@ CQV517K9FeatureUnit::Init" + file,
             "@@ pFeature->bUnitID 2, CQV517K9FeatureUnit::Init" + file,
             "@@ ntStatus 1, CQV517K9FeatureUnit::Init" + file,
             "@@ wDescriptorLength= 15, CQV517K9FeatureUnit::Init" + file,
             "@@ wDescriptorLength 0x15, CQV517K9FeatureUnit::Init" + file,
             "@@ UnitId 2, SrcId 1, CQV517K9FeatureUnit::InitFeatureUnit" + file,
             "ulCS 140, CheckFeatureSupported" + file,
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // Lines with "break" give the reason a vendor selector was turned down, so a good image that
    // announces the surround must not produce one.
    EXPECT_EQ(log.find("break"), std::string::npos);
}

TEST_F(QV517K9Test, LogsWhyAVendorSelectorIsUnsupported) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        const char* line;
    } cases[] = {
        {"no image", {}, "@@ m_pMemFeatureDesc NULL break CheckFeatureSupported"},
        {"zero length", Image(0, 2, {0x00, 0x08}), "@@ wDescriptorLength = 0 break CheckFeature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        auto descriptor = StereoFeature();
        Plug(0x0100, {descriptor});
        if (!c.image.empty()) {
            function->SetMemoryImage(0, kUnit, c.image);
            // The image states length 0, which would stop Init at the first read and log the other
            // reason. Answering that read with 21 gets the image kept, so that the zero is met by
            // the support test itself.
            function->Script(usb::MatchMemoryRead(0, kUnit, 0x0010), usb::AnswerData({21, 0}));
        }
        auto* unit = Create<CQV517K9FeatureUnit>(descriptor);
        // The set-up already asked for selector 0x8C and logged its answer; clearing here ties the
        // line to the call below.
        sim::wdk::ClearDebugOutput();
        EXPECT_FALSE(unit->CheckFeatureSupported(0x8C));
        EXPECT_NE(sim::wdk::DebugOutput().find(c.line), std::string::npos);
    }
}

// No image is plugged in here, so no trailing surround node is expected. The unit needs the mute
// bit: without it the set-up fails and leaves no node behind, not even the leading surround. A
// control found on a channel alone is enough for a node, as the entry 04 00 (bit 2, selector 3)
// shows for bass.
TEST_F(QV517K9Test, StandardSelectorsComeFromTheUnitsOwnBitmaps) {
    struct Case {
        const char* name;
        std::vector<uint8_t> descriptor;
        NTSTATUS status;
        std::vector<ULONG> kinds;
    } cases[] = {
        {"one-byte master with mute and volume",
         Feature(1, {0x03}),
         STATUS_SUCCESS,
         {kSurround, kMute, kVolume}},
        {"two-byte entries, tone on a channel",
         Feature(2, {0x01, 0x00, 0x04, 0x00}),
         STATUS_SUCCESS,
         {kSurround, kMute, NODE_KIND_BASS}},
        {"no mute bit", Feature(1, {0x02, 0x02}), STATUS_INSUFFICIENT_RESOURCES, {}},
        {"bControlSize 0", Feature(0, {0x03, 0x03}), STATUS_INSUFFICIENT_RESOURCES, {}},
        {"too short for the master entry", Feature(2, {}), STATUS_INSUFFICIENT_RESOURCES, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        Plug(0x0100, {c.descriptor});
        auto* unit = Create<CQV517K9FeatureUnit>(c.descriptor, c.status);
        EXPECT_EQ(Kinds(unit), c.kinds);
        ExpectNodesInBothLists(unit);
    }
    // A unit whose set-up failed keeps its descriptor and goes on answering from it: 0x02 has
    // volume (2) but not mute (1).
    auto descriptor = Feature(1, {0x02});
    Plug(0x0100, {descriptor});
    auto* unit = Create<CQV517K9FeatureUnit>(descriptor, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(unit->CheckFeatureSupported(2));
    EXPECT_FALSE(unit->CheckFeatureSupported(1));
}

TEST_F(QV517K9Test, RefusesWhatIsNotAFeatureUnit) {
    auto descriptor = StereoFeature();
    Plug(0x0100, {descriptor});
    auto selector = descriptor;
    // Byte 2 is the descriptor subtype; 6 is a feature unit and 5 a selector unit, while the rest
    // of the bytes stay valid.
    selector[2] = 5;
    Create<CQV517K9FeatureUnit>(selector, STATUS_INVALID_PARAMETER);
    // Built by hand so that Init can be called with a null descriptor and a null device, each
    // refused before a node reaches the HAL.
    auto* unit = NewPoolObject<CQV517K9FeatureUnit>(NonPagedPoolNx, units_test::kTestTag,
                                                    PUNKNOWN(NULL), ULONG(0));
    ASSERT_NE(unit, nullptr);
    static_cast<PTOPOLOGYNODE>(unit)->AddRef();
    units.push_back(unit);
    EXPECT_EQ(unit->Init(NULL, Adapter(), Adapter()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->Init(descriptor.data(), NULL, Adapter()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hal->GetNodeCount(), 0u);
}

// Every allocation of the set-up fails once in turn: whatever the unit keeps is in both lists,
// its surround nodes pass blocks through or run, and nothing leaks.
TEST_F(QV517K9Test, AnAllocationFailureAtAnyStepLeavesNoHalfAddedNodeAndNoLeak) {
    auto descriptor = StereoFeature();
    const size_t baseline = sim::wdk::pool::LiveCount();
    bool completed = false;
    // Round n lets the nth allocation fail. The loop ends with the first round in which the
    // failure was never reached; the bound of 4000 only stops a set-up that never gets there.
    for (uint64_t n = 1; n < 4000 && !completed; ++n) {
        SCOPED_TRACE(n);
        Plug(0x0100, {descriptor});
        function->SetMemoryImage(0, kUnit, SurroundImage());
        // The count and the failure are armed after the device is ready, so allocation 1 is the
        // unit object itself, and that round ends with a null unit.
        const uint64_t start = sim::wdk::pool::AllocationCount();
        sim::wdk::pool::FailNthAllocation(n);
        auto* unit = NewPoolObject<CQV517K9FeatureUnit>(NonPagedPoolNx, units_test::kTestTag,
                                                        PUNKNOWN(NULL), ULONG(0));
        if (unit != nullptr) {
            static_cast<PTOPOLOGYNODE>(unit)->AddRef();
            (void)unit->Init(descriptor.data(), Adapter(), Adapter());
            ExpectNodesInBothLists(unit);
            // A node that lost its engine or buffers still passes a block through unchanged.
            ULONG count = 0;
            (void)unit->GetControlCount(&count);
            for (ULONG i = 0; i < count; ++i) {
                PSTREAMPROCESSOR processor = NULL;
                // Nodes that do no stream processing lack this interface and are skipped.
                if (!NT_SUCCESS(ControlAt(unit, i)->QueryInterface(
                        IID_IStreamProcessor, reinterpret_cast<PVOID*>(&processor)))) {
                    continue;
                }
                float samples[2][16];
                for (int c = 0; c < 2; ++c) {
                    for (int f = 0; f < 16; ++f) {
                        samples[c][f] = 0.25f * float(c + 1);
                    }
                }
                float* channels[2] = {samples[0], samples[1]};
                WAVEFORMATEXTENSIBLE format = {};
                format.Format.wFormatTag = WAVE_FORMAT_PCM;
                format.Format.nChannels = 2;
                format.Format.nSamplesPerSec = 48000;
                format.Format.wBitsPerSample = 16;
                // Two channels of 16 bits make 4 bytes a frame. The format describes the stream,
                // while the blocks themselves are handed over as one float array per channel.
                format.Format.nBlockAlign = 4;
                (void)processor->SetStreamFormat(&format);
                // The result of SetStreamFormat is ignored because it may fail for lack of memory;
                // Process must succeed all the same.
                EXPECT_EQ(processor->Process(&format, channels, 16), STATUS_SUCCESS);
                for (int f = 0; f < 16; ++f) {
                    EXPECT_TRUE(std::isfinite(samples[0][f]) && std::isfinite(samples[1][f]));
                }
                processor->Release();
            }
            // If the unit and the calls above made 50 allocations in all, round 51 sees 50 < 51
            // and is the last.
            completed = sim::wdk::pool::AllocationCount() - start < n;  // no failure came
            static_cast<PTOPOLOGYNODE>(unit)->Release();
        }
        // Renew allocates a new HAL, which a failure still armed would hit. The new HAL takes the
        // place of the old one, so the live count must be back at the baseline.
        sim::wdk::pool::ClearFailures();
        Renew();
        EXPECT_EQ(sim::wdk::pool::LiveCount(), baseline) << sim::wdk::pool::LeakReport();
    }
    EXPECT_TRUE(completed);
}

}  // namespace
