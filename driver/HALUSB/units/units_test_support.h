// units_test_support.h - shared pieces of the unit classes' tests: a device model built from
// AudioControl entity descriptors, the audio-function responder answering for it on the
// simulated bus, a USB device object that submits every URB to that bus, and a HAL for the
// units to add their controls to.
#pragma once

#include <gtest/gtest.h>
#include <sim/wdk/audio_function.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/usb.h>

#include <usbioctl.h>

#include <memory>
#include <vector>

#include "audiohal.h"
#include "memory.h"
#include "test_support.h"
#include "usbinterfaces.h"
#include "unit_bus_device.h"
#include "usbuaunit.h"

namespace units_test {

namespace usb = sim::wdk::usb;
constexpr ULONG kTestTag = MakePoolTag("UnTT");

// A device whose only interface is an AudioControl interface holding the given entities.
inline usb::DeviceModel AudioControlModel(USHORT bcdADC,
                                          const std::vector<std::vector<uint8_t>>& entities) {
    std::vector<uint8_t> body;
    size_t headerAt = 0;
    body.insert(body.end(), {9, 4, kInterface, 0, 0, 1, 1, 0, 0});  // AudioControl interface
    headerAt = body.size();
    if (bcdADC >= 0x0200) {
        body.insert(body.end(), {9, 0x24, 1, 0x00, 0x02, 0, 0, 0, 0});
    } else {
        body.insert(body.end(), {9, 0x24, 1, 0x00, 0x01, 0, 0, 0, 1});
    }
    size_t total = 9;
    for (const auto& e : entities) {
        body.insert(body.end(), e.begin(), e.end());
        total += e.size();
    }
    size_t totalAt = headerAt + (bcdADC >= 0x0200 ? 6 : 5);
    body[totalAt] = uint8_t(total);
    body[totalAt + 1] = uint8_t(total >> 8);
    std::vector<uint8_t> config = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    config.insert(config.end(), body.begin(), body.end());
    config[2] = uint8_t(config.size());
    config[3] = uint8_t(config.size() >> 8);
    usb::DeviceModel model;
    model.deviceDescriptor = {18,   1,    0x00, 0x02, 0,    0, 0, 64, 0x34,
                              0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0,  1};
    model.configurations = {config};
    return model;
}

// A fixture: an adapter device (its FDO keeps the saved values), the bus device, the responder.
class UnitBusTest : public driver_test::AdapterDeviceTest {
  public:
    void SetUp() override {
        AdapterDeviceTest::SetUp();
        hal = NewPoolObject<CUnitBusHal>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL));
        ASSERT_NE(hal, nullptr);
        hal->AddRef();
        ASSERT_EQ(hal->Init(NULL, m_fdo, m_fdo, m_pdo), STATUS_SUCCESS);
        device = NewPoolObject<CBusUsbDevice>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL));
        ASSERT_NE(device, nullptr);
        device->AddRef();
        hal->m_device = device;
    }
    void TearDown() override {
        for (PTOPOLOGYNODE unit : units) {
            unit->Release();
        }
        units.clear();
        if (hal != nullptr) {
            static_cast<IAdapterCommon*>(hal)->Release();
        }
        if (device != nullptr) {
            device->Release();
        }
        if (busPdo != nullptr) {
            sim::wdk::io::DeletePdo(busPdo);
        }
        sim::wdk::pool::ClearFailures();
        AdapterDeviceTest::TearDown();
    }
    // Puts a device with these entities on the bus, answered by a fresh responder.
    void Plug(USHORT bcdADC, const std::vector<std::vector<uint8_t>>& entities) {
        if (busPdo != nullptr) {
            sim::wdk::io::DeletePdo(busPdo);
        }
        usb::DeviceModel model = AudioControlModel(bcdADC, entities);
        busPdo = usb::CreateDevicePdo(model);
        ASSERT_NE(busPdo, nullptr);
        function = std::make_unique<usb::AudioFunction>(model);
        usb::SetControlHandler(busPdo, function->Handler());
        device->m_pdo = busPdo;
    }
    // A unit of class U created over Descriptor; released at the end of the test.
    template <class U>
    U* Create(const std::vector<uint8_t>& descriptor, NTSTATUS expected = STATUS_SUCCESS) {
        U* unit = NewPoolObject<U>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), ULONG(0));
        EXPECT_NE(unit, nullptr);
        static_cast<PTOPOLOGYNODE>(unit)->AddRef();
        units.push_back(static_cast<PTOPOLOGYNODE>(unit));
        EXPECT_EQ(unit->Create(descriptor.data(), Adapter(), Adapter()), expected);
        return unit;
    }
    PUNKNOWN Adapter() const { return static_cast<IAdapterCommon*>(hal); }
    std::vector<usb::ControlRequest> Log() const { return usb::ControlLog(busPdo); }
    void ClearLog() { usb::ClearControlLog(busPdo); }
    // The requests of the log that match bRequest and wValue.
    std::vector<usb::ControlRequest> Requests(uint8_t request, uint16_t value) const {
        std::vector<usb::ControlRequest> out;
        for (const auto& r : Log()) {
            if (r.bRequest == request && r.wValue == value) {
                out.push_back(r);
            }
        }
        return out;
    }
    // The control of the unit at Index (from the head: created last), borrowed.
    static PTOPOLOGYNODE ControlAt(CUSBUAUnit* unit, ULONG index) {
        PTOPOLOGYNODE control = NULL;
        EXPECT_EQ(unit->GetControlAt(index, &control), STATUS_SUCCESS);
        return control;
    }
    template <class I>
    static I* Query(PTOPOLOGYNODE node, REFIID id) {
        I* out = NULL;
        EXPECT_EQ(node->QueryInterface(id, reinterpret_cast<PVOID*>(&out)), STATUS_SUCCESS);
        if (out != NULL) {
            out->Release();  // borrowed: the node lives as long as its unit
        }
        return out;
    }
    void Save(const std::u16string& name, std::vector<uint8_t> bytes) {
        sim::wdk::registry::SetValue(SettingsPath(), name, REG_BINARY, bytes);
    }
    static usb::RequestMatch Match(uint8_t type, uint8_t request, uint16_t value) {
        usb::RequestMatch m;
        m.bmRequestType = type;
        m.bRequest = request;
        m.wValue = value;
        return m;
    }

    CUnitBusHal* hal = nullptr;
    CBusUsbDevice* device = nullptr;
    PDEVICE_OBJECT busPdo = nullptr;
    std::unique_ptr<usb::AudioFunction> function;
    std::vector<PTOPOLOGYNODE> units;
};

}  // namespace units_test
