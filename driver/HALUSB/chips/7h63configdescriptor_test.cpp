// 7h63configdescriptor_test.cpp - the rebuilt 7H63 configuration descriptor: for each option set
// the bytes match a golden dump (tools/usb_descriptors/golden/chip_7h63_<name>.config.txt,
// SV_UPDATE_GOLDEN=1 rewrites them), both total lengths count what was written, and the class 1.0
// HAL starts on the result with a Topology filter a KS client can walk; a descriptor that does not
// hold the chip's layout is refused and left as it was.
#include "7h63configdescriptor.h"

#include <sim/wdk/pool.h>

#include <functional>
#include <iomanip>
#include <sstream>

#include "chips_test_support.h"

namespace {

using namespace chips_test;
namespace usb = sim::wdk::usb;

// The audio function's 509 bytes as the USB device object keeps them.
std::vector<uint8_t> AudioFunctionBytes() {
    // Only the first configuration is split, and only its first function is kept, so each test
    // starts from a fresh copy of the same bytes and can change it freely.
    usb::DeviceModel model = LoadFixture("model_7h63.txt");
    auto functions = usb::SplitFunctions(model.configurations[0]);
    return usb::FunctionConfiguration(model.configurations[0], functions[0]);
}

// The rewrite happens in place: the vector keeps its size even when the result is shorter, so
// callers take the new length from bytes 2 and 3. The options are passed by pointer and can come
// back changed.
NTSTATUS Rebuild(std::vector<uint8_t>& bytes, C7H63_OPTIONS& options) {
    return Rebuild7H63ConfigDescriptor(
        reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data()), &options);
}

// Little-endian, low byte first: FD 01 reads as 0x01FD, which is 509. The caller must make sure
// that at + 1 lies inside the vector.
uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) {
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// One descriptor a line: offset, then its bytes.
std::string DumpDescriptors(const std::vector<uint8_t>& bytes, size_t length) {
    std::ostringstream out;
    // A length byte below 2 ends the walk, since a zero would never advance it, and so does a
    // descriptor that would cross the length. Bytes left out this way show up as a difference from
    // the golden dump.
    for (size_t at = 0; at + 2 <= length && bytes[at] >= 2 && at + bytes[at] <= length;
         at += bytes[at]) {
        // The width holds for one output only and is set again before each number, while hex and
        // the zero fill stay in force for the whole stream.
        out << std::hex << std::setfill('0') << std::setw(3) << at << ":";
        for (size_t i = 0; i < bytes[at]; ++i) {
            out << " " << std::setw(2) << unsigned(bytes[at + i]);
        }
        out << "\n";
    }
    return out.str();
}

// The name goes into the golden file's path as well as the trace, so renaming a set means renaming
// its dump. The function starts from the default options and changes only what the set is about.
struct OptionSet {
    const char* name;
    std::function<void(C7H63_OPTIONS&)> set;
};

const std::vector<OptionSet>& OptionSets() {
    // Built once, on the first call; the returned reference stays valid for the rest of the run.
    static const std::vector<OptionSet> sets = {
        {"defaults", [](C7H63_OPTIONS&) {}},
        {"no_mic_mix", [](C7H63_OPTIONS& o) { o.DisableMicInAAUnit = 1; }},
        {"no_mixer",
         [](C7H63_OPTIONS& o) {
             o.DisableMicInAAUnit = 1;
             o.DisableLineInAAUnit = 1;
         }},
        {"spdif_only_recording",
         [](C7H63_OPTIONS& o) {
             // With the stereo mix left at its default, off, S/PDIF is the one recording source
             // that remains.
             o.DisableMicInRecUnit = 1;
             o.DisableLineInRecUnit = 1;
         }},
        {"no_inputs",
         [](C7H63_OPTIONS& o) {
             o.DisableMicInTerminal = 1;
             o.DisableLineInTerminal = 1;
             o.DisableSpdifInTerminal = 1;
         }},
        {"no_8ch", [](C7H63_OPTIONS& o) { o.Disable8ChOutSupported = 1; }},
        {"stereo_mix", [](C7H63_OPTIONS& o) { o.DisableStereoMixRecUnit = 0; }},
        {"stereo_mix_only",
         [](C7H63_OPTIONS& o) {
             // The stereo mix has to be switched on by hand because the defaults leave it out; the
             // other three recording sources are then switched off.
             o.DisableStereoMixRecUnit = 0;
             o.DisableMicInRecUnit = 1;
             o.DisableLineInRecUnit = 1;
             o.DisableSpdifInTerminal = 1;
         }},
        {"no_2ch_4ch",
         [](C7H63_OPTIONS& o) {
             o.Disable2ChOutSupported = 1;
             o.Disable4ChOutSupported = 1;
         }},
    };
    return sets;
}

using Rebuilt7H63Test = chips_test::ChipStartTest;

TEST_F(Rebuilt7H63Test, EachOptionSetMatchesItsDumpAndStartsAsAClass10Device) {
    for (const OptionSet& set : OptionSets()) {
        SCOPED_TRACE(set.name);
        std::vector<uint8_t> bytes = AudioFunctionBytes();
        // Guards the fixture: the fixed offsets used in these tests hold only for a function of
        // this length.
        ASSERT_EQ(bytes.size(), 509u);
        C7H63_OPTIONS options = Default7H63Options();
        set.set(options);
        ASSERT_EQ(Rebuild(bytes, options), STATUS_SUCCESS);
        // The total length at offset 2 of the configuration descriptor says how much of the vector
        // is still meaningful; bytes past it are left over from the longer original.
        const size_t written = Le16(bytes, 2);
        ASSERT_LE(written, 509u);
        // The header counts the class-specific AudioControl descriptors it leads, itself
        // included: up to the first streaming interface.
        size_t controlEnd = 0x12;
        // The walk starts at 0x12, which is 18: 9 bytes of configuration descriptor and 9 of the
        // AudioControl interface. It stops at the first descriptor whose type is not 0x24, and the
        // header's own total length, 5 bytes into it, must equal the distance covered.
        while (controlEnd < written && bytes[controlEnd + 1] == 0x24) {
            controlEnd += bytes[controlEnd];
        }
        EXPECT_EQ(Le16(bytes, 0x12 + 5), controlEnd - 0x12);
        size_t walked = 0;
        // The check for a length of at least 2 keeps a zero from looping forever; a walk that
        // stops early or oversteps then fails the comparison below.
        while (walked < written && bytes[walked] >= 2) {
            walked += bytes[walked];
        }
        EXPECT_EQ(walked, written) << "the descriptors fill the written length exactly";
        hal_golden::CompareWithGolden(
            std::string(SV_HAL_GOLDEN) + "/chip_7h63_" + set.name + ".config.txt",
            DumpDescriptors(bytes, written));

        ChipModel chip;
        chip.name = set.name;
        chip.fixture = "model_7h63.txt";
        chip.function = 0;
        chip.product = 0x0763;
        chip.string50 = u"USB Audio";  // a plain name: the class 1.0 HAL parses the result
        // The simulated device is given just the written bytes, without the old tail. The lambda
        // refers to bytes and written, so both must outlive StartChip.
        chip.patch = [&](std::vector<uint8_t>& config) {
            config.assign(bytes.begin(), bytes.begin() + written);
        };
        ASSERT_EQ(StartChip(chip), STATUS_SUCCESS);
        ASSERT_NE(Hal(), nullptr);
        hal_golden::DumpTopology(m_pdo);  // fails the test on any KS topology fault
        // Each option set starts its own device on the same fixture object, so the current one has
        // to go before the next turn of the loop.
        Remove();
    }
}

TEST(Rebuild7H63, TheEdgeCasesOfTheLayout) {
    auto rebuilt = [](const std::function<void(C7H63_OPTIONS&)>& set) {
        std::vector<uint8_t> bytes = AudioFunctionBytes();
        C7H63_OPTIONS options = Default7H63Options();
        set(options);
        // EXPECT rather than ASSERT, because a lambda that returns a value cannot use the
        // returning form. The resize after it lets the checks below walk to b.size() without
        // meeting the old tail.
        EXPECT_EQ(Rebuild(bytes, options), STATUS_SUCCESS);
        bytes.resize(Le16(bytes, 2));
        return bytes;
    };
    // Finds the class-specific AudioControl descriptor of Subtype (and id, when given).
    auto find = [](const std::vector<uint8_t>& b, uint8_t subtype,
                   int id = -1) -> std::vector<uint8_t> {
        // Byte 3 is the unit or terminal id in the descriptors searched for by id. With no match
        // the result is an empty vector, which the tests use to show that a unit is gone.
        for (size_t at = 0; at + 2 <= b.size() && b[at] >= 2; at += b[at]) {
            if (b[at + 1] == 0x24 && b[at + 2] == subtype && (id < 0 || b[at + 3] == id)) {
                return std::vector<uint8_t>(b.begin() + at, b.begin() + at + b[at]);
            }
            // Type 4 with class 1 and subclass 2 is an AudioStreaming interface. Its
            // class-specific descriptors also have type 0x24 but number their subtypes
            // differently, so searching on could return a false match.
            if (b[at + 1] == 4 && b[at + 5] == 1 && b[at + 6] == 2) {
                break;  // the streaming interfaces begin
            }
        }
        return {};
    };
    {
        SCOPED_TRACE("defaults");
        auto b = rebuilt([](C7H63_OPTIONS&) {});
        auto mixer = find(b, 4);
        // 10 fixed bytes, 3 source ids and 12 control bytes: 8 + 2 + 2 input channels by 8 outputs
        // make 96 bits, which is 12 bytes.
        ASSERT_EQ(mixer.size(), 25u);
        // Three input pins, their sources 1, 9 and 11, then 8 output channels. The channel count
        // sits at offset 8 only while there are three sources.
        EXPECT_EQ(std::vector<uint8_t>(mixer.begin() + 4, mixer.begin() + 9),
                  (std::vector<uint8_t>{3, 1, 9, 11, 8}));
        // From offset 11 to the end lie the channel name index, the 12 control bytes and the
        // mixer's name index, 14 bytes in all.
        EXPECT_EQ(std::count(mixer.begin() + 11, mixer.end(), 0), 14)
            << "no channel names, controls or name";
        auto selector = find(b, 5);
        // Length 9, type, subtype 5, id 14, three pins, the sources 8, 15 and 16, and no name
        // string.
        EXPECT_EQ(selector, (std::vector<uint8_t>{9, 0x24, 5, 14, 3, 8, 15, 16, 0}));
        EXPECT_TRUE(find(b, 6, 2).empty()) << "no stereo-mix recording";
        EXPECT_LT(b.size(), 509u);
        // The last render alternate setting runs at 96 kHz alone.
        bool found = false;
        for (size_t at = 0; at + 11 <= b.size(); at += b[at]) {
            // A format descriptor with a single sampling rate is 8 + 3 = 11 bytes long. The length
            // also tells it from an input terminal, which shares subtype 2 but has 12 bytes. The
            // rate 00 77 01 is 0x017700, which is 96000.
            if (b[at + 1] == 0x24 && b[at + 2] == 2 && b[at] == 11) {
                EXPECT_EQ((std::vector<uint8_t>(b.begin() + at + 8, b.begin() + at + 11)),
                          (std::vector<uint8_t>{0x00, 0x77, 0x01}));
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
    {
        SCOPED_TRACE("DisableMicInAAUnit");
        auto b = rebuilt([](C7H63_OPTIONS& o) { o.DisableMicInAAUnit = 1; });
        auto mixer = find(b, 4);
        ASSERT_EQ(mixer.size(), 10u + 2 + 10);  // 10 inputs x 8 outputs = 10 control bytes
        // With one source fewer, the channel count moves from offset 8 to offset 7.
        EXPECT_EQ(std::vector<uint8_t>(mixer.begin() + 4, mixer.begin() + 8),
                  (std::vector<uint8_t>{2, 1, 11, 8}));
        EXPECT_TRUE(find(b, 6, 9).empty());
    }
    {
        SCOPED_TRACE("both AA options");
        auto b = rebuilt([](C7H63_OPTIONS& o) {
            o.DisableMicInAAUnit = 1;
            o.DisableLineInAAUnit = 1;
        });
        // Without the microphone and line inputs there is nothing left to mix, so the mixer goes
        // and unit 13, which follows it, must name another source.
        EXPECT_TRUE(find(b, 4).empty());
        auto output = find(b, 6, 13);
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(output[4], 1) << "the output takes terminal 1 straight";
    }
    // With one recording source left there is nothing to select, so the capture terminal 7 must
    // name that source itself in byte 7: unit 16 for S/PDIF, unit 2 for the stereo mix.
    for (auto [name, set, source] :
         {std::tuple<const char*, std::function<void(C7H63_OPTIONS&)>, uint8_t>{
              "only S/PDIF",
              [](C7H63_OPTIONS& o) {
                  o.DisableMicInRecUnit = 1;
                  o.DisableLineInRecUnit = 1;
              },
              16},
          {"only the stereo mix",
           [](C7H63_OPTIONS& o) {
               o.DisableStereoMixRecUnit = 0;
               o.DisableMicInRecUnit = 1;
               o.DisableLineInRecUnit = 1;
               o.DisableSpdifInTerminal = 1;
           },
           2}}) {
        SCOPED_TRACE(name);
        auto b = rebuilt(set);
        EXPECT_TRUE(find(b, 5).empty()) << "no selector";
        auto capture = find(b, 3, 7);
        ASSERT_EQ(capture.size(), 9u);
        EXPECT_EQ(capture[7], source);
    }
    {
        SCOPED_TRACE("all inputs disabled");
        auto b = rebuilt([](C7H63_OPTIONS& o) {
            o.DisableMicInTerminal = 1;
            o.DisableLineInTerminal = 1;
            o.DisableSpdifInTerminal = 1;
        });
        EXPECT_TRUE(find(b, 5).empty());
        EXPECT_TRUE(find(b, 3, 7).empty());
        // Byte 2 of an interface descriptor is its number, so this covers every alternate setting
        // of interface 2.
        for (size_t at = 0; at + 9 <= b.size(); at += b[at]) {
            EXPECT_FALSE(b[at + 1] == 4 && b[at + 2] == 2) << "no capture interface";
        }
    }
    {
        SCOPED_TRACE("Disable8ChOutSupported");
        auto b = rebuilt([](C7H63_OPTIONS& o) { o.Disable8ChOutSupported = 1; });
        auto terminal = find(b, 2, 1);
        // Six channels and the mask 0x003F, its six low bits, must change together, here and in
        // the mixer below.
        EXPECT_EQ(terminal[7], 6);
        EXPECT_EQ(terminal[8] | terminal[9] << 8, 0x003F);
        auto output = find(b, 6, 13);
        // A feature unit with one control byte per channel has 7 + (6 + 1) = 14 bytes, the extra
        // one for the master channel; the last byte is the name index.
        ASSERT_EQ(output.size(), 14u);
        EXPECT_EQ(output[13], 0);
        auto mixer = find(b, 4);
        EXPECT_EQ(mixer[8], 6);
        EXPECT_EQ(mixer[9] | mixer[10] << 8, 0x003F);
    }
    {
        SCOPED_TRACE("the implications stay in the options");
        std::vector<uint8_t> bytes = AudioFunctionBytes();
        C7H63_OPTIONS o = Default7H63Options();
        o.DisableStereoMixRecUnit = 0;
        o.DisableMicInTerminal = 1;
        ASSERT_EQ(Rebuild(bytes, o), STATUS_SUCCESS);
        // Switching off the microphone terminal also sets its mixer and recording options and
        // takes back the stereo mix asked for above. The HAL passes its own options in and reads
        // them again after the rebuild, so the caller must see these changes; the line input is
        // unaffected.
        EXPECT_TRUE(o.DisableStereoMixRecUnit && o.DisableMicInAAUnit && o.DisableMicInRecUnit);
        EXPECT_FALSE(o.DisableLineInAAUnit);
    }
}

TEST(Rebuild7H63, WithoutBothEightAndSixChannelsTheBytesStayAsTheyWere) {
    const std::vector<uint8_t> original = AudioFunctionBytes();
    std::vector<uint8_t> bytes = original;
    C7H63_OPTIONS options = Default7H63Options();
    options.Disable8ChOutSupported = 1;
    options.Disable6ChOutSupported = 1;
    // An option set that cannot be met has its own status, apart from the one for a foreign
    // layout, and must be turned down before the first byte is written.
    EXPECT_EQ(Rebuild(bytes, options), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes, original);
}

// The stored descriptor in pool memory of exactly its length, so that a read past it is caught.
NTSTATUS RebuildPooled(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* after) {
    auto* block =
        static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes.size(), 'tseT'));
    std::copy(bytes.begin(), bytes.end(), block);
    C7H63_OPTIONS options = Default7H63Options();
    NTSTATUS status = Rebuild7H63ConfigDescriptor(
        reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(block), &options);
    // Copied out before the block is freed, so the caller can compare the bytes even when the
    // rebuild was refused.
    after->assign(block, block + bytes.size());
    ExFreePoolWithTag(block, 'tseT');
    return status;
}

class Malformed7H63Test : public sim::wdk::KernelTest {};

TEST_F(Malformed7H63Test, ADescriptorWithoutTheChipsLayoutIsRefusedUntouched) {
    const std::vector<uint8_t> original = AudioFunctionBytes();
    // The block boundaries of the layout.
    std::vector<size_t> boundaries;
    // 0x1FD is 509, the full length. A block of one descriptor is stepped over by its own length
    // byte, a longer one by its fixed size: 0x19B + 43 = 0x1C6, and 0x1C6 + 55 = 0x1FD.
    for (size_t at = 0; at < 0x1FD;) {
        boundaries.push_back(at);
        // Blocks of several descriptors begin at these offsets.
        static const size_t kMulti[] = {0x0E3, 0x111, 0x13F, 0x16D, 0x19B, 0x1C6};
        bool multi = std::find(std::begin(kMulti), std::end(kMulti), at) != std::end(kMulti);
        at += multi ? (at == 0x19B ? 43 : at == 0x1C6 ? 55 : 46) : original[at];
    }
    ASSERT_EQ(boundaries.size(), 26u);
    const size_t before = sim::wdk::pool::LiveCount();
    for (size_t cut : boundaries) {
        SCOPED_TRACE(testing::Message() << "cut at 0x" << std::hex << cut);
        if (cut < 9) {
            continue;  // no configuration descriptor to hold a length
        }
        std::vector<uint8_t> bytes(original.begin(), original.begin() + cut);
        // The total length is set to the shortened size, so the refusal has to come from the
        // missing blocks and not from a length that overstates the buffer. A cut at 0x111 stores
        // 11 01.
        bytes[2] = uint8_t(cut);
        bytes[3] = uint8_t(cut >> 8);
        std::vector<uint8_t> after;
        EXPECT_EQ(RebuildPooled(bytes, &after), STATUS_DEVICE_DATA_ERROR);
        EXPECT_EQ(after, bytes);
    }
    struct Foreign {
        const char* what;
        size_t byte;  // within the block
        uint8_t value;
    };
    for (size_t at : boundaries) {
        for (Foreign f : {Foreign{"another type", 1, 0x05}, Foreign{"another length", 0, 7},
                          Foreign{"another subtype or class", 2, 0x0B}}) {
            SCOPED_TRACE(testing::Message() << f.what << " at 0x" << std::hex << at);
            std::vector<uint8_t> bytes = original;
            // The byte already has this value, so writing it would change nothing and the rebuild
            // would rightly succeed.
            if (bytes[at + f.byte] == f.value) {
                continue;
            }
            bytes[at + f.byte] = f.value;
            std::vector<uint8_t> after;
            NTSTATUS status = RebuildPooled(bytes, &after);
            // A plain interface descriptor's subclass byte (2 is bInterfaceNumber there) is not
            // part of the layout; every other change is.
            if (f.byte == 2 && bytes[at + 1] != 0x24) {
                continue;
            }
            EXPECT_EQ(status, STATUS_DEVICE_DATA_ERROR);
            EXPECT_EQ(after, bytes);
        }
    }
    // A named id that is missing.
    for (size_t at : {0x01C, 0x034, 0x03E, 0x0A6, 0x0B0, 0x0C6, 0x0D0}) {
        SCOPED_TRACE(testing::Message() << "another id at 0x" << std::hex << at);
        std::vector<uint8_t> bytes = original;
        // Byte 3 is the id of the unit or terminal at these offsets. Type, subtype and length stay
        // right, so only a check of the id itself can refuse the descriptor.
        bytes[at + 3] = 0x7E;
        std::vector<uint8_t> after;
        EXPECT_EQ(RebuildPooled(bytes, &after), STATUS_DEVICE_DATA_ERROR);
        EXPECT_EQ(after, bytes);
    }
    EXPECT_EQ(sim::wdk::pool::LiveCount(), before) << "nothing leaks";
}

}  // namespace
