// chips_edge_test.cpp - the chip classes' edge cases and mended faults, each on a chip model
// started through the driver image: identification and register checks, QueryInterface forms,
// render channel counts and stream classes, capability records, the chip terminals' types and
// jacks, the 16k3 volume step, the 16K9 selector, the register bridge's bit writes. Every start
// and removal runs under the kernel test's leak and sanitizer checks.
#include <atomic>
#include <cstring>
#include <thread>

#include <settings.h>
#include <sim/wdk/debug.h>

#include "chipfeatureunits.h"
#include "chips_test_support.h"
#include "hal16k3.h"
#include "hal4410.h"
#include "hal4n82.h"
#include "haluac10_test_support.h"
#include "chipdevicerows.h"

namespace {

using namespace chips_test;
namespace usb = sim::wdk::usb;

constexpr uint8_t kSpeakerTerminal = 6;  // uac1_stereo_headset: Speaker OT 6, Mic IT 2, FU 5
constexpr uint8_t kMicTerminal = 2;
// Unit ids appear in the high byte of wIndex in the scripted control requests, with the interface
// number in the low byte: feature unit 5 on interface 0 is 0x0500.
constexpr uint8_t kSpeakerFeatureUnit = 5;

// Adds lookups on the started HAL to the chip start fixture. The pointers that the lookups return
// are borrowed, so a test must not release them or use them once the device has been removed.
class ChipEdgeTest : public ChipStartTest {
  protected:
    // Runs even when an ASSERT leaves a test early, so a device row table set by one test cannot
    // decide which class a later test's chip gets.
    void TearDown() override {
        ChipStartTest::TearDown();
        SetChipDeviceRowsForTest(NULL, 0);
    }

    // Finds the unit by id and asks it for its terminal interface. The result is null when no HAL
    // is running, when no unit has the id, or when the unit is not a terminal.
    PTERMINALCONTROL Terminal(uint8_t id) {
        PCUSBUAUNIT unit = NULL;
        PVOID out = NULL;
        // The order matters: unit is dereferenced only once FindUnit has succeeded, and FindUnit
        // is called only when there is a HAL.
        if (Hal() == nullptr || !NT_SUCCESS(Hal()->FindUnit(id, &unit)) ||
            !NT_SUCCESS(unit->QueryInterface(IID_ITerminalControl, &out))) {
            return nullptr;
        }
        static_cast<PTERMINALCONTROL>(out)->Release();  // the unit list keeps it
        return static_cast<PTERMINALCONTROL>(out);
    }
    // Unlike Terminal, this does not check for a HAL, so call it only after a start that
    // succeeded. An index without a stream gives null.
    PSTREAMENGINE Stream(ULONG index) {
        PSTREAMENGINE stream = NULL;
        return NT_SUCCESS(Hal()->GetStream(index, &stream)) ? stream : nullptr;
    }
    // The first node of Kind (borrowed).
    PTOPOLOGYNODE NodeOfKind(ULONG kind) {
        // Goes through the nodes in index order, skips an index that GetNode refuses, and gives
        // null when no node matches. Like Stream, it needs a started HAL.
        for (ULONG i = 0; i < Hal()->GetNodeCount(); ++i) {
            PTOPOLOGYNODE node = NULL;
            if (NT_SUCCESS(Hal()->GetNode(i, &node)) && node->GetKind() == kind) {
                return node;
            }
        }
        return nullptr;
    }
    // Starts once to write the settings, then again with them in place.
    NTSTATUS StartWithSettings(const ChipModel& chip,
                               const std::vector<std::pair<std::u16string, ULONG>>& values) {
        // Settings are written through the HAL's device object, which a test can reach only after
        // a start. The first start therefore serves to provide that object, and a failure there is
        // returned before anything is written.
        NTSTATUS status = StartChip(chip);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // Binding by copy gives a writable ULONG whose address can be passed on; a reference into
        // the const vector would make it const.
        for (auto [name, value] : values) {
            SettingsValue(Hal()->GetDeviceObject(), SETTINGS_WRITE, &value, sizeof(value),
                          name.c_str());
        }
        // The second start is the one that reads the values, and its HAL is the one the test goes
        // on to examine.
        return StartChip(chip);
    }
};

// Takes the model by value, so the caller's chip keeps its own type. An entry already present for
// the speaker terminal is overwritten, and entries for other terminals stay.
ChipModel WithSpeakerType(ChipModel chip, uint16_t type) {
    chip.terminalTypes[kSpeakerTerminal] = type;
    return chip;
}

TEST_F(ChipEdgeTest, A7V3PStartsNoInterruptThread) {
    ChipModel chip = Headset("", 0x7003, u"QVJ762F Speaker", std::nullopt);
    // These register values let the 7V3P start. The identification test below uses 0x06 in
    // register 0x1A instead, and there the start fails.
    chip.firmware.registerBytes = {{0x20, 0x00}, {0x1A, 0x08}};
    chip.patch = [](std::vector<uint8_t>& config) {
        // Gives the configuration a status endpoint. Without one, a device with no interrupt
        // thread would prove nothing about the class; the second start, with the same endpoint,
        // shows that the generic class does run the thread.
        config = haluac10_test::WithControlInterruptEndpoint(config, 2);
    };
    ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
    EXPECT_FALSE(Hal()->IsInterruptThreadRunning());
    // The same device on the generic class reads its status endpoint.
    chip.string50 = u"Generic Speaker";
    ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
    EXPECT_TRUE(Hal()->IsInterruptThreadRunning());
}

// Selector 0x8C: no node on a 4N16 feature unit, a plain effect node on a 4410 one.
TEST_F(ChipEdgeTest, TheEffectSwitchMakesANodeOnlyWhereTheChipHasOne) {
    for (bool is4410 : {false, true}) {
        SCOPED_TRACE(is4410);
        ChipModel chip = is4410 ? Headset("", 0x4410, u"QVJ709 X", CHIP_CODE_4410)
                                : Headset("", 0x4016, u"QVJ856 X", CHIP_CODE_4N16);
        // Both chips get the same feature image with the effect bit set, so a difference in the
        // nodes comes from the chip class and not from what the device claims.
        chip.firmware.memoryImages[{0, kSpeakerFeatureUnit}] = VendorFeatureImage(kVendorEffectBit);
        chip.prepare = [](usb::AudioFunction& responder) {
            // Scripts both directions of the vendor request for selector 0x8C (high byte of
            // wValue) on unit 5: 0x41 is the write, 0xC1 the read, which answers one byte of 0.
            responder.Script({0x41, 0x01, 0x8C00, 0x0500}, usb::AnswerData({}));
            responder.Script({0xC1, 0x81, 0x8C00, 0x0500}, usb::AnswerData({0}));
        };
        ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
        PCUSBUAUNIT unit = NULL;
        ASSERT_EQ(Hal()->FindUnit(kSpeakerFeatureUnit, &unit), STATUS_SUCCESS);
        ULONG count = 0;
        unit->GetControlCount(&count);
        // Counts effect nodes among the unit's own controls rather than looking for one in the
        // whole topology, so 4410 must have exactly one and 4N16 none.
        ULONG effects = 0;
        for (ULONG i = 0; i < count; ++i) {
            PTOPOLOGYNODE control = NULL;
            ASSERT_EQ(unit->GetControlAt(i, &control), STATUS_SUCCESS);
            effects += control->GetKind() == NODE_KIND_EFFECT ? 1 : 0;
        }
        EXPECT_EQ(effects, is4410 ? 1u : 0u);
        Remove();
    }
}

TEST_F(ChipEdgeTest, RegisterReadsWithoutALengthFailWithoutARequest) {
    PUNKNOWN unknown = NULL;
    // Builds the HAL straight from its factory, with no device started behind it. The calls below
    // thus show which checks come before any request.
    ASSERT_EQ(NewHal4N82(&unknown, NULL, 0x2E47, 0x4082, 0), STATUS_SUCCESS);
    PVOID out = NULL;
    ASSERT_EQ(unknown->QueryInterface(IID_IAdapterCommon, &out), STATUS_SUCCESS);
    // The void pointer holds a PADAPTERCOMMON, so it must be cast back to that type first; only
    // then can the casts down to CAudioHal and CHal4N82 adjust the address correctly.
    auto* hal = static_cast<CHal4N82*>(static_cast<CAudioHal*>(static_cast<PADAPTERCOMMON>(out)));
    UCHAR byte = 0;
    EXPECT_EQ(hal->ReadData(&byte, NULL, CHIP_REGISTER_READ_REQUEST, 0x10), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(hal->WriteData(&byte, NULL, CHIP_REGISTER_WRITE_REQUEST, 0x10), STATUS_UNSUCCESSFUL);
    EXPECT_NE(sim::wdk::DebugOutput().find("CHal4N82::ReadData, pulOutlen NULL"),
              std::string::npos);
    // Without a device no request can be made, and nothing is written.
    EXPECT_FALSE(NT_SUCCESS(hal->SetRegisterBit(1, 7, 0x10)));
    // Bit 7 is the highest in a one-byte register, so bit 8 is refused as a bad parameter, while
    // the valid bit 7 above fails for lack of a device.
    EXPECT_EQ(hal->SetRegisterBit(1, 8, 0x10), STATUS_INVALID_PARAMETER);
    // Two references are held, one from the factory and one from QueryInterface. Both must go, or
    // the HAL is left in the pool.
    static_cast<PADAPTERCOMMON>(out)->Release();
    unknown->Release();
}

// Starts that end, or classes that come out, by what the chip and its descriptors say.
TEST_F(ChipEdgeTest, IdentificationAndRegisterChecksDecideTheStart) {
    // One start and its expected outcome. An empty laterCode means the chip gives the same code
    // throughout; halClass is null in the rows whose start must fail, because there is no HAL to
    // name.
    struct Row {
        const char* name;
        ChipModel chip;
        std::optional<uint8_t> laterCode;  // what the HAL's own identification hears
        NTSTATUS start;
        const char* halClass;  // on success
    };
    ChipModel badVariant = Headset("", 0x7003, u"QVJ762F Speaker", std::nullopt);
    badVariant.firmware.registerBytes = {{0x20, 0x00}, {0x1A, 0x06}};  // register variant 3
    ChipModel goodB = Headset("", 0x7046, u"QVJ746 Speaker", std::nullopt);
    goodB.firmware.registerBytes = {{0x1A, 0x40}};  // bits 7 and 6 are 0 and 1, bit 0 clear
    // Differs from goodB only in bit 0 of register 0x1A (0x41 against 0x40), so the failed start
    // can be put down to that bit alone.
    ChipModel badB = goodB;
    badB.firmware.registerBytes = {{0x1A, 0x41}};
    // Keeps the product string of badVariant, so the same register check applies, but it now fails
    // for want of an answer instead of a wrong value.
    ChipModel noRegisters = badVariant;
    noRegisters.firmware.registerBytes.clear();  // the reads stall
    ChipModel k9 = Headset("", 0x1609, u"", CHIP_CODE_16K9);
    // Two kinds of mismatch are told apart. If the code does not suit the product string when the
    // class is chosen, the device still starts on the generic CHalUAC10. If the code changes after
    // a chip class was chosen, the HAL's own identification fails the start.
    const Row rows[] = {
        {"4N82 answers the factory, not its HAL", Headset("", 1, u"QVJ768 X", CHIP_CODE_4N82), 0x27,
         STATUS_UNSUCCESSFUL, nullptr},
        {"4N82 second code",
         Headset("", 2, u"QVJ768 X", CHIP_CODE_4N82_ALTERNATE),
         {},
         STATUS_SUCCESS,
         "CHal4N82"},
        {"16K9 answers the factory, not its HAL", k9, CHIP_CODE_4N82, STATUS_UNSUCCESSFUL, nullptr},
        {"register check A fails", badVariant, {}, STATUS_UNSUCCESSFUL, nullptr},
        {"register check A unreadable", noRegisters, {}, STATUS_UNSUCCESSFUL, nullptr},
        {"register check B passes", goodB, {}, STATUS_SUCCESS, "CHal7V3P"},
        {"register check B fails", badB, {}, STATUS_UNSUCCESSFUL, nullptr},
        {"QVJ709 with another valid code",
         Station(0x0700, u"QVJ709 Dock", CHIP_CODE_4Y17, HAL_CLASS_NONE),
         {},
         STATUS_SUCCESS,
         "CHalUAC10"},
        {"QVJ705 with another valid code",
         Headset("", 3, u"QVJ705 X", CHIP_CODE_4410),
         {},
         STATUS_SUCCESS,
         "CHalUAC10"},
        {"QVJ856 with another valid code",
         Headset("", 4, u"QVJ856 X", CHIP_CODE_4410),
         {},
         STATUS_SUCCESS,
         "CHalUAC10"},
        {"QV4410 with another valid code",
         Station(0x0701, u"QV4410 Dock", CHIP_CODE_4410, HAL_CLASS_NONE),
         {},
         STATUS_SUCCESS,
         "CHalUAC10"},
        {"QVJ768 with another valid code",
         Headset("", 5, u"QVJ768 X", CHIP_CODE_16K9),
         {},
         STATUS_SUCCESS,
         "CHalUAC10"},
        // The switched terminals take only the types they list.
        {"4N16 with a line output",
         WithSpeakerType(Headset("", 6, u"QVJ856 X", CHIP_CODE_4N16), 0x0603),
         {},
         STATUS_UNSUCCESSFUL,
         nullptr},
        {"4410 with a line output",
         WithSpeakerType(Headset("", 7, u"QVJ709 X", CHIP_CODE_4410), 0x0603),
         {},
         STATUS_UNSUCCESSFUL,
         nullptr},
        {"4Y17 with a headset output",
         WithSpeakerType(Headset("", 8, u"QVJ705 X", CHIP_CODE_4Y17), 0x0402),
         {},
         STATUS_UNSUCCESSFUL,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NTSTATUS status = StartChip(row.chip, row.laterCode);
        EXPECT_EQ(status, row.start);
        if (NT_SUCCESS(status)) {
            std::string dump = DumpChipHal(Hal(), HalUnknown());
            // The dump opens with "hal " and the class name. Searching from index 4 skips the
            // space after "hal" and finds the end of the name: for "hal CHal4N82 ..." that is
            // index 12, so the first 12 characters are compared.
            EXPECT_EQ(dump.substr(0, dump.find(' ', 4)), std::string("hal ") + row.halClass);
        }
        // Also follows a start that failed, so that each row begins without a device from the row
        // before.
        Remove();
    }
}

TEST_F(ChipEdgeTest, IUSBHalIsAnsweredByTheClassesThatHaveIt) {
    ASSERT_EQ(
        StartChip(Station(0x0519, u"QVJ709 Varnel Headset Dock", CHIP_CODE_4410, HAL_CLASS_NONE)),
        STATUS_SUCCESS);
    // A non-null starting value makes the next check meaningful: out can be null afterwards only
    // if the refused QueryInterface cleared it.
    PVOID out = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(HalUnknown()->QueryInterface(IID_IUSBHal, &out), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    // This model takes function 1 of another descriptor fixture and names its device row class
    // directly, instead of being built by Headset or Station.
    ChipModel k9a;
    k9a.fixture = "jbl-quantum-810wireless.txt";
    k9a.function = 1;
    k9a.product = 0x160A;
    k9a.firmware = Firmware(CHIP_CODE_16K9);
    k9a.row = HAL_CLASS_16K9A;
    ASSERT_EQ(StartChip(k9a), STATUS_SUCCESS);
    // HalUnknown must be called again here, since the HAL belongs to the new start and not to the
    // 4410 examined above.
    ASSERT_EQ(HalUnknown()->QueryInterface(IID_IUSBHal, &out), STATUS_SUCCESS);
    static_cast<IUSBHal*>(out)->Release();
}

TEST_F(ChipEdgeTest, A4410OnAnotherInterfaceFailsEveryCapabilityQueryAndKeepsTwoChannels) {
    PUNKNOWN unknown = NULL;
    // The HAL is created with 2 as its last argument and never started, so the answers below come
    // from the object alone, without a device's descriptors.
    ASSERT_EQ(NewHal4410(&unknown, NULL, 0x2E47, 0x0600, 2), STATUS_SUCCESS);
    PVOID out = NULL;
    ASSERT_EQ(unknown->QueryInterface(IID_IAdapterCommon, &out), STATUS_SUCCESS);
    auto* common = static_cast<PADAPTERCOMMON>(out);
    for (ULONG direction : {0u, 1u}) {
        for (ULONG kind : {1u, 2u, 7u, 14u}) {
            EndpointCapabilities caps;
            // Filling the record with 0xAB shows that the failing call itself clears FeatureBits;
            // a zeroed record would pass even if the call had left it alone.
            std::memset(&caps, 0xAB, sizeof(caps));
            EXPECT_EQ(common->GetEndpointCaps(direction, kind, &caps), STATUS_UNSUCCESSFUL);
            EXPECT_EQ(caps.FeatureBits, 0u);
        }
    }
    // A null record must give the same status as the other failures, which also means that the
    // clearing step may not write through the pointer unchecked.
    EXPECT_EQ(common->GetEndpointCaps(0, 1, NULL), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(static_cast<CHal4410*>(static_cast<CAudioHal*>(common))->GetRenderChannelCount(), 2u);
    common->Release();
    unknown->Release();
}

// The render stream class and channels follow the terminals the control parse met.
TEST_F(ChipEdgeTest, RenderChannelsFollowTheOutputTerminals) {
    // Expected stream class, channel count and speaker mask for one terminal layout. The channel
    // count and mask must hold for each format of the render stream, not just the first.
    struct Row {
        const char* name;
        ChipModel chip;
        USB_STREAM_CLASS renderClass;
        USHORT channels;
        ULONG mask;
    };
    ChipModel both = Headset("", 0x4017, u"QVJ705 X", CHIP_CODE_4Y17);
    both.terminalTypes = {{kSpeakerTerminal, 0x0302}, {7, 0x0301}};  // headphones, then speaker
    ChipModel headphone = Headset("", 0x4018, u"QVJ705 X", CHIP_CODE_4Y17);
    headphone.terminalTypes = {{kSpeakerTerminal, 0x0302}};
    ChipModel k3a = Headset("", 0x1613, u"Headset", std::nullopt);
    k3a.row = HAL_CLASS_16K3A;
    ChipModel k3aHeadphone = WithSpeakerType(k3a, 0x0302);
    // Mask 0x63F is 0x3F (six speaker positions) plus 0x600 (two more), which matches 8 channels;
    // 0x3 is the front pair alone. When the count changes, the mask must change with it.
    const Row rows[] = {
        {"4Y17 headphone then speaker", both, USB_STREAM_CLASS_10_RENDER_DSP_FB, 8, 0x63F},
        {"4Y17 headphone only", headphone, USB_STREAM_CLASS_10_RENDER, 2, 0x3},
        {"4N82 on a 2-channel interface", Headset("", 0x4082, u"QVJ768 X", CHIP_CODE_4N82),
         USB_STREAM_CLASS_10_RENDER_DSP_FB, 8, 0x63F},
        {"16k3A without headphones", k3a, USB_STREAM_CLASS_10_RENDER, 2, 0x3},
        {"16k3A with headphones", k3aHeadphone, USB_STREAM_CLASS_10_RENDER_DSP_HAL, 8, 0x63F},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(StartChip(row.chip), STATUS_SUCCESS);
        // These chips list their render stream first. The direction check below guards that
        // assumption, so a capture stream at index 0 fails clearly instead of being compared with
        // render values.
        PSTREAMENGINE render = Stream(0);
        ASSERT_NE(render, nullptr);
        ASSERT_EQ(render->GetDirection(), 0u);
        EXPECT_EQ(UsbStreamClassOf(render), row.renderClass);
        // Without this check a stream that offers no formats would skip the loop and pass.
        ASSERT_GT(render->GetFormatCount(), 0u);
        for (ULONG i = 0; i < render->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE f = {};
            ASSERT_EQ(render->GetFormat(i, &f), STATUS_SUCCESS);
            EXPECT_EQ(f.Format.nChannels, row.channels);
            EXPECT_EQ(f.dwChannelMask, row.mask);
        }
        Remove();
    }
}

TEST_F(ChipEdgeTest, A16k3AWithoutHeadphonesKeepsARenderChannelCountOfZero) {
    ChipModel k3a = Headset("", 0x1613, u"Headset", std::nullopt);
    k3a.row = HAL_CLASS_16K3A;
    ASSERT_EQ(StartChip(k3a), STATUS_SUCCESS);
    auto* hal = static_cast<CHal16k3*>(static_cast<CChipHal10*>(Hal()));
    // Zero here does not mean that there is no render stream: the same model in the test above
    // still offers 2 channels. Code that uses this count has to allow for 0.
    EXPECT_EQ(hal->GetRenderChannelCount(), 0u);
    // The mode value starts at 0 and is simply kept: what SetModeValue accepts, GetModeValue gives
    // back.
    EXPECT_EQ(hal->GetModeValue(), 0u);
    EXPECT_EQ(hal->SetModeValue(3), STATUS_SUCCESS);
    EXPECT_EQ(hal->GetModeValue(), 3u);
}

// The saved type counts only when the terminal's map holds it; the device's answer counts only
// with "INITOTTYPEBYSEL" and a whole 2-byte answer.
TEST_F(ChipEdgeTest, TheSwitchedTerminalsCurrentTypeComesFromValidSources) {
    // The wIndex under which the device is asked for the terminal's type: terminal 6 in the high
    // byte and interface 0 in the low byte, 0x0600.
    const uint16_t terminalIndex = uint16_t(kSpeakerTerminal << 8);
    // One step in a sequence of settings. A deviceAnswer without a value leaves the request
    // unscripted, while an empty vector scripts an answer of zero bytes; the two are different
    // cases.
    struct Row {
        const char* name;
        std::vector<std::pair<std::u16string, ULONG>> settings;
        std::optional<std::vector<uint8_t>> deviceAnswer;  // vendor 0x81 wValue 0x0800
        ULONG current;
        ULONG connected;  // the speaker jack
    };
    // The rows run in order on one device: its settings carry over unless a row writes them.
    const Row rows[] = {
        {"saved headset on a speaker", {{u"UACUnit06", 14}}, {}, 14, 0},
        {"saved headset, jacks forced connected",
         {{u"UACUnit06", 14}, {u"SetJackConnect", 1}},
         {},
         14,
         1},
        {"saved value outside the map", {{u"UACUnit06", 9}, {u"SetJackConnect", 0}}, {}, 1, 1},
        {"saved value of 99", {{u"UACUnit06", 99}}, {}, 1, 1},
        {"device answer by selection",
         {{u"UACUnit06", 14}, {u"INITOTTYPEBYSEL", 1}},
         std::vector<uint8_t>{0x01, 0x03},
         1,
         1},
        // A short answer is a failed read: the saved type stays (a whole answer of 0x0001
        // would lie outside the map and fail the start).
        {"one-byte device answer",
         {{u"UACUnit06", 14}, {u"INITOTTYPEBYSEL", 1}},
         std::vector<uint8_t>{0x01},
         14,
         0},
        {"empty device answer",
         {{u"UACUnit06", 14}, {u"INITOTTYPEBYSEL", 1}},
         std::vector<uint8_t>{},
         14,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChipModel chip = Headset("", 0x4016, u"QVJ856 X", CHIP_CODE_4N16);
        if (row.deviceAnswer) {
            // The callback runs later, inside StartChip, so it takes its own copy of the answer
            // and does not refer to the row.
            auto answer = *row.deviceAnswer;
            chip.prepare = [answer, terminalIndex](usb::AudioFunction& responder) {
                responder.Script({0xC1, 0x81, 0x0800, terminalIndex}, usb::AnswerData(answer));
            };
        }
        // The model goes through both starts, so the scripted answer is in place when the second
        // one reads the settings. Only the type after that second start is checked.
        ASSERT_EQ(StartWithSettings(chip, row.settings), STATUS_SUCCESS);
        PTERMINALCONTROL speaker = Terminal(kSpeakerTerminal);
        ASSERT_NE(speaker, nullptr);
        ULONG type = 0;
        EXPECT_EQ(speaker->GetType(&type), STATUS_SUCCESS);
        // In the row with a whole answer, the bytes 01 03 read as 0x0301, a speaker, which gives
        // type 1 although 14 was saved. In the short and empty rows 14 stays.
        EXPECT_EQ(type, row.current);
        JackRecord jack = {};
        EXPECT_EQ(speaker->GetJacks(sizeof(jack), &jack, 0), STATUS_SUCCESS);
        // Index 0 asks for the speaker's jack. It counts as connected while the speaker is the
        // current type (1), and not while the headset (14) is, unless SetJackConnect forces it.
        EXPECT_EQ(jack.IsConnected, row.connected);
        EXPECT_EQ(jack.Color, 0x00FF00u);
        Remove();
    }
}

TEST_F(ChipEdgeTest, ChipTerminalsReportTheirOwnTypesAndJacks) {
    ASSERT_EQ(StartChip(Headset("", 0x4017, u"QVJ705 X", CHIP_CODE_4Y17)), STATUS_SUCCESS);
    PTERMINALCONTROL speaker = Terminal(kSpeakerTerminal);
    PTERMINALCONTROL mic = Terminal(kMicTerminal);
    ASSERT_NE(speaker, nullptr);
    ASSERT_NE(mic, nullptr);
    // Four speaker jacks need 144 bytes; 108 fill nothing.
    std::vector<JackRecord> jacks(4);
    // The pattern shows whether GetJacks wrote at all. A record takes 36 bytes, so 108 has room
    // for three of the four, and the call must refuse it without filling those three.
    std::memset(jacks.data(), 0xAB, jacks.size() * sizeof(JackRecord));
    EXPECT_NE(speaker->GetJacks(108, jacks.data(), 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks[0].ChannelMapping, 0xABABABABu);
    ASSERT_EQ(speaker->GetJacks(144, jacks.data(), 0), STATUS_SUCCESS);
    // Each jack carries one pair of the eight channels. Together the four mappings make 0x63F, the
    // mask of the 8-channel render formats, with no speaker in two jacks.
    const ULONG mappings[] = {0x3, 0x0C, 0x30, 0x600};
    const ULONG colors[] = {0x00FF00, 0xFF8000, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(jacks[i].ChannelMapping, mappings[i]);
        EXPECT_EQ(jacks[i].Color, colors[i]);
        EXPECT_EQ(jacks[i].ConnectionType, 1u);
        EXPECT_EQ(jacks[i].GeoLocation, 1u);
        EXPECT_EQ(jacks[i].IsConnected, 1u);
    }
    // A type index beyond the own list has no jacks and writes nothing.
    ULONG count = 7;
    // The count starts at 7, so a 0 shows that the call wrote it. An index past the list is a
    // success with no jacks, not an error.
    EXPECT_EQ(speaker->GetJackCount(&count, 3), STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
    // The earlier successful call filled the buffer, so the pattern has to be restored before
    // checking that nothing is written.
    std::memset(jacks.data(), 0xAB, jacks.size() * sizeof(JackRecord));
    EXPECT_EQ(speaker->GetJacks(144, jacks.data(), 3), STATUS_SUCCESS);
    EXPECT_EQ(jacks[0].ChannelMapping, 0xABABABABu);
    // A zero size and a null buffer are refused as bad parameters, even though the type index 0 is
    // valid.
    EXPECT_EQ(speaker->GetJacks(0, jacks.data(), 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(speaker->GetJacks(144, NULL, 0), STATUS_INVALID_PARAMETER);
    // Type switching stays inside the list and sends nothing.
    m_responder->ClearSets();
    // Refused switches must leave the device alone just as the accepted one does. The set list was
    // emptied beforehand, so the check below covers all three calls.
    EXPECT_EQ(mic->SetType(3), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(speaker->SetType(2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(speaker->SetType(1), STATUS_SUCCESS);
    EXPECT_TRUE(m_responder->Sets().empty());
    ULONG mapping = 0;
    EXPECT_EQ(mic->GetJacks(sizeof(JackRecord), jacks.data(), 0), STATUS_SUCCESS);
    mapping = jacks[0].ChannelMapping;
    EXPECT_EQ(mapping, 0x3u);
    EXPECT_EQ(jacks[0].Color, 0xFF0080u);
}

// -1.5 dB with a 1 dB step sends -2 dB; the cache keeps -1.5 dB. A step of 0 aligns nothing.
TEST_F(ChipEdgeTest, The16k3VolumeSendsTheLevelOneStepDown) {
    // Device step, requested level and the value expected on the wire. The level is in 1/65536 dB
    // and the other two in 1/256 dB, so an unaligned level reaches the device divided by 256:
    // -98304 becomes -384.
    struct Row {
        int32_t resolution;  // 1/256 dB
        LONG level;          // 16.16 dB
        int16_t sent;        // 1/256 dB
    };
    // With a step of 256, -1.5 dB goes out as -2 dB, while an exact -2 dB stays at -2 dB. Above
    // zero, 1.5 dB becomes 0 and 2 dB becomes 1 dB. A negative step, like a step of 0, leaves the
    // level unaligned.
    const Row rows[] = {
        {256, -98304, -512}, {256, -131072, -512}, {256, 98304, 0},
        {256, 131072, 256},  {0, -98304, -384},    {-256, -98304, -384},
    };
    // Counts up with each row, so that no two rows start under the same product id.
    uint16_t product = 0x1700;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.resolution << " " << row.level);
        ChipModel chip = WithSpeakerType(Headset("", product++, u"QVJ729 X", std::nullopt), 0x0302);
        chip.row = HAL_CLASS_16K3;
        const int32_t resolution = row.resolution;
        chip.prepare = [resolution](usb::AudioFunction& responder) {
            // The range runs from -60 dB to 6 dB. The levels under test lie between -2 and 2 dB,
            // so limiting to the range cannot explain a changed value.
            responder.SetFeatureRange(0, kSpeakerFeatureUnit, 2, -60 * 256, 6 * 256, resolution);
        };
        ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
        PTOPOLOGYNODE volume = NodeOfKind(NODE_KIND_VOLUME);
        ASSERT_NE(volume, nullptr);
        PVOID out = NULL;
        ASSERT_EQ(volume->QueryInterface(IID_ILevelControl, &out), STATUS_SUCCESS);
        auto* level = static_cast<ILevelControl*>(out);
        EXPECT_EQ(level->SetLevel(0, row.level), STATUS_SUCCESS);
        LONG cached = 0;
        EXPECT_EQ(level->GetLevel(0, &cached), STATUS_SUCCESS);
        // The cache must return exactly what the caller set. Returning the aligned value would
        // make the volume appear to drop after each set.
        EXPECT_EQ(cached, row.level);
        // A channel the node does not have is refused. The value read from the responder below is
        // still the one from the valid call.
        EXPECT_EQ(level->SetLevel(99, row.level), STATUS_INVALID_PARAMETER);
        level->Release();
        auto sent = m_responder->FeatureValue(0, kSpeakerFeatureUnit, 2, 0);
        ASSERT_EQ(sent.size(), 2u);
        // The device value is little-endian and signed: the bytes 00 FE make 0xFE00, which is -512
        // only after the cast to int16_t.
        EXPECT_EQ(int16_t(sent[0] | sent[1] << 8), row.sent);
        Remove();
    }
}

TEST_F(ChipEdgeTest, The16K9SelectorKeepsTheSelectionWithoutARequest) {
    ChipModel k9a;
    k9a.fixture = "jbl-quantum-810wireless.txt";
    k9a.function = 1;
    k9a.product = 0x160A;
    k9a.firmware = Firmware(CHIP_CODE_16K9);
    k9a.row = HAL_CLASS_16K9A;
    ASSERT_EQ(StartChip(k9a), STATUS_SUCCESS);
    PTOPOLOGYNODE selector = NodeOfKind(NODE_KIND_SELECTOR);
    ASSERT_NE(selector, nullptr);
    PVOID out = NULL;
    ASSERT_EQ(selector->QueryInterface(IID_ISelectorControl, &out), STATUS_SUCCESS);
    auto* control = static_cast<PSELECTORCONTROL>(out);
    // Drops the requests made during the start, so that the loop below sees only those sent after
    // this point.
    m_responder->ClearSets();
    EXPECT_EQ(control->SetSelection(1), STATUS_SUCCESS);
    ULONG selection = 0;
    EXPECT_EQ(control->GetSelection(&selection), STATUS_SUCCESS);
    EXPECT_EQ(selection, 1u);
    control->Release();
    // A selector unit's SET_CUR carries a wValue of 0, whereas other controls put their selector
    // in its high byte. Checking for 0 catches the selector request without forbidding the others.
    for (const auto& request : m_responder->Sets()) {
        EXPECT_NE(request.wValue, 0u) << "a selector SET_CUR reached the device";
    }
}

// The third 4N82 code takes its device row: capability words and register bits, each bit read,
// changed and written back; a read that fails sends no write.
TEST_F(ChipEdgeTest, The4N82RegisterBridgeWritesOnlyBitsItRead) {
    // Static, because the table is handed over by pointer and stays installed until TearDown,
    // after this function has returned. The product id must match the model's 0x4053 for the row
    // to be taken.
    static const CHIP_DEVICE_ROW rows[] = {
        {HAL_CLASS_4N82, 0x2E47, 0x4053, 0x1234, TRUE, 0x2, 1, {{1, 7, 0x10}}},
    };
    SetChipDeviceRowsForTest(rows, 1);
    struct Case {
        const char* name;
        usb::ScriptedAnswer read;
        std::optional<uint8_t> written;
    };
    // Setting bit 7 of 0x05 gives 0x85, so the other bits must survive. An empty read counts as a
    // failure too: without the old byte, a write would overwrite bits whose state is unknown.
    const Case cases[] = {
        {"register 0x05", usb::AnswerData({0x05}), uint8_t(0x85)},
        {"failed read", usb::AnswerStall(), std::nullopt},
        {"empty read", usb::AnswerData({}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChipModel chip = Headset("", 0x4053, u"QVJ753 X", CHIP_CODE_4N82_SETUP);
        auto read = c.read;
        chip.prepare = [read](usb::AudioFunction& responder) {
            // The bridge reads with request 2 and writes with request 1 (type 0x43 below); both
            // carry the register number, 0x10, in wValue.
            responder.Script({0xC3, 2, 0x10, 0}, read);
        };
        // The start has to succeed in all three cases: a register that cannot be read costs only
        // its own write.
        ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
        std::vector<usb::ControlRequest> writes;
        for (const auto& request : m_responder->Sets()) {
            if (request.bmRequestType == 0x43 && request.bRequest == 1) {
                writes.push_back(request);
            }
        }
        if (c.written) {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].wValue, 0x10u);
            EXPECT_EQ(writes[0].data, std::vector<uint8_t>{*c.written});
        } else {
            EXPECT_TRUE(writes.empty());
        }
        EndpointCapabilities caps = {};
        // The capability words of the device row must reach the stream info whether or not the
        // register read worked.
        EXPECT_EQ(Hal()->GetStreamInfo(0, &caps), STATUS_SUCCESS);
        EXPECT_EQ(caps.FeatureBits, 0x1234u | 0x20u);
        EXPECT_EQ(caps.Flags, 0x2u);
        Remove();
    }
}

}  // namespace

namespace {

using namespace chips_test;
namespace usb = sim::wdk::usb;

// The 8R27 interface with a second render path: the microphone input becomes a USB streaming
// input feeding a headphone output, and the second streaming interface plays into it.
ChipModel TwoRenderStreams8R27() {
    ChipModel chip = Interface8R27("", 0x8030, HAL_CLASS_NONE);
    chip.terminalTypes = {{2, 0x0101}, {21, 0x0302}};  // before the renumbering of 2 to 12
    // Assigning chip.patch replaces the patch that the model came with, so that one is kept here
    // and called from the new one.
    auto moveClocks = chip.patch;
    chip.patch = [moveClocks](std::vector<uint8_t>& config) {
        // The link names the input terminal by its new id, 12, because the patch works on the
        // configuration after renumbering.
        SetTerminalLink(config, 21, 12);
        moveClocks(config);
    };
    return chip;
}

TEST_F(ChipEdgeTest, An8R27OffersEightChannelsOnlyToTheStreamOfNodeZero) {
    ASSERT_EQ(StartChip(TwoRenderStreams8R27()), STATUS_SUCCESS);
    ASSERT_EQ(Hal()->GetStreamCount(), 2u);
    for (ULONG i = 0; i < 2; ++i) {
        PSTREAMENGINE stream = Stream(i);
        ASSERT_EQ(stream->GetDirection(), 0u);
        // Only the USB stream class knows its terminal node, so the engine interface is cast down
        // step by step through CStreamEngine.
        auto* usbStream = static_cast<PCUSBSTREAM>(static_cast<CStreamEngine*>(stream));
        const bool first = usbStream->GetTerminalNodeId() == 0;
        // Both streams have the same class, so the class does not explain the differing channel
        // counts; the terminal node id does.
        EXPECT_EQ(UsbStreamClassOf(stream, TRUE), USB_STREAM_CLASS_20_RENDER_DSP);
        ASSERT_GT(stream->GetFormatCount(), 0u);
        WAVEFORMATEXTENSIBLE f = {};
        ASSERT_EQ(stream->GetFormat(0, &f), STATUS_SUCCESS);
        EXPECT_EQ(f.Format.nChannels, first ? 8 : 2);
        EXPECT_EQ(f.dwChannelMask, first ? 0x63Fu : 0x3u);
        // The frame size has to follow the reduced channel count. At 16 bits, for example, it is
        // 16 bytes for 8 channels and 4 bytes for 2.
        EXPECT_EQ(f.Format.nBlockAlign, (first ? 8 : 2) * f.Format.wBitsPerSample / 8);
    }
}

// The class 2.0 factory goes by the string alone: the HAL's identification is the only one.
TEST_F(ChipEdgeTest, An8R27WhoseChipAnswersAnotherCodeDoesNotStart) {
    ChipModel chip = Interface8R27("", 0x8031, HAL_CLASS_NONE);
    // This code replaces the one in the model, and the HAL does not accept it, whatever the
    // constant's name suggests. The product string still selects the class, so the failure comes
    // from the HAL's identification.
    chip.firmware.chipCode = CHIP_CODE_8R27;
    EXPECT_EQ(StartChip(chip), STATUS_UNSUCCESSFUL);
}

TEST_F(ChipEdgeTest, The8R27FeatureUnitLeadsWithSurroundOnlyAsUnitTwo) {
    for (bool unitTwo : {true, false}) {
        SCOPED_TRACE(unitTwo);
        ChipModel chip = Interface8R27("", unitTwo ? 0x8032 : 0x8033, HAL_CLASS_NONE);
        if (!unitTwo) {
            // Replaces the model's renumbering: the fixture's unit 10, the feature unit, becomes 3
            // instead of 2, while 2 still moves to 12.
            chip.renumbered = {{2, 12}, {10, 3}};
        }
        ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
        PCUSBUAUNIT unit = NULL;
        ASSERT_EQ(Hal()->FindUnit(unitTwo ? 2 : 3, &unit), STATUS_SUCCESS);
        ULONG count = 0;
        unit->GetControlCount(&count);
        PTOPOLOGYNODE first = NULL;  // the tail: the node made first
        // Controls are listed with the newest first, so the last index holds the node made first.
        // If the unit had no controls, count - 1 would wrap to a huge index and the assertion
        // would fail.
        ASSERT_EQ(unit->GetControlAt(count - 1, &first), STATUS_SUCCESS);
        EXPECT_EQ(first->GetKind(), unitTwo ? NODE_KIND_EFFECT : NODE_KIND_MUTE);
        // A device change of the effect switch re-reads the surround node.
        ULONG id = 0;
        // Selector 0x8C finds a node only where the surround node was made, so unit 3 must report
        // a failure for it.
        EXPECT_EQ(unit->GetControlNodeId(0x8C, 0, &id),
                  unitTwo ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        if (unitTwo) {
            EXPECT_EQ(id, first->GetId());
        }
        Remove();
    }
}

// The device's terminal type changes while KS reads the jacks and the selector switches the type:
// every reader sees a type of the terminal's own making and a whole jack record.
TEST_F(ChipEdgeTest, An8R27TerminalTakesOnlyAWholeTypeAnswer) {
    struct Row {
        std::vector<uint8_t> answer;
        ULONG type;
    };
    // Answers are little-endian: 02 03 is 0x0302 and gives type 2, and 06 03 is 0x0306 and gives
    // type 19. One byte or none is not a type, so the terminal stays on 1.
    const Row rows[] = {{{0x02, 0x03}, 2}, {{0x06, 0x03}, 19}, {{0x06}, 1}, {{}, 1}};
    for (const Row& row : rows) {
        ChipModel chip = Interface8R27("", 0x8035, HAL_CLASS_NONE);
        auto answer = row.answer;
        chip.prepare = [answer](usb::AudioFunction& responder) {
            responder.Script({0xA1, 0x01, 0x0800, 0x1400}, usb::AnswerData(answer));
        };
        ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
        PCUSBUAUNIT unit = NULL;
        ASSERT_EQ(Hal()->FindUnit(20, &unit), STATUS_SUCCESS);
        ULONG id = 0;
        // Stands in for a change notice from the device for selector 8. The call succeeds even
        // when the type answer is short; only the type is then left as it was.
        EXPECT_EQ(unit->GetControlNodeId(8, 0, &id), STATUS_SUCCESS);  // its terminal control
        ULONG type = 0;
        EXPECT_EQ(Terminal(20)->GetType(&type), STATUS_SUCCESS);
        EXPECT_EQ(type, row.type);
        Remove();
    }
}

TEST_F(ChipEdgeTest, An8R27TerminalChangeDuringJackReadsIsSerialised) {
    ChipModel chip = Interface8R27("", 0x8034, HAL_CLASS_NONE);
    chip.prepare = [](usb::AudioFunction& responder) {
        // The device reports headphones at every change; the selector sets speakers between.
        responder.Script({0xA1, 0x01, 0x0800, 0x1400}, usb::AnswerData({0x02, 0x03}));
    };
    ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
    PCUSBUAUNIT unit = NULL;
    ASSERT_EQ(Hal()->FindUnit(20, &unit), STATUS_SUCCESS);
    PTERMINALCONTROL terminal = Terminal(20);
    ASSERT_NE(terminal, nullptr);
    std::atomic<bool> done{false};
    // Plays the device's side: 200 changes, each of which re-reads the type and gets headphones,
    // while this thread reads jacks and sets the type back.
    std::thread interrupts([&] {
        for (int i = 0; i < 200; ++i) {
            ULONG id = 0;
            (void)unit->GetControlNodeId(8, 0, &id);
        }
        done = true;
    });
    int reads = 0;
    // Goes on until the other thread has finished and at least 200 reads were made, so neither
    // side can end early and leave the other running without contention.
    while (!done || reads < 200) {
        ULONG type = 0;
        ASSERT_EQ(terminal->GetType(&type), STATUS_SUCCESS);
        // Type 2 comes from the device's answer and type 1 from SetType below. Any other value
        // would be a half-made change seen by a reader.
        EXPECT_TRUE(type == 1 || type == 2) << type;
        JackRecord jack = {};
        ASSERT_EQ(terminal->GetJacks(sizeof(jack), &jack, 0), STATUS_SUCCESS);
        // The speaker's jack must come back whole whichever type is current at that moment.
        EXPECT_EQ(jack.Color, 0x00FF00u);
        (void)terminal->SetType(1);
        ++reads;
    }
    // The thread uses locals of this function by reference, so it must have ended before they go
    // out of scope and before the device is removed.
    interrupts.join();
}

}  // namespace
