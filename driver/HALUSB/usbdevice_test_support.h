// usbdevice_test_support.h - shared pieces of the USB device object's tests: an aggregated fake
// HAL behind the factory seam, and a fixture with an adapter device over a USB device of the
// simulated bus (built from bytes or from an lsusb dump).
#pragma once

#include <portcls.h>

#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/registry.h>
#include <sim/wdk/usb.h>

#include <string>
#include <vector>

#include "memory.h"
#include "test_support.h"
#include "usb_device_model.h"
#include "usbdevice.h"
#include "usbdevicetable.h"

namespace usb_test {

// A tag of its own lets a test count the living fake HALs apart from all other pool blocks.
constexpr ULONG kFakeHalTag = MakePoolTag("FHal");

// What the fake HAL does and saw.
struct FakeHalScript {
    bool offerUsbHal = false;
    // Returned by ProbHW, so a test can make the HAL's hardware probe fail.
    NTSTATUS initStatus = STATUS_SUCCESS;
    ULONG streamCount = 0;
    ULONG streamFlags = 0;  // EndpointCapabilities::Flags of every stream
    // Given to the USB device through the factory's output, not through a HAL method.
    UCHAR controlInterface = 0;
    ULONG modeValue = 1;  // GetModeValue's answer
    // The device states passed to PowerChangeState, in the order of the calls.
    std::vector<DEVICE_POWER_STATE> powerStates;
    // Counts successful creations only; a failed allocation does not raise it.
    int created = 0;
};
// One object shared by the fake HAL, its factory and the tests. SetUp puts it back to the
// defaults, so a test must set its values after that.
inline FakeHalScript g_FakeHal;

// A HAL whose answers come from g_FakeHal at the time of each call, so a test can change them
// while the object lives.
class CFakeHal : public CAudioHal, public IUSBHal {
  public:
    explicit CFakeHal(PUNKNOWN outer) : CAudioHal(outer) {}
    // Both bases bring in the IUnknown methods. These three overrides send calls through either
    // base to CAudioHal, so there is one reference count whichever pointer is used.
    NTSTATUS QueryInterface(REFIID riid, PVOID* ppv) override {
        return CAudioHal::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CAudioHal::AddRef(); }
    ULONG Release() override { return CAudioHal::Release(); }
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        // IUSBHal is handled here because CAudioHal does not answer for it in this fake. Any other
        // id goes on to the base class.
        if (IsEqualGUID(id, IID_IUSBHal)) {
            if (!g_FakeHal.offerUsbHal) {
                *out = NULL;
                return STATUS_INVALID_PARAMETER;
            }
            *out = static_cast<IUSBHal*>(this);
            // Counts on the same path that Release takes when called through the returned pointer,
            // so the two balance.
            AddRef();
            return STATUS_SUCCESS;
        }
        return CAudioHal::NonDelegatingQueryInterface(id, out);
    }
    NTSTATUS ProbHW() override { return g_FakeHal.initStatus; }
    ULONG GetModeValue() override { return g_FakeHal.modeValue; }
    ULONG GetStreamCount() override { return g_FakeHal.streamCount; }
    NTSTATUS GetStreamInfo(ULONG index, EndpointCapabilities* caps) override {
        RtlZeroMemory(caps, sizeof(*caps));
        caps->Flags = g_FakeHal.streamFlags;
        // An index past the last stream is refused, but the structure has already been cleared and
        // given its flags by then.
        return index < g_FakeHal.streamCount ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    void PowerChangeState(POWER_STATE state) override {
        g_FakeHal.powerStates.push_back(state.DeviceState);
    }
    NTSTATUS UpdateMiniport(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetCallbackObject(PCALLBACK_OBJECT* object) override {
        *object = CAudioHal::GetCallbackObject();
        return STATUS_SUCCESS;
    }
};

// Stands in for the real factory behind g_HalFactory. If the allocation fails it returns before it
// writes either output. Otherwise the caller owns the one reference that is taken on the
// non-delegating interface.
inline NTSTATUS CreateFakeHal(CUSBDevice*, PUNKNOWN outer, PUNKNOWN* hal, PUCHAR controlInterface) {
    auto* object = NewPoolObject<CFakeHal>(NonPagedPoolNx, kFakeHalTag, outer);
    if (object == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ++g_FakeHal.created;
    // The non-delegating IUnknown, with its one reference.
    *hal = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(object));
    (*hal)->AddRef();
    *controlInterface = g_FakeHal.controlInterface;
    return STATUS_SUCCESS;
}

// A small class 1.0 device: one AudioControl interface and one streaming interface.
inline sim::wdk::usb::DeviceModel SmallDevice(USHORT vendor = 0x1234, USHORT product = 0x5678) {
    sim::wdk::usb::DeviceModel m;
    // 16-bit fields have the low byte first, so vendor 0x1234 becomes 34 12. Near the end, 1 and 2
    // are the string indexes of manufacturer and product, 0 means no serial number, and the last 1
    // is the number of configurations.
    m.deviceDescriptor = {18,
                          1,
                          0x00,
                          0x02,
                          0,
                          0,
                          0,
                          64,
                          UCHAR(vendor),
                          UCHAR(vendor >> 8),
                          UCHAR(product),
                          UCHAR(product >> 8),
                          0x00,
                          0x01,
                          1,
                          2,
                          0,
                          1};
    // The descriptors start at offsets 0, 9, 18, 27 and 36 and add up to 43 bytes. Only alternate
    // setting 1 of interface 1 has an endpoint, so the settings selected at start have no pipes.
    m.configurations = {{9,    2,    9 + 9 + 9 + 9 + 7,
                         0,    2,    1,
                         0,    0x80, 50,  // configuration
                         9,    4,    0,
                         0,    0,    1,
                         1,    0,    0,  // interface 0: control
                         9,    4,    1,
                         0,    0,    1,
                         2,    0,    0,  // interface 1 alt 0
                         9,    4,    1,
                         1,    1,    1,
                         2,    0,    0,  // interface 1 alt 1
                         7,    5,    0x01,
                         0x09, 0xC0, 0x00,
                         1}};  // its endpoint
    // The key is the string index and the language id, matching the indexes in the device
    // descriptor.
    m.strings[{1, 0x0409}] = sim::wdk::usb::StringDescriptor(u"Maker");
    m.strings[{2, 0x0409}] = sim::wdk::usb::StringDescriptor(u"Headset");
    return m;
}

// A test calls Plug and then Start; TearDown undoes both. A test that uses several devices has to
// release, remove and delete each one itself and then set m_pdo to nullptr.
class UsbDeviceTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_FakeHal = FakeHalScript();
        g_HalFactory.CreateHal = CreateFakeHal;
        m_driver = sim::wdk::io::LoadDriver(driver_test::PlainEntry, u"Q4Z7", nullptr);
    }
    // Goes from the top down: the device object, then the PDO, then the driver. The global factory
    // and device table are reset last, so that nothing carries over to the next test.
    void TearDown() override {
        ReleaseDevice();
        if (m_pdo != nullptr) {
            sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
            sim::wdk::io::DeletePdo(m_pdo);
        }
        sim::wdk::io::UnloadDriver(m_driver);
        g_HalFactory.CreateHal = NULL;
        SetUsbDeviceTableForTest(NULL, 0);
        KernelTest::TearDown();
    }
    // Plugs the device and adds the adapter device over it.
    void Plug(const sim::wdk::usb::DeviceModel& model) {
        m_pdo = sim::wdk::usb::CreateDevicePdo(model);
        ASSERT_NE(m_pdo, nullptr);
        ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        m_fdo = IoGetAttachedDeviceReference(m_pdo);
        // The reference is dropped at once. The pointer is good for as long as the device stays
        // attached, which is until the PnP remove.
        ObDereferenceObject(m_fdo);
    }
    // Returns void because the ASSERT macros leave the function with a plain return.
    void PlugDump(const std::string& file) {
        usb_descriptors::DumpError error;
        auto dump =
            usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
        ASSERT_TRUE(dump) << error.message;
        Plug(usb_descriptors::ToDeviceModel(*dump));
    }
    // NewUSBDevice and Init, as StartDevice does them.
    NTSTATUS Start() {
        PUNKNOWN unknown = nullptr;
        NTSTATUS status = NewUSBDevice(&unknown);
        // Nothing has been stored at this point, so ReleaseDevice has nothing to do after this
        // failure.
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_adapter = reinterpret_cast<PADAPTERCOMMON>(unknown);
        m_device = static_cast<CUSBDevice*>(m_adapter);
        // If Init fails, m_adapter stays set, and ReleaseDevice must still be called before the
        // next Start.
        return m_adapter->Init(nullptr, m_fdo, m_pdo, m_pdo);
    }
    void ReleaseDevice() {
        if (m_adapter != nullptr) {
            // The result must be 0: any reference that the driver or a test still holds is
            // reported here.
            EXPECT_EQ(m_adapter->Release(), 0u);
            m_adapter = nullptr;
            m_device = nullptr;
        }
    }
    // Takes the ids from the device object, so it can be used only between a Start that has read
    // the descriptors and ReleaseDevice.
    std::u16string InstanceKey() const {
        return u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_" +
               Hex(m_device->GetVendorId()) + u"&PID_" + Hex(m_device->GetProductId()) +
               u"\\5&2C0FFEE&0&1";
    }
    static std::u16string Hex(USHORT v) {
        char t[8];
        snprintf(t, sizeof(t), "%04X", v);
        // Takes the four digits without the terminator; 0x27 becomes "0027".
        return std::u16string(t, t + 4);
    }
    // Depends on the PDO alone, so a test can store settings after Plug and before Start reads
    // them.
    std::u16string SettingsPath() const {
        return sim::wdk::io::DriverKeyPath(m_pdo) + u"\\Settings";
    }

    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    PADAPTERCOMMON m_adapter = nullptr;
    // The same object as m_adapter under its class type. It holds no reference of its own and is
    // cleared together with m_adapter.
    CUSBDevice* m_device = nullptr;
};

}  // namespace usb_test
