// 7h63units_test.cpp - the 7H63 model's feature units as its HAL builds them through the driver
// image: the class each unit id gets (and the classes a device row chooses for the recording
// units), the output mute driving the LED on the chip's register 1, and the switch of the
// recording units writing it.
#include <sim/wdk/usb.h>

#include <set>

#include "7h63_test_support.h"

namespace {

using namespace chips_test;
using namespace chips_7h63_test;

// The fixture swaps the HAL's device rows per test and reads back what a start built. Unit and
// control pointers belong to the running HAL, so fetch them again after each Start7H63.
class Units7H63Test : public Chip7H63Test {
  protected:
    // The base teardown runs while the rows are still in place. Clearing the table afterwards
    // matters because it points into m_rows7h63, which dies with the fixture.
    void TearDown() override {
        Chip7H63Test::TearDown();
        Set7H63DeviceRowsForTest(NULL, 0);
    }
    // Call this before Start7H63, since the unit classes are chosen while the start builds the
    // topology. The setter takes just a pointer and a count, so the member keeps the storage
    // alive.
    void Rows(std::vector<C7H63_DEVICE_ROW> rows) {
        m_rows7h63 = std::move(rows);
        Set7H63DeviceRowsForTest(m_rows7h63.data(), ULONG(m_rows7h63.size()));
    }
    // The downcast is unchecked, so id must name a feature unit. A missing unit records a failure
    // and comes back as null, which Controls tests for but the direct callers do not.
    CUSBUAFeatureUnit* FeatureUnit(UCHAR id) {
        PCUSBUAUNIT unit = Unit(id);
        EXPECT_NE(unit, nullptr) << int(id);
        return static_cast<CUSBUAFeatureUnit*>(unit);
    }
    // The unit's controls in creation order: (kind, processes the stream).
    std::vector<std::pair<ULONG, bool>> Controls(UCHAR id) {
        CUSBUAFeatureUnit* unit = FeatureUnit(id);
        std::vector<std::pair<ULONG, bool>> out;
        ULONG count = 0;
        if (unit == nullptr || !NT_SUCCESS(unit->GetControlCount(&count))) {
            return out;
        }
        // GetControlAt counts from the control made last, so walking the index down restores
        // creation order: with two controls it visits 1, then 0.
        for (ULONG i = count; i-- > 0;) {
            PTOPOLOGYNODE node = NULL;
            EXPECT_EQ(unit->GetControlAt(i, &node), STATUS_SUCCESS);
            PVOID processor = NULL;
            const bool processes =
                NT_SUCCESS(node->QueryInterface(IID_IStreamProcessor, &processor));
            // A successful query took a reference, which has to be given back; the node itself
            // stays alive through its unit.
            if (processes) {
                static_cast<PSTREAMPROCESSOR>(processor)->Release();
            }
            out.emplace_back(node->GetKind(), processes);
        }
        return out;
    }
    // The entities whose vendor feature descriptor was asked for (GET_MEM).
    std::set<uint8_t> MemoryReads() {
        std::set<uint8_t> out;
        for (const usb::ControlRequest& r : usb::ControlLog(m_pdo)) {
            // 0xA1 is a class request to an interface, device to host. The high byte of wIndex
            // carries the entity id, and the set folds repeated reads of one unit together.
            if (r.bmRequestType == 0xA1 && r.bRequest == 0x85) {
                out.insert(uint8_t(r.wIndex >> 8));
            }
        }
        return out;
    }
    // The index counts from the control made last: on a unit with mute then volume, 0 is the
    // volume and 1 the mute.
    IBooleanControl* Boolean(UCHAR id, ULONG index) {
        PTOPOLOGYNODE node = NULL;
        EXPECT_EQ(FeatureUnit(id)->GetControlAt(index, &node), STATUS_SUCCESS);
        IBooleanControl* control = NULL;
        EXPECT_EQ(node->QueryInterface(IID_IBooleanControl, reinterpret_cast<PVOID*>(&control)),
                  STATUS_SUCCESS);
        control->Release();  // borrowed: the unit holds the node
        return control;
    }
    C7H63_DEVICE_ROW RecordingRow(C7H63RecordingUnit units) const {
        C7H63_DEVICE_ROW row = {};
        row.idVendor = kMaker;
        row.idProduct = 0x0763;
        row.ApplyDefaultRule = TRUE;
        row.RecordingUnits = units;
        return row;
    }

    std::vector<C7H63_DEVICE_ROW> m_rows7h63;
};

// The second member tells whether the node offers IStreamProcessor, which separates controls that
// work on the samples from those that do not.
const std::pair<ULONG, bool> kMute{NODE_KIND_MUTE, false}, kVolume{NODE_KIND_VOLUME, false};
const std::pair<ULONG, bool> kSoftMute{NODE_KIND_MUTE, true}, kSoftVolume{NODE_KIND_VOLUME, true};
const std::pair<ULONG, bool> kSwitch{NODE_KIND_DEV_SWITCH_22, false};

// Three starts in one test: without rows, then with a row for each of two recording unit classes.
// Each Rows call precedes the start it is meant for.
TEST_F(Units7H63Test, EachFeatureUnitIdGetsItsClass) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    using Nodes = std::vector<std::pair<ULONG, bool>>;
    EXPECT_EQ(Controls(13), (Nodes{kSoftMute, kSoftVolume})) << "the LED unit";
    EXPECT_EQ(Controls(16), (Nodes{kSoftMute})) << "the mute unit: its volume is not offered";
    for (UCHAR id : {8, 9, 11, 15}) {
        EXPECT_EQ(Controls(id), (Nodes{kMute, kVolume})) << int(id);
    }
    EXPECT_EQ(MemoryReads(), (std::set<uint8_t>{8, 9, 11, 15}))
        << "only the class creations read the vendor feature descriptor";
    // Unit 8 reads levels in the second scale (x 3/8 below 0 dB), unit 13 through the table.
    m_responder->SetFeatureValue(0, 8, 2, 1, {0x00, 0xF0});  // -16 dB
    // The bytes are little-endian in 1/256 dB, so 0xFE00 is -512, or -2 dB. The responder's
    // channel 1 is what GetLevelCur reads as channel 0.
    m_responder->SetFeatureValue(0, 13, 2, 1, {0x00, 0xFE});
    LONG level = 0;
    ASSERT_EQ(static_cast<IFeatureUnitLevel*>(FeatureUnit(8))->GetLevelCur(2, 0, &level),
              STATUS_SUCCESS);
    // Levels come back in 1/65536 dB: -16 dB x 3/8 = -6 dB.
    EXPECT_EQ(level, -6 * 65536);
    ASSERT_EQ(static_cast<IFeatureUnitLevel*>(FeatureUnit(13))->GetLevelCur(2, 0, &level),
              STATUS_SUCCESS);
    // The table turns the device's -2 dB into -32768, which is -0.5 dB.
    EXPECT_EQ(level, -128 * 256);

    // A row chooses the recording units' class: a register switch, or a software mute.
    Rows({RecordingRow(C7H63RecordingUnit::Scaled3WithSwitch)});
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    for (UCHAR id : {8, 15}) {
        EXPECT_EQ(Controls(id), (Nodes{kMute, kVolume, kSwitch})) << int(id);
    }
    // Index 0 is the switch here, as it was made after the mute and the volume.
    ASSERT_EQ(Boolean(8, 0)->SetValue(0, 1), STATUS_SUCCESS);
    // Bit 0x10 is set in both states and 0x20 is the one that moves: on gives 0x10, off gives
    // 0x30.
    EXPECT_EQ(m_chip->HidRegister(1) & 0x30, 0x10);
    ASSERT_EQ(Boolean(8, 0)->SetValue(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->HidRegister(1) & 0x30, 0x30);
    EXPECT_EQ(m_chip->HidRegister(1) & ~0x30, 0x3002 & ~0x30) << "the other bits stay";

    Rows({RecordingRow(C7H63RecordingUnit::Scaled4SoftMute)});
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    EXPECT_EQ(Controls(15), (Nodes{kSoftMute, kVolume}));
    const size_t sets = m_responder->Sets().size();
    // This unit has two controls again, so index 1 is the mute.
    ASSERT_EQ(Boolean(15, 1)->SetValue(0, 1), STATUS_SUCCESS);
    EXPECT_EQ(m_responder->Sets().size(), sets) << "the software mute sends nothing";
}

TEST_F(Units7H63Test, TheSpdifRecordingMuteActsWhileTheRecordingSelectorStandsOnItsInput) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    PTOPOLOGYNODE node = NULL;
    ASSERT_EQ(FeatureUnit(16)->GetControlAt(0, &node), STATUS_SUCCESS);
    // The casts step down one base at a time from the interface pointer to the concrete class.
    // They are unchecked and rely on unit 16's first listed control being this mute.
    auto* mute = static_cast<C7H63StreamMuteControl*>(static_cast<CUSBUAMuteControl*>(
        static_cast<CBooleanControl*>(static_cast<CTopologyNode*>(node))));
    EXPECT_EQ(mute->GetLink().GetInputNumber(), C7H63_STREAM_MUTE_SELECTION)
        << "unit 16 feeds the selector's third input";
    // The mute is set before the selector moves, so the two process() calls below differ in the
    // selection alone.
    ASSERT_EQ(mute->SetValue(0, 1), STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    format.Format.nChannels = 2;
    format.Format.nBlockAlign = 4;
    // Each call starts from fresh blocks of ones. Adding the first left and the last right sample
    // covers both channels and both ends of the block: 2 means untouched, 0 means silenced.
    auto process = [&] {
        float left[4] = {1, 1, 1, 1}, right[4] = {1, 1, 1, 1};
        float* blocks[2] = {left, right};
        EXPECT_EQ(static_cast<IStreamProcessor*>(mute)->Process(&format, blocks, 4), 0);
        return left[0] + right[3];
    };
    EXPECT_EQ(process(), 2.0f) << "the selector stands on the microphone";
    PCUSBUAUNIT selectorUnit = NULL;
    ASSERT_EQ(Hal7H63()->FindUnit(14, &selectorUnit), STATUS_SUCCESS);
    PTOPOLOGYNODE selectorNode = NULL;
    ASSERT_EQ(selectorUnit->GetControlAt(0, &selectorNode), STATUS_SUCCESS);
    ISelectorControl* selector = NULL;
    ASSERT_EQ(
        selectorNode->QueryInterface(IID_ISelectorControl, reinterpret_cast<PVOID*>(&selector)),
        STATUS_SUCCESS);
    EXPECT_EQ(selector->SetSelection(C7H63_STREAM_MUTE_SELECTION), STATUS_SUCCESS);
    selector->Release();
    EXPECT_EQ(process(), 0.0f) << "the S/PDIF input selected and muted";
}

TEST_F(Units7H63Test, TheOutputMuteDrivesTheLedWhenTheSettingsAskForIt) {
    ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
    // Without the setting the mute leaves register 1 alone.
    const size_t writes = m_chip->HidRegisterWrites().size();
    // Unit 13 makes its mute before its volume, so the mute is at index 1.
    ASSERT_EQ(Boolean(13, 1)->SetValue(0, 1), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->HidRegisterWrites().size(), writes);
    // Both settings are written through the running HAL's device object and the model is then
    // started again, so each pass checks a HAL built with them in place.
    for (UCHAR reverse : {0, 1}) {
        SCOPED_TRACE(reverse ? "reversed" : "plain");
        UCHAR one = 1;
        SettingsValue(Hal()->GetDeviceObject(), SETTINGS_WRITE, &one, 1,
                      reinterpret_cast<PCWSTR>(u"NeedMuteLED"));
        SettingsValue(Hal()->GetDeviceObject(), SETTINGS_WRITE, &reverse, 1,
                      reinterpret_cast<PCWSTR>(u"ReverseMuteLED"));
        ASSERT_EQ(Start7H63(Model7H63()), STATUS_SUCCESS);
        ASSERT_EQ(Boolean(13, 1)->SetValue(0, 1), STATUS_SUCCESS);
        // The mute still reaches the device as well: selector 1 on channel 0 of unit 13 holds 1.
        EXPECT_EQ(m_responder->FeatureValue(0, 13, 1, 0), std::vector<uint8_t>{1});
        // Bit 0x20 follows the mute and 0x10 stays set: plain gives 0x30 when muted and 0x10 when
        // not, and reversed swaps the two.
        EXPECT_EQ(m_chip->HidRegister(1) & 0x30, reverse ? 0x10 : 0x30);
        ASSERT_EQ(Boolean(13, 1)->SetValue(0, 0), STATUS_SUCCESS);
        EXPECT_EQ(m_chip->HidRegister(1) & 0x30, reverse ? 0x30 : 0x10);
    }
}

}  // namespace
