/*
 * Exercises the simulated endpoint objects through their COM interfaces, while sim calls such as
 * add_endpoint and remove_endpoint change the world behind them. The fixture opens COM and creates
 * an enumerator before each of its tests, then undoes this in reverse order. Collections, devices
 * and property stores are reached from that enumerator, so the tests also cover how an object
 * behaves when its endpoint changes after it was handed out. The default-world test stands apart
 * from the fixture and sets up and resets the world itself.
 */
#include <mmdeviceapi.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <propvarutil.h>
#include <sim/test_support.h>
#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;
using sim::win32::Endpoint;
using sim::win32::PropertyValue;

class DeviceEnumeratorTest : public sim::win32::WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(
            CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(enumerator_.GetAddressOf())),
            S_OK);
    }
    void TearDown() override {
        // The enumerator has to be released while COM is still initialised on this thread, so it
        // goes before CoUninitialize rather than with the fixture's destructor.
        enumerator_.Reset();
        CoUninitialize();
        WorldTest::TearDown();
    }

    // Lists the ids of the matching endpoints in collection order, going through GetCount, Item
    // and GetId as a client would.
    std::vector<std::u16string> ids(EDataFlow flow, DWORD mask) {
        ComPtr<IMMDeviceCollection> collection;
        EXPECT_EQ(enumerator_->EnumAudioEndpoints(flow, mask, &collection), S_OK);
        UINT count = 0;
        EXPECT_EQ(collection->GetCount(&count), S_OK);
        std::vector<std::u16string> found;
        for (UINT i = 0; i < count; ++i) {
            ComPtr<IMMDevice> device;
            EXPECT_EQ(collection->Item(i, &device), S_OK);
            LPWSTR id = nullptr;
            EXPECT_EQ(device->GetId(&id), S_OK);
            // Copies the text, so the task memory can be freed straight away.
            found.emplace_back(id);
            CoTaskMemFree(id);
        }
        return found;
    }

    ComPtr<IMMDeviceEnumerator> enumerator_;
};

// The name r0 sorts before r1 but is added last, so the expected order r1, r0 tells insertion
// order from sorting by id.
TEST_F(DeviceEnumeratorTest, EnumeratesByFlowAndStateMaskInInsertionOrder) {
    sim::win32::add_endpoint({u"r1", eRender, DEVICE_STATE_ACTIVE, {}});
    sim::win32::add_endpoint({u"c1", eCapture, DEVICE_STATE_ACTIVE, {}});
    sim::win32::add_endpoint({u"r2", eRender, DEVICE_STATE_DISABLED, {}});
    sim::win32::add_endpoint({u"r3", eRender, DEVICE_STATE_UNPLUGGED, {}});
    sim::win32::add_endpoint({u"r0", eRender, DEVICE_STATE_ACTIVE, {}});

    EXPECT_EQ(ids(eRender, DEVICE_STATE_ACTIVE), (std::vector<std::u16string>{u"r1", u"r0"}));
    // The mask is matched bit by bit: r2 joins because it is disabled, while the unplugged r3
    // stays out.
    EXPECT_EQ(ids(eRender, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED),
              (std::vector<std::u16string>{u"r1", u"r2", u"r0"}));
    // With eAll the capture endpoint keeps its place between the render endpoints; results are not
    // grouped by flow.
    EXPECT_EQ(ids(eAll, DEVICE_STATE_ACTIVE), (std::vector<std::u16string>{u"r1", u"c1", u"r0"}));
    ComPtr<IMMDeviceCollection> collection;
    // 0x10 is the first bit above the defined device states, so the call fails instead of
    // returning an empty list.
    EXPECT_EQ(enumerator_->EnumAudioEndpoints(eRender, 0x10, &collection), E_INVALIDARG);
}

TEST_F(DeviceEnumeratorTest, PropertyStoreReadsMissingAsEmptyAndFailingAsItsFailure) {
    // One property holds text and another holds a failure, so both kinds of read can be checked on
    // a single store.
    sim::win32::add_endpoint(
        Endpoint{u"r1", eRender, DEVICE_STATE_ACTIVE, {}}.with_device_path(u"USB\\X").with_property(
            PKEY_Device_FriendlyName, PropertyValue::failing(E_ACCESSDENIED)));
    ComPtr<IMMDevice> device;
    ASSERT_EQ(enumerator_->GetDevice(u"r1", &device), S_OK);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);

    PROPVARIANT value;
    // with_device_path stores the path as an ordinary string property under this key.
    ASSERT_EQ(store->GetValue(sim::win32::kDeviceInstancePathKey, &value), S_OK);
    ASSERT_EQ(value.vt, VT_LPWSTR);
    EXPECT_EQ(std::u16string(value.pwszVal), u"USB\\X");
    // Frees the string that GetValue allocated before the variable is used again.
    PropVariantClear(&value);
    EXPECT_EQ(store->GetValue(PKEY_Device_FriendlyName, &value), E_ACCESSDENIED);
    // A key that was never set is not an error: the read succeeds and the value is empty.
    EXPECT_EQ(store->GetValue(PKEY_Device_DeviceDesc, &value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);

    // Changed "by Windows" after the store was opened: the store reads it live.
    sim::win32::set_endpoint_property(u"r1", PKEY_Device_DeviceDesc, PropertyValue::uint32(7));
    ASSERT_EQ(store->GetValue(PKEY_Device_DeviceDesc, &value), S_OK);
    EXPECT_EQ(value.vt, VT_UI4);
    PROPVARIANT written;
    InitPropVariantFromUInt32(1, &written);
    // The store was opened with STGM_READ, and the write is refused.
    EXPECT_EQ(store->SetValue(PKEY_Device_DeviceDesc, written), STG_E_ACCESSDENIED);
}

TEST_F(DeviceEnumeratorTest, InjectedNullInterfaceAndActivationOfUnknownFacet) {
    sim::win32::add_endpoint({u"r1", eRender, DEVICE_STATE_ACTIVE, {}});
    // The scripted null applies to one call. The first Item succeeds with a null device, and the
    // second returns a real one for the same index.
    sim::win32::return_null("IMMDeviceCollection::Item");
    ComPtr<IMMDeviceCollection> collection;
    ASSERT_EQ(enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection), S_OK);
    ComPtr<IMMDevice> device;
    EXPECT_EQ(collection->Item(0, &device), S_OK);
    EXPECT_EQ(device, nullptr);
    ASSERT_EQ(collection->Item(0, &device), S_OK);
    ASSERT_NE(device, nullptr);

    // No activator is registered for this id, so Activate gets past the presence check and fails
    // at the lookup.
    const IID unknown_facet = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    void* facet = nullptr;
    EXPECT_EQ(device->Activate(unknown_facet, CLSCTX_ALL, nullptr, &facet), E_NOINTERFACE);
    // The device object is still held here, which shows that GetState asks the world and not the
    // snapshot, whose state is active.
    sim::win32::remove_endpoint(u"r1");
    DWORD state = 0;
    EXPECT_EQ(device->GetState(&state), S_OK);
    EXPECT_EQ(state, static_cast<DWORD>(DEVICE_STATE_NOTPRESENT));
    // The call is counted even though it ended in E_NOINTERFACE.
    EXPECT_EQ(sim::win32::call_count("IMMDevice::Activate"), 1u);
}

TEST_F(DeviceEnumeratorTest, LeakedInterfaceShowsInTheLeakReport) {
    IMMDeviceEnumerator* leaked = nullptr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&leaked)),
        S_OK);
    // The fixture holds the enumerator and its COM entry; both show as well. Entries of threads
    // that earlier tests let die inside COM stay in the baseline, so only the live objects are
    // exact.
    const std::string report = sim::win32::leak_report();
    // The two live objects are the fixture's enumerator and the leaked one.
    EXPECT_THAT(report, ::testing::StartsWith("live COM objects: 2 (baseline 0)\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("unbalanced COM entries: "));
    // Released only after the report has been taken, so that the leak does not outlast this test.
    leaked->Release();
}

}  // namespace

namespace {

// Uses no fixture, so it builds the default world at the start and resets it at the end by itself.
// The ids are expected in the order in which the station's builder adds them: speakers, then
// microphone.
TEST(DefaultWorld, HoldsTheStationsRenderAndCaptureEndpoints) {
    sim::win32::reset_to_default_world();
    std::vector<std::u16string> ids = sim::win32::endpoint_ids();
    EXPECT_EQ(ids, (std::vector<std::u16string>{sim::win32::kDefaultSpeakersId,
                                                sim::win32::kDefaultMicrophoneId}));
    std::optional<sim::win32::Endpoint> speakers =
        sim::win32::find_endpoint(sim::win32::kDefaultSpeakersId);
    ASSERT_TRUE(speakers.has_value());
    EXPECT_EQ(speakers->flow, eRender);
    EXPECT_EQ(speakers->properties.at(sim::win32::kDeviceInstancePathKey).text(),
              u"USB\\VID_2E47&PID_0519&MI_01\\7&2F1C3A4B&0&0001");
    sim::win32::reset();
}

}  // namespace
