// test_support.h - shared pieces of the driver core's tests: a Port Class adapter device on the
// simulated kernel (its FDO is what the settings and the INI reader take), and registry helpers.
#pragma once

#include <portcls.h>

#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/registry.h>

#include <string>
#include <vector>

namespace driver_test {

// A minimal adapter driver: Port Class entry points only, StartDevice does nothing.
inline NTSTATUS PlainStart(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}
inline NTSTATUS PlainAdd(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, PlainStart, 1, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}
inline NTSTATUS PlainEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, PlainAdd);
}

// A KernelTest with one added (not started) adapter device.
class AdapterDeviceTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        m_driver = sim::wdk::io::LoadDriver(PlainEntry, u"Q4Z7", nullptr);
        m_pdo = sim::wdk::io::CreatePdo();
        ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        m_fdo = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(m_fdo);
    }
    void TearDown() override {
        sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
        sim::wdk::io::DeletePdo(m_pdo);
        sim::wdk::io::UnloadDriver(m_driver);
        KernelTest::TearDown();
    }
    std::u16string SettingsPath() const {
        return sim::wdk::io::DriverKeyPath(m_pdo) + u"\\Settings";
    }
    std::vector<uint8_t> Stored(const std::u16string& name, const std::u16string& subKey = u"") {
        auto value = sim::wdk::registry::GetValue(
            SettingsPath() + (subKey.empty() ? u"" : u"\\" + subKey), name);
        return value ? value->data : std::vector<uint8_t>{0xEE, 0xEE};  // marks "absent"
    }

    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
};

inline const std::vector<uint8_t> kAbsent = {0xEE, 0xEE};

}  // namespace driver_test
