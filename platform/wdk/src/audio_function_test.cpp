// audio_function_test.cpp - the audio-function responder: its defaults from the descriptors,
// scripts before defaults, what it records, and its string answers.
#include <gtest/gtest.h>
#include <sim/wdk/audio_function.h>
#include <sim/wdk/kernel_test.h>

namespace {

namespace usb = sim::wdk::usb;

// A class 2.0 function: a feature unit (id 5: mute and volume on the master), a clock (0x29).
usb::DeviceModel Model() {
    std::vector<uint8_t> c = {9, 2, 0,    0, 1,    1, 0,    0x80, 50,   9,    4,    0, 0,  0,    1,
                              1, 0, 0,    9, 0x24, 1, 0x00, 0x02, 0,    0,    0,    0, 10, 0x24, 6,
                              5, 1, 0x0F, 0, 0,    0, 0,    8,    0x24, 0x0A, 0x29, 3, 7,  0,    0};
    // Fills in the low byte of the total length, so the table can grow without a count kept by
    // hand. The high byte stays 0, which holds for tables under 256 bytes.
    c[2] = uint8_t(c.size());
    usb::DeviceModel m;
    // The product string index is 0x50, for which the model holds no text; the string test
    // supplies it.
    m.deviceDescriptor = {18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 0, 0x50, 0, 1};
    m.configurations = {c};
    return m;
}

// Builds a request for the responder directly, with no bus between. The length is independent of
// data, so a SET must pass both in agreement.
usb::ControlRequest Request(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                            uint16_t length, std::vector<uint8_t> data = {}) {
    usb::ControlRequest r;
    r.bmRequestType = type;
    r.bRequest = request;
    r.wValue = value;
    r.wIndex = index;
    r.wLength = length;
    r.data = std::move(data);
    return r;
}

class AudioFunctionTest : public sim::wdk::KernelTest {};

TEST_F(AudioFunctionTest, AnswersAnnouncedControlsAndStallsTheRest) {
    usb::AudioFunction f(Model());
    EXPECT_EQ(f.ClassVersion(0), 0x0200);
    // Volume RANGE: one subrange, -60 dB .. 0 dB in 1 dB steps.
    auto range = f.Answer(Request(0xA1, 0x02, 0x0200, 0x0500, 8));
    EXPECT_EQ(range.kind, usb::ControlReply::Kind::Ack);
    // Values have the low byte first and count 1/256 dB: 0xC400 is -15360, or -60 dB, then the
    // maximum 0 and the step 0x0100, 1 dB.
    EXPECT_EQ(range.data, (std::vector<uint8_t>{1, 0, 0x00, 0xC4, 0, 0, 0x00, 0x01}));
    // A SET is kept and recorded.
    EXPECT_EQ(f.Answer(Request(0x21, 0x01, 0x0200, 0x0500, 2, {0x00, 0xF6})).kind,
              usb::ControlReply::Kind::Ack);
    // The arguments are interface 0, unit 5, selector 2 and channel 0, the same control that
    // wIndex 0x0500 and wValue 0x0200 address. The bytes form 0xF600, -10 dB.
    EXPECT_EQ(f.FeatureValue(0, 5, 2, 0), (std::vector<uint8_t>{0x00, 0xF6}));
    EXPECT_EQ(f.Answer(Request(0xA1, 0x01, 0x0200, 0x0500, 2)).data,
              (std::vector<uint8_t>{0x00, 0xF6}));
    // The RANGE and CUR reads around the SET must not be recorded as sets.
    ASSERT_EQ(f.Sets().size(), 1u);
    // Not announced, a channel beyond the descriptor, MEM, vendor requests, unknown entities.
    for (const auto& r :
         {Request(0xA1, 0x01, 0x0300, 0x0500, 1), Request(0xA1, 0x01, 0x0201, 0x0500, 2),
          Request(0xA1, 0x03, 0x0010, 0x0500, 2), Request(0xC1, 0x81, 0x0800, 0x0300, 2),
          Request(0xA1, 0x01, 0x0100, 0x0900, 1)}) {
        EXPECT_EQ(f.Answer(r).kind, usb::ControlReply::Kind::Stall);
    }
    // The clock's defaults.
    EXPECT_EQ(f.Answer(Request(0xA1, 0x01, 0x0100, 0x2900, 4)).data,
              (std::vector<uint8_t>{0x80, 0xBB, 0, 0}));
    // Room for a two-byte count and two subranges of 12 bytes each: 2 + 2 * 12 = 26. Only the size
    // is checked.
    EXPECT_EQ(f.Answer(Request(0xA1, 0x02, 0x0100, 0x2900, 26)).data.size(), 26u);
}

TEST_F(AudioFunctionTest, ScriptsAnswerBeforeTheDefaultsMostRecentFirst) {
    usb::AudioFunction f(Model());
    usb::RequestMatch cur;
    // Just the request and value are set. The fields left alone do not restrict the match, so
    // requests with type 0xA1 and index 0x0500 are caught.
    cur.bRequest = 0x01;
    cur.wValue = 0x0200;
    f.Script(cur, usb::AnswerStall());
    // No limit on uses is set, so despite its name this script would go on answering; the returned
    // id is what allows it to be removed below.
    int shortOnce = f.Script(cur, usb::AnswerShort(1));
    EXPECT_EQ(f.Answer(Request(0xA1, 0x01, 0x0200, 0x0500, 2)).data.size(), 1u);
    f.Unscript(shortOnce);
    EXPECT_EQ(f.Answer(Request(0xA1, 0x01, 0x0200, 0x0500, 2)).kind,
              usb::ControlReply::Kind::Stall);
    auto failure = usb::AnswerFailure(STATUS_DEVICE_NOT_CONNECTED);
    // After one use the script no longer answers, and the older stall script beneath it is reached
    // again.
    failure.times = 1;
    f.Script(cur, failure);
    auto failed = f.Answer(Request(0xA1, 0x01, 0x0200, 0x0500, 2));
    EXPECT_EQ(failed.kind, usb::ControlReply::Kind::Fail);
    EXPECT_EQ(failed.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(f.Answer(Request(0xA1, 0x01, 0x0200, 0x0500, 2)).kind,
              usb::ControlReply::Kind::Stall);  // used up: the stall script again
    f.ClearScripts();
    f.Script(cur, usb::AnswerDelayed(30));
    auto delayed = f.Answer(Request(0xA1, 0x01, 0x0200, 0x0500, 2));
    EXPECT_EQ(delayed.delayMs, 30u);
    EXPECT_EQ(delayed.data.size(), 2u);  // the default answer, later
    // One for each Answer call above: short, stall, failure, stall and delayed. Requests that were
    // scripted, stalled or failed count as well.
    EXPECT_EQ(f.RequestCount(), 5u);
}

TEST_F(AudioFunctionTest, AnswersStringsTheModelLacks) {
    usb::AudioFunction f(Model());
    EXPECT_EQ(f.Answer(Request(0x80, 0x06, 0x0350, 0x0409, 255)).kind,
              usb::ControlReply::Kind::Stall);
    f.SetString(0x50, u"Headset");
    auto text = f.Answer(Request(0x80, 0x06, 0x0350, 0x0409, 255));
    // The request allows 255 bytes, but the reply is only as long as the descriptor itself.
    EXPECT_EQ(text.data, usb::StringDescriptor(u"Headset"));
    // Index 0 asks for the language list, which here holds the single language 0x0409.
    auto languages = f.Answer(Request(0x80, 0x06, 0x0300, 0, 255));
    EXPECT_EQ(languages.data, (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    EXPECT_EQ(f.Answer(Request(0x80, 0x06, 0x0100, 0, 18)).data.size(), 18u);
    // Stored as raw bytes and returned unchanged, even with a length byte of 0, so a test can
    // present a malformed descriptor that SetString would not build.
    f.SetStringDescriptor(0x51, {0, 3});
    EXPECT_EQ(f.Answer(Request(0x80, 0x06, 0x0351, 0x0409, 255)).data,
              (std::vector<uint8_t>{0, 3}));
}

}  // namespace
