// audio_function_streaming_test.cpp - the responder's streaming-side requests: the endpoint
// sampling-frequency SET_CUR follows the endpoint's class-specific bmAttributes, and the class 2.0
// valid alternate settings control of a streaming interface answers its scripted bitmap.
#include <gtest/gtest.h>
#include <sim/wdk/audio_function.h>
#include <sim/wdk/kernel_test.h>

namespace {

namespace usb = sim::wdk::usb;
using Kind = usb::ControlReply::Kind;

// Interface 1, setting 1: OUT endpoint 0x01 announcing the sampling frequency control
// (bmAttributes 0x01), IN endpoint 0x82 without it (0x00); endpoint 0x03 has no class-specific
// descriptor.
usb::DeviceModel Model() {
    std::vector<uint8_t> c = {9, 2,    0,    0,    1,   1, 0, 0x80, 50,  //
                              9, 4,    1,    1,    3,   1, 2, 0,    0,   //
                              9, 5,    0x01, 0x05, 200, 0, 1, 0,    0,   //
                              7, 0x25, 1,    0x01, 0,   0, 0,            //
                              9, 5,    0x82, 0x05, 200, 0, 1, 0,    0,   //
                              7, 0x25, 1,    0x00, 0,   0, 0,            //
                              9, 5,    0x03, 0x05, 200, 0, 1, 0,    0};
    c[2] = uint8_t(c.size());
    usb::DeviceModel m;
    m.deviceDescriptor = {18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 0, 0, 0, 1};
    m.configurations = {c};
    return m;
}

usb::ControlRequest Request(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                            std::vector<uint8_t> data = {}, uint16_t length = 3) {
    usb::ControlRequest r;
    r.bmRequestType = type;
    r.bRequest = request;
    r.wValue = value;
    r.wIndex = index;
    r.wLength = length;
    r.data = std::move(data);
    return r;
}

class AudioFunctionStreamingTest : public sim::wdk::KernelTest {};

TEST_F(AudioFunctionStreamingTest, RateSetCurStallsWhereTheEndpointLacksTheControl) {
    usb::AudioFunction f(Model());
    const std::vector<uint8_t> rate44k = {0x44, 0xAC, 0x00};
    struct Row {
        uint16_t endpoint;
        Kind expected;
    } rows[] = {{0x01, Kind::Ack}, {0x82, Kind::Stall}, {0x03, Kind::Stall}, {0x04, Kind::Stall}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.endpoint);
        EXPECT_EQ(f.Answer(Request(0x22, 0x01, 0x0100, row.endpoint, rate44k)).kind, row.expected);
    }
    // The accepted rate is kept; the refused one changed nothing.
    EXPECT_EQ(f.Answer(Request(0xA2, 0x81, 0x0100, 0x01)).data, rate44k);
    EXPECT_EQ(f.Answer(Request(0xA2, 0x81, 0x0100, 0x82)).data,
              (std::vector<uint8_t>{0x80, 0xBB, 0x00}));
}

TEST_F(AudioFunctionStreamingTest, ValidAlternateSettingsAnswerTheScriptedBitmap) {
    usb::AudioFunction f(Model());
    const auto get = Request(0xA1, 0x01, 0x0200, 0x0001, {}, 2);
    EXPECT_EQ(f.Answer(get).kind, Kind::Stall);  // not scripted
    f.SetValidAlternateSettings(1, {0x06});
    auto answer = f.Answer(get);
    EXPECT_EQ(answer.kind, Kind::Ack);
    EXPECT_EQ(answer.data, (std::vector<uint8_t>{1, 0x06}));
    f.SetValidAlternateSettings(1, {0x07, 0x01});
    EXPECT_EQ(f.Answer(get).data, (std::vector<uint8_t>{2, 0x07, 0x01}));
    // Only GET CUR of that control is served; a short answer comes from a script.
    EXPECT_EQ(f.Answer(Request(0x21, 0x01, 0x0200, 0x0001, {1, 6}, 2)).kind, Kind::Stall);
    EXPECT_EQ(f.Answer(Request(0xA1, 0x02, 0x0200, 0x0001)).kind, Kind::Stall);
    EXPECT_EQ(f.Answer(Request(0xA1, 0x01, 0x0100, 0x0001)).kind, Kind::Stall);
    f.Script({0xA1, 0x01, 0x0200, 0x0001}, usb::AnswerShort(1));
    EXPECT_EQ(f.Answer(get).data, (std::vector<uint8_t>{2}));
}

}  // namespace
