// driverimage_test_support.h - stand-in Topology and WaveRT miniports for tests that fill the
// driver's seams themselves (loading the image replaces them with the image's own), and a fixture
// that starts one device through the driver image with the audio-function responder answering.
#pragma once

#include <sim/wdk/audio_function.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/usb.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audiocontrolprotocol.h"
#include "driverimage.h"
#include "halclass.h"
#include "halfactory.h"
#include "identificationkey_test_support.h"
#include "streamengine_test_support.h"

namespace driver_image_test {

namespace usb = sim::wdk::usb;

// A miniport that names its subdevice and describes no pins.
inline NTSTATUS NewNamedMiniport(PUNKNOWN* unknown, const std::u16string& name) {
    auto* miniport = new (NonPagedPoolNx, 'iMsT')
        driver_test::CFakeSubdeviceMiniport(NULL, name.c_str(), [](ULONG id) { return id; });
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(miniport));
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

inline NTSTATUS NewTestTopologyMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE) {
    return NewNamedMiniport(unknown, u"Topology");
}

inline NTSTATUS NewTestWaveRTMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE,
                                      ULONG index) {
    return NewNamedMiniport(unknown, u"Wave" + std::u16string(1, char16_t(u'0' + index % 10)));
}

// The generic product string the factory and the class 1.0 HAL read (no chip test knows it).
inline void AnswerGenericProduct(usb::AudioFunction& responder) {
    responder.SetString(0x50, u"Generic USB Audio");
}

// Loads the driver image and starts devices on the responder's defaults.
class DeviceStartTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_AdapterFactories = {NULL, NewTestTopologyMiniport, NewTestWaveRTMiniport};
        g_HalFactory.CreateHal = NULL;
        ClearHalCreators();
        identification_test::InstallIdentificationKey();
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        m_driver = sim::wdk::io::LoadDriver(DriverImageEntry, u"Q4Z7", &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
    }
    void TearDown() override {
        Remove();
        if (m_driver != nullptr) {
            sim::wdk::io::UnloadDriver(m_driver);
        }
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        EXPECT_EQ(sim::wdk::io::LiveDeviceObjects(), 0u);
        g_AdapterFactories = {NULL, NULL, NULL};
        g_HalFactory.CreateHal = NULL;
        ClearHalCreators();
        KernelTest::TearDown();
    }
    // Plugs a device of this model and starts it; the start's status.
    NTSTATUS Start(const usb::DeviceModel& model) {
        Remove();
        m_pdo = usb::CreateDevicePdo(model);
        EXPECT_NE(m_pdo, nullptr);
        m_responder = std::make_unique<usb::AudioFunction>(model);
        AnswerGenericProduct(*m_responder);
        if (m_prepare) {
            m_prepare(*m_responder);
        }
        usb::SetControlHandler(m_pdo, m_responder->Handler());
        NTSTATUS status = sim::wdk::io::AddDevice(m_driver, m_pdo);
        m_added = NT_SUCCESS(status);
        return m_added ? sim::wdk::io::SendPnp(m_pdo, IRP_MN_START_DEVICE) : status;
    }
    void Remove() {
        if (m_pdo != nullptr) {
            if (m_added) {
                EXPECT_EQ(sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
            }
            m_added = false;
            sim::wdk::io::DeletePdo(m_pdo);
            m_pdo = nullptr;
        }
    }
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    bool m_added = false;
    // Scripts the responder of the next Start before the device starts.
    std::function<void(usb::AudioFunction&)> m_prepare;
    std::unique_ptr<usb::AudioFunction> m_responder;
};

}  // namespace driver_image_test
