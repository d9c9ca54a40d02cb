// uac20_connector_e2e_test.cpp - a class 2.0 device's connector interrupts through the driver
// image: the first (class 2.0) configuration of apple-dongle, answering as a known chip, with one
// jack on its headset output terminal and one on its headset microphone whose connection the
// connector state reports. A connector message on the AudioControl interrupt endpoint names one
// terminal: the driver reads that terminal's jacks again and installs or removes every stream's
// WaveRT filter by its endpoint's jacks, so that unplugging the headset takes the filters away
// and plugging it in brings them back, at once: no virtual time passes, also with an
// "UpdateMiniportDelay" set (that delay belongs to an endpoint-type switch).
#include <sim/wdk/registry.h>

#include <algorithm>

#include "capture_e2e_support.h"
#include "uac20_e2e_support.h"

namespace driver_e2e {
namespace {

constexpr char kFile[] = "apple-dongle.txt";
constexpr uint8_t kControlInterface = 0;
constexpr uint8_t kInterruptEndpoint = 0x81;
constexpr uint8_t kHeadsetOutput = 3;  // output terminal, headset (render)
constexpr uint8_t kHeadsetInput = 4;   // input terminal, headset (capture)
constexpr uint32_t kOutputChannels = 0x3;
constexpr uint32_t kInputChannels = 0x4;
constexpr uint8_t kConnectorControl = 2;

usb::RequestMatch ClassGet(uint16_t value, uint8_t entity) {
    usb::RequestMatch m;
    m.bmRequestType = 0xA1;
    m.bRequest = 0x01;
    m.wValue = value;
    m.wIndex = uint16_t(entity << 8 | kControlInterface);
    return m;
}

// One jack on the channels; its configuration leaves the connection to the connector state
// (green, 3.5 mm).
std::vector<uint8_t> OneJack(uint32_t channels) {
    const uint32_t configuration = 0x00014000;
    std::vector<uint8_t> list = {1};
    for (uint32_t word : {channels, configuration}) {
        for (int b = 0; b < 4; ++b) {
            list.push_back(uint8_t(word >> (8 * b)));
        }
    }
    return list;
}

// The connector state: the channels of the terminal that are connected.
std::vector<uint8_t> Connected(uint32_t channels) {
    return {uint8_t(channels != 0 ? 1 : 0), uint8_t(channels),       uint8_t(channels >> 8),
            uint8_t(channels >> 16),        uint8_t(channels >> 24), 0};
}

// A class-specific CUR message of the connector control of a terminal of the AudioControl
// interface.
std::vector<uint8_t> ConnectorMessage(uint8_t terminal) {
    return {0, 1, 0, kConnectorControl, kControlInterface, terminal};
}

class Uac20ConnectorE2eTest : public CaptureE2eTest {
  protected:
    void SetUp() override {
        CaptureE2eTest::SetUp();
        usb::DeviceModel model = FixtureModel(kFile);
        model.configurations.resize(1);  // the class 2.0 configuration the driver selects
        ASSERT_TRUE(StartModel(model, kFile, [this](usb::AudioFunction& f) {
            AnswerAsKnownChip(f);
            f.Script(ClassGet(0x02FF, kHeadsetOutput), usb::AnswerData(OneJack(kOutputChannels)));
            f.Script(ClassGet(0x02FF, kHeadsetInput), usb::AnswerData(OneJack(kInputChannels)));
            m_responder = &f;
            SetHeadset(true);
        }));
        m_pdo = m_device->Functions().at(0).pdo;
        // The HAL's thread keeps one interrupt transfer pending.
        ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));
    }
    // What the connector state reports from now on, for both terminals.
    void SetHeadset(bool plugged) {
        for (int id : m_connectorScripts) {
            m_responder->Unscript(id);
        }
        m_connectorScripts = {
            m_responder->Script(ClassGet(0x0200, kHeadsetOutput),
                                usb::AnswerData(Connected(plugged ? kOutputChannels : 0))),
            m_responder->Script(ClassGet(0x0200, kHeadsetInput),
                                usb::AnswerData(Connected(plugged ? kInputChannels : 0))),
        };
    }
    // The device sends the message; back once the driver has armed the next interrupt transfer.
    void Interrupt(const std::vector<uint8_t>& message) {
        usb::PostInterruptData(m_pdo, kInterruptEndpoint, message);
        ASSERT_TRUE(usb::WaitForPendingRequests(m_pdo, 1));
        EXPECT_EQ(usb::PostedDataWaiting(m_pdo, kInterruptEndpoint), 0u);
    }
    // The WaveRT filters Port Class has now (every subdevice but the Topology filter).
    size_t WaveFilters() {
        PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(fdo);
        const auto subdevices = sim::wdk::portcls::Subdevices(fdo);
        return size_t(std::count_if(subdevices.begin(), subdevices.end(), [](const auto& s) {
            return s.name != driver_bench::kTopologyFilterName;
        }));
    }

    bool HasRenderPin() {
        return driver_bench::FindRenderPinOf(*m_device, m_device->Functions().at(0),
                                             Pcm(2, 48000, 16))
            .has_value();
    }
    bool HasCapturePin() {
        return FindCapturePinOf(*m_device, m_device->Functions().at(0), Pcm(1, 48000, 16))
            .has_value();
    }

    usb::AudioFunction* m_responder = nullptr;
    std::vector<int> m_connectorScripts;
    PDEVICE_OBJECT m_pdo = nullptr;
};

// The headset is unplugged and plugged in again; the device sends a message for each terminal
// whose connector changed, in either order.
TEST_F(Uac20ConnectorE2eTest, EachTerminalsConnectorMessageTakesItsStreamAwayAndBringsItBack) {
    sim::wdk::registry::SetValue(sim::wdk::io::DriverKeyPath(m_pdo) + u"\\Settings",
                                 u"UpdateMiniportDelay", REG_BINARY, {0xF4, 0x01, 0, 0});  // 500
    ASSERT_EQ(WaveFilters(), 2u);
    EXPECT_TRUE(HasRenderPin());
    EXPECT_TRUE(HasCapturePin());
    const int64_t before = sim::wdk::Now100ns();

    SetHeadset(false);
    Interrupt(ConnectorMessage(kHeadsetOutput));
    EXPECT_EQ(WaveFilters(), 1u);
    EXPECT_FALSE(HasRenderPin());
    EXPECT_TRUE(HasCapturePin());  // its terminal has not reported yet
    Interrupt(ConnectorMessage(kHeadsetInput));
    EXPECT_EQ(WaveFilters(), 0u);
    Interrupt(ConnectorMessage(kHeadsetInput));  // nothing changed: nothing comes back
    EXPECT_EQ(WaveFilters(), 0u);

    SetHeadset(true);
    Interrupt(ConnectorMessage(kHeadsetInput));
    EXPECT_EQ(WaveFilters(), 1u);
    EXPECT_TRUE(HasCapturePin());
    EXPECT_FALSE(HasRenderPin());
    Interrupt(ConnectorMessage(kHeadsetOutput));
    EXPECT_EQ(WaveFilters(), 2u);
    EXPECT_TRUE(HasRenderPin());
    EXPECT_EQ(sim::wdk::Now100ns(), before);  // nothing waited for the clock

    // The filter that came back streams.
    const CaptureCase c = {kFile, Pcm(1, 48000, 16), 2, 1, 0x83, 0};
    ASSERT_TRUE(OpenAndRun(c));
    ExpectTheRampFor(c, 1000);
    ExpectClosedCleanly(c);
}

// Messages that are not the connector control of a terminal leave the filters as they are,
// whatever the jacks now report.
TEST_F(Uac20ConnectorE2eTest, OnlyATerminalsConnectorMessageLooksAtTheJacksAgain) {
    SetHeadset(false);
    const std::vector<uint8_t> others[] = {
        {0, 1, 0, 8, kControlInterface, kHeadsetInput},      // another control of the terminal
        {0, 1, 1, 2, kControlInterface, 2},                  // a feature unit's volume
        {1, 1, 0, kConnectorControl, kControlInterface, 3},  // vendor-specific
        {0, 1, 0, kConnectorControl, 1, kHeadsetOutput},     // another interface
        {0, 1, 0, kConnectorControl, kControlInterface},     // five bytes
    };
    for (const auto& message : others) {
        Interrupt(message);
        EXPECT_EQ(WaveFilters(), 2u);
    }
    Interrupt(ConnectorMessage(kHeadsetOutput));
    EXPECT_EQ(WaveFilters(), 1u);
    EXPECT_FALSE(HasRenderPin());
}

}  // namespace
}  // namespace driver_e2e
