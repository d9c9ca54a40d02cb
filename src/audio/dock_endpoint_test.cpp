/*
 * Tests the endpoint lookup and the property reader against a simulated Windows. lookup() runs the
 * whole sequence, from entering COM to the endpoint found, and turns either outcome into a string,
 * so tables of cases can compare plain text. Faults are injected by the name of the Windows call,
 * and leak checks follow the table cases to show that the early returns release their interfaces
 * too.
 */
#include "audio/dock_endpoint.h"

#include <thread>

#include <gtest/gtest.h>
#include <sim/test_support.h>

#include "audio/com_scope.h"

namespace sonvexa::audio {
namespace {

using Microsoft::WRL::ComPtr;
using sim::win32::Endpoint;
using sim::win32::PropertyValue;

// Holds the complete identity, including the backslash after MI_01, followed by an instance part.
constexpr char16_t kStationPath[] = u"USB\\VID_2E47&PID_0519&MI_01\\7&2F1C&0&0001";

Endpoint endpoint(std::u16string id, EDataFlow flow, DWORD state) {
    // Starts without properties, so a case that adds no path tests a missing one.
    return Endpoint{std::move(id), flow, state, {}};
}

// Runs the operation's usual sequence: enter COM, create the enumerator, look up the flow; yields
// the found endpoint's id or the error text.
std::string lookup(EDataFlow flow) {
    // Declared first and therefore destroyed last: the enumerator and the device must be released
    // before COM is left.
    Result<ComScope> scope = ComScope::enter();
    if (!scope.ok()) {
        return scope.error().text();
    }
    Result<ComPtr<IMMDeviceEnumerator>> enumerator = create_device_enumerator();
    if (!enumerator.ok()) {
        return enumerator.error().text();
    }
    Result<ComPtr<IMMDevice>> device = find_dock_endpoint(enumerator->Get(), flow);
    if (!device.ok()) {
        return device.error().text();
    }
    LPWSTR id = nullptr;
    EXPECT_EQ(device.value()->GetId(&id), S_OK);
    // Copies unit by unit into char, which is right for the ASCII ids used here, such as "b". The
    // copy has to be made before the id's memory is freed.
    std::string found = "found " + std::string(id, id + std::char_traits<char16_t>::length(id));
    CoTaskMemFree(id);
    return found;
}

class FindDockEndpointTest : public sim::win32::WorldTest {};

TEST_F(FindDockEndpointTest, FindsTheOneActiveStationEndpointOfTheFlow) {
    // The number in parentheses is E_INVALIDARG, the code that the lookup gives both of its own
    // errors.
    const std::string kNone =
        "Подключите станцию Varnel и включите аудиоустройство в Windows (0x80070057)";
    const std::string kTwo = "Подключите только одну станцию Varnel (0x80070057)";
    struct Case {
        const char* name;
        std::vector<Endpoint> endpoints;
        std::string result;
    } cases[] = {
        {"station among others",
         {endpoint(u"a", eRender, DEVICE_STATE_ACTIVE).with_device_path(u"HDAUDIO\\FUNC_01"),
          endpoint(u"b", eRender, DEVICE_STATE_ACTIVE).with_device_path(kStationPath),
          endpoint(u"c", eCapture, DEVICE_STATE_ACTIVE).with_device_path(kStationPath)},
         "found b"},
        {"lower-case path",
         {endpoint(u"b", eRender, DEVICE_STATE_ACTIVE)
              .with_device_path(u"usb\\vid_2e47&pid_0519&mi_01\\x")},
         "found b"},
        {"the friendly name plays no part",
         {endpoint(u"a", eRender, DEVICE_STATE_ACTIVE)
              .with_device_path(u"")
              .with_friendly_name(u"Pellix Varnel")},
         kNone},
        {"interface 00",
         {endpoint(u"a", eRender, DEVICE_STATE_ACTIVE)
              .with_device_path(u"USB\\VID_2E47&PID_0519&MI_00\\x")},
         kNone},
        {"path missing", {endpoint(u"a", eRender, DEVICE_STATE_ACTIVE)}, kNone},
        {"path of another type",
         {endpoint(u"a", eRender, DEVICE_STATE_ACTIVE)
              .with_property(DEVICE_PATH_KEY, PropertyValue::uint32(7))},
         kNone},
        {"path failing",
         {endpoint(u"a", eRender, DEVICE_STATE_ACTIVE)
              .with_property(DEVICE_PATH_KEY, PropertyValue::failing(E_ACCESSDENIED)),
          endpoint(u"b", eRender, DEVICE_STATE_ACTIVE).with_device_path(kStationPath)},
         "found b"},
        // 1024 units do not hold it: the read fails and counts as no path.
        {"path too long",
         {endpoint(u"a", eRender, DEVICE_STATE_ACTIVE)
              .with_device_path(kStationPath + std::u16string(1024, u'x'))},
         kNone},
        {"two stations",
         {endpoint(u"a", eRender, DEVICE_STATE_ACTIVE).with_device_path(kStationPath),
          endpoint(u"b", eRender, DEVICE_STATE_ACTIVE).with_device_path(kStationPath)},
         kTwo},
        {"one active, one disabled",
         {endpoint(u"a", eRender, DEVICE_STATE_DISABLED).with_device_path(kStationPath),
          endpoint(u"b", eRender, DEVICE_STATE_ACTIVE).with_device_path(kStationPath)},
         "found b"},
        {"only disabled",
         {endpoint(u"a", eRender, DEVICE_STATE_DISABLED).with_device_path(kStationPath)},
         kNone},
        {"none", {}, kNone},
    };
    for (const Case& c : cases) {
        // Endpoints of the case before would otherwise stay and could turn a single match into
        // two.
        sim::win32::reset();
        for (const Endpoint& e : c.endpoints) {
            sim::win32::add_endpoint(e);
        }
        EXPECT_EQ(lookup(eRender), c.result) << c.name;
        EXPECT_NO_WIN32_LEAKS() << c.name;
    }
}

TEST_F(FindDockEndpointTest, StopsAtTheSecondStationWithoutExaminingTheRest) {
    // Three matches are needed: with two, stopping at the second and walking to the end would look
    // the same.
    for (auto id : {u"a", u"b", u"c"}) {
        sim::win32::add_endpoint(
            endpoint(id, eCapture, DEVICE_STATE_ACTIVE).with_device_path(kStationPath));
    }
    EXPECT_EQ(lookup(eCapture), "Подключите только одну станцию Varnel (0x80070057)");
    // The stores of a and b were opened. A third call would mean that the walk went on after the
    // error was already certain.
    EXPECT_EQ(sim::win32::call_count("IMMDevice::OpenPropertyStore"), 2u);
}

TEST_F(FindDockEndpointTest, WindowsFailuresAndNullInterfacesEndTheLookup) {
    // The world holds one valid station, so without a fault the lookup would succeed and every
    // error text below is due to the injected fault.
    sim::win32::add_endpoint(
        endpoint(u"a", eRender, DEVICE_STATE_ACTIVE).with_device_path(kStationPath));
    struct Case {
        const char* function;
        bool null_interface;
        std::string result;
    } cases[] = {
        {"CoCreateInstance", false, "Access is denied. (0x80070005)"},
        {"CoCreateInstance", true, "The operation completed successfully. (0x00000000)"},
        {"IMMDeviceEnumerator::EnumAudioEndpoints", false, "Access is denied. (0x80070005)"},
        {"IMMDeviceEnumerator::EnumAudioEndpoints", true,
         "The operation completed successfully. (0x00000000)"},
        {"IMMDeviceCollection::GetCount", false, "Access is denied. (0x80070005)"},
        {"IMMDeviceCollection::Item", false, "Access is denied. (0x80070005)"},
        {"IMMDeviceCollection::Item", true, "The operation completed successfully. (0x00000000)"},
        {"IMMDevice::OpenPropertyStore", false, "Access is denied. (0x80070005)"},
        {"IMMDevice::OpenPropertyStore", true,
         "The operation completed successfully. (0x00000000)"},
        // A failing path read or clear only makes the endpoint not the station's.
        {"IPropertyStore::GetValue", false,
         "Подключите станцию Varnel и включите аудиоустройство в Windows (0x80070057)"},
        {"PropVariantClear", false,
         "Подключите станцию Varnel и включите аудиоустройство в Windows (0x80070057)"},
    };
    for (const Case& c : cases) {
        // Removes the previous fault but keeps the endpoint added above, which a full reset would
        // drop.
        sim::win32::clear_faults();
        if (c.null_interface) {
            sim::win32::return_null(c.function);
        } else {
            sim::win32::fail_call(c.function, E_ACCESSDENIED);
        }
        EXPECT_EQ(lookup(eRender), c.result) << c.function;
        EXPECT_NO_WIN32_LEAKS() << c.function;
    }
}

TEST_F(FindDockEndpointTest, ComScopeFailsOnASingleThreadedThreadAndBalancesOnAMultithreadedOne) {
    // The test enters apartments of its own choosing, so it uses a fresh thread and leaves the
    // test's thread as it was.
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // ComScope::enter is refused, so lookup returns that error before it creates an
        // enumerator.
        EXPECT_EQ(lookup(eRender), "Cannot change thread mode after it is set. (0x80010106)");
        EXPECT_EQ(sim::win32::current_apartment(), sim::win32::Apartment::kSingleThreaded);
        // The one entry is the test's own. A refused scope must not leave COM on exit, or it would
        // undo an entry it never made.
        EXPECT_EQ(sim::win32::current_com_entries(), 1u);
        CoUninitialize();

        // The thread can change its mode now because the single-threaded entry was closed just
        // before.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(lookup(eRender),
                  "Подключите станцию Varnel и включите аудиоустройство в Windows (0x80070057)");
        // The scope inside lookup entered a second time and left again, which brings the count
        // back to the test's one entry.
        EXPECT_EQ(sim::win32::current_com_entries(), 1u);
        CoUninitialize();
    }).join();
}

TEST_F(FindDockEndpointTest, PropertyTextFillsTheWholeBufferOrFailsWhenLonger) {
    // The buffer holds 1024 units including the terminator: 1023 characters just fit, while 1024
    // would need one unit more. The third property contains a lone surrogate, which has no UTF-8
    // form and is expected as U+FFFD.
    sim::win32::add_endpoint(
        endpoint(u"a", eRender, DEVICE_STATE_ACTIVE)
            .with_friendly_name(std::u16string(1023, u'n'))
            .with_device_path(std::u16string(1024, u'p'))
            .with_property(PKEY_Device_DeviceDesc, PropertyValue::string(u"x\xD800y")));
    // Has to outlive the ComPtrs below, so it is declared before them.
    Result<ComScope> scope = ComScope::enter();
    ASSERT_TRUE(scope.ok());
    ComPtr<IMMDeviceEnumerator> enumerator = create_device_enumerator().value();
    ComPtr<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDevice(u"a", &device), S_OK);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
    EXPECT_EQ(read_property_string(store.Get(), PKEY_Device_FriendlyName).value(),
              std::string(1023, 'n'));
    EXPECT_EQ(read_property_string(store.Get(), DEVICE_PATH_KEY).error().code(),
              STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(read_property_string(store.Get(), PKEY_Device_DeviceDesc).value(), "x\uFFFDy");
    // A second read gives the same text, so clearing the value after the first did no harm to the
    // store's property.
    EXPECT_EQ(read_property_string(store.Get(), PKEY_Device_DeviceDesc).value(), "x\uFFFDy");
    // Comes last because the fault would also break the reads above. The name itself converts
    // without trouble, so the error shows that a failed clear is reported even when the text is
    // ready.
    sim::win32::fail_call("PropVariantClear", E_OUTOFMEMORY);
    EXPECT_EQ(read_property_string(store.Get(), PKEY_Device_FriendlyName).error().code(),
              E_OUTOFMEMORY);
}

}  // namespace
}  // namespace sonvexa::audio
