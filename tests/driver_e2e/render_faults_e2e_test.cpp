// render_faults_e2e_test.cpp - a render stream through the driver image that ends badly: its
// transfers cancelled under it, the pin stopped with transfers in flight, the device unplugged
// while it plays. Each ends without a hang, and nothing is left behind (pool, IRPs, pins, ports,
// device objects: the fixture's checks).
#include "render_e2e_support.h"

#include <usb.h>  // after the kernel headers the support brings, as the WDK requires

#include <thread>

namespace driver_e2e {
namespace {

constexpr char kFullSpeedFile[] = "anker-dongle.txt";
constexpr uint8_t kEndpoint = 0x01;

class RenderFaultsE2eTest : public RenderE2eTest {
  protected:
    void StartPlaying() {
        ASSERT_TRUE(StartDevice(kFullSpeedFile));
        ASSERT_TRUE(OpenRenderPin(0, m_format));
        m_sine = MarkedSine(m_format, m_format.sampleRate * 5);
        ASSERT_EQ(m_session->Start(driver_bench::EngineBuffer{}, driver_bench::SignalOf(m_sine)),
                  STATUS_SUCCESS);
        m_session->Run(500);
        ASSERT_GT(m_session->Reached().bytes.size(), 0u);
    }
    const WavFormat m_format = Pcm(2, 48000, 16);
    std::vector<uint8_t> m_sine;
};

TEST_F(RenderFaultsE2eTest, CancelledTransfersMidStreamEndCleanly) {
    StartPlaying();
    // The bus cancels the next few packets, as when the stack aborts what is queued.
    usb::FailIsochPackets(Pdo(), kEndpoint, USBD_STATUS_CANCELED, 30);
    m_session->Run(200);
    EXPECT_GE(m_session->Reached().failedPackets, 1u);
    m_session->Stop();
    m_session->Close();
    EXPECT_EQ(usb::PendingIsochTransfers(Pdo()), 0u);
    EXPECT_EQ(usb::IsochBandwidth(Pdo()), 0u);
}

TEST_F(RenderFaultsE2eTest, StoppingWithTransfersInFlightWaitsForThemAndGivesTheBandwidthBack) {
    StartPlaying();
    EXPECT_GT(usb::PendingIsochTransfers(Pdo()), 0u);
    EXPECT_EQ(m_session->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(usb::PendingIsochTransfers(Pdo()), 0u);
    // What did reach the device is still the sine from its start.
    ExpectDeliveredInOrder(m_session->Reached().bytes, m_sine, m_format.BlockAlign());
    m_session->Close();
    EXPECT_EQ(usb::IsochBandwidth(Pdo()), 0u);
    // The pin runs again from the start of a fresh buffer.
    ASSERT_TRUE(OpenRenderPin(0, m_format));
    usb::ClearIsochRecord(Pdo(), kEndpoint);
    ASSERT_EQ(m_session->Start(driver_bench::EngineBuffer{}, driver_bench::SignalOf(m_sine)),
              STATUS_SUCCESS);
    m_session->Run(300);
    EXPECT_GT(m_session->Reached().bytes.size(), 0u);
    ExpectDeliveredInOrder(m_session->Reached().bytes, m_sine, m_format.BlockAlign());
}

TEST_F(RenderFaultsE2eTest, UnpluggingWhilePlayingEndsTheStreamAndTheDeviceGoes) {
    StartPlaying();
    const size_t before = m_session->Reached().bytes.size();
    m_device->Unplug(*m_pin.function);
    m_session->Run(100);  // transfers come back failed; nothing more reaches the device
    EXPECT_EQ(usb::PendingIsochTransfers(Pdo()), 0u);
    EXPECT_LE(m_session->Reached().bytes.size(),
              before + 2 * m_format.sampleRate / 100 * m_format.BlockAlign());
    // Plug and Play removes the device while the audio stack still holds the pin; the stack sees
    // the device go and closes the pin, which lets the removal finish.
    NTSTATUS surprise = STATUS_UNSUCCESSFUL;
    std::thread pnp([&] { surprise = m_device->SurpriseRemove(*m_pin.function); });
    m_session->Stop();  // the stream may refuse, its device being gone; it must not hang
    m_session->Close();
    pnp.join();
    EXPECT_EQ(surprise, STATUS_SUCCESS);
    m_device->Remove();
}

}  // namespace
}  // namespace driver_e2e
