/*
 * Checks list_hid_devices and release_from_hardware_ids against a simulated Windows. Each fixture
 * test plugs in interfaces, may make a named system call fail, and then compares the listing and
 * sometimes the number of calls made. The simulated system is shared state changed through free
 * functions, so interfaces and faults have to be set before the listing that should meet them. The
 * reading of release numbers is also tested by itself, on plain lists of identifiers.
 */
#include "audio/hid_devices.h"

#include <windows.h>

#include <hidpi.h>

#include <gtest/gtest.h>
#include <sim/hid.h>
#include <sim/test_support.h>

namespace sonvexa::audio {
namespace {

using sim::win32::configret_fault;
using sim::win32::hid_collection;
using sim::win32::HidInterface;

// One interface of a fixed test device; the tests vary only the collection, the usage and the
// version. The last character of the instance text is computed as '0' plus the collection, so the
// collection has to stay within 0 to 9: 2 gives a text ending in "0002".
HidInterface station(int collection, USHORT page, USHORT usage, USHORT version = 0x0100) {
    return hid_collection(0x2E47, 0x0519, version, 3, collection, page, usage,
                          u"8&2f1c3a4b&0&000" + std::u16string(1, u'0' + collection));
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value. The error text is read
// only when the check fails, and the empty list returned then lets the calling test go on.
std::vector<HidDeviceInfo> listed() {
    auto devices = list_hid_devices();
    EXPECT_TRUE(devices.ok()) << devices.error().text;
    return devices.ok() ? devices.value() : std::vector<HidDeviceInfo>{};
}

class HidDevicesTest : public sim::win32::WorldTest {};

TEST_F(HidDevicesTest, ListsEveryPresentInterfaceInOrderWithoutAFilter) {
    // No devices at all is a success with an empty list, not an error.
    EXPECT_EQ(listed(), std::vector<HidDeviceInfo>{});

    // Collection 2 goes in before collection 1, with another device between them, so a listing
    // that sorted or grouped its result would fail here.
    sim::win32::add_hid_interface(station(2, 0xFF00, 0x0001));
    sim::win32::add_hid_interface(
        hid_collection(0x3A71, 0x0C21, 0x0210, 0, 0, 0x0001, 0x0006, u"7&15d3e2a&0&0000"));
    sim::win32::add_hid_interface(station(1, 0x000C, 0x0001, 0x0203));
    EXPECT_EQ(listed(), (std::vector<HidDeviceInfo>{{0x2E47, 0x0519, 0x0100, 0xFF00, 0x0001},
                                                    {0x3A71, 0x0C21, 0x0210, 0x0001, 0x0006},
                                                    {0x2E47, 0x0519, 0x0203, 0x000C, 0x0001}}));
    // One open per interface; the earlier empty listing added none.
    EXPECT_EQ(sim::win32::call_count("CreateFileW"), 3u);
    EXPECT_EQ(sim::win32::call_count("CM_Locate_DevNodeW"), 0u);  // every version was known
}

TEST_F(HidDevicesTest, LeavesOutWhatCannotBeOpenedOrIdentifiedAndReadsMissingCapsAsZero) {
    HidInterface locked = station(1, 0x000C, 0x0001);
    locked.openable = false;
    HidInterface no_caps = station(2, 0x000B, 0x0005);
    no_caps.has_caps = false;
    sim::win32::add_hid_interface(locked);
    sim::win32::add_hid_interface(no_caps);
    sim::win32::add_hid_interface(station(3, 0xFF00, 0x0001));
    sim::win32::add_hid_interface(station(4, 0xFF00, 0x0002));
    // The last argument picks which call fails, counted over the calls really made. The locked
    // interface never gets as far as its attributes, so call 2 belongs to collection 3.
    sim::win32::fail_call("HidD_GetAttributes", HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), 2);
    sim::win32::fail_call("HidP_GetCaps", HIDP_STATUS_INVALID_PREPARSED_DATA, 1);

    // The locked one is not opened, the third cannot tell its ids; the second has no preparsed
    // data and the capabilities of the fourth cannot be parsed.
    EXPECT_EQ(listed(), (std::vector<HidDeviceInfo>{{0x2E47, 0x0519, 0x0100, 0, 0},
                                                    {0x2E47, 0x0519, 0x0100, 0, 0}}));
    // Four interfaces but three calls, because the locked one is dropped before its attributes are
    // asked for.
    EXPECT_EQ(sim::win32::call_count("HidD_GetAttributes"), 3u);
}

TEST_F(HidDevicesTest, AReleaseNumberOfZeroIsTakenFromTheHardwareIds) {
    struct Case {
        const char* name;
        std::vector<std::u16string> hardware_ids;
        const char* failing;  // a configuration manager call that fails, or null
        USHORT release;
    } cases[] = {
        {"REV_ in the most specific id",
         {u"HID\\VID_2E47&PID_0519&REV_0100&MI_03&Col01", u"HID\\VID_2E47&PID_0519&MI_03&Col01"},
         nullptr,
         0x0100},
        {"lower case, in a later id",
         {u"HID_DEVICE", u"hid\\vid_2e47&pid_0519&rev_01a0"},
         nullptr,
         0x01A0},
        {"no REV_ anywhere", {u"HID\\VID_2E47&PID_0519&MI_03", u"HID_DEVICE"}, nullptr, 0},
        {"no hardware ids", {}, nullptr, 0},
        {"instance id unreadable",
         {u"HID\\VID_2E47&PID_0519&REV_0100"},
         "CM_Get_Device_Interface_PropertyW",
         0},
        {"device node not found", {u"HID\\VID_2E47&PID_0519&REV_0100"}, "CM_Locate_DevNodeW", 0},
        {"hardware ids unreadable",
         {u"HID\\VID_2E47&PID_0519&REV_0100"},
         "CM_Get_DevNode_PropertyW",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run in one test body, so without this reset the interfaces and faults of
        // earlier cases would still be there and the one-element list below would not match.
        sim::win32::reset();
        // Version 0 is what sends the listing to the hardware identifiers.
        HidInterface hid = station(1, 0x000C, 0x0001, 0);
        hid.hardware_ids = c.hardware_ids;
        sim::win32::add_hid_interface(hid);
        if (c.failing != nullptr) {
            sim::win32::fail_call(c.failing, configret_fault(CR_FAILURE), 1,
                                  sim::win32::kEveryCall);
        }
        // A failed lookup costs only the release number: the interface is still listed, with 0.
        EXPECT_EQ(listed(), (std::vector<HidDeviceInfo>{{0x2E47, 0x0519, c.release, 0x000C, 1}}));
        // Checked inside the loop so that a leak is reported under the case that caused it,
        // including the cases whose lookup breaks off halfway.
        EXPECT_NO_WIN32_LEAKS();
    }
}

TEST(ReleaseFromHardwareIdsTest, TakesTheFirstOneToFourHexDigitsAfterREV) {
    struct Case {
        std::vector<std::u16string> ids;
        std::optional<std::uint16_t> release;
    } cases[] = {
        {{u"HID\\VID_2E47&PID_0519&REV_0100&MI_03"}, 0x0100},
        {{u"USB\\VID_2E47&PID_0519&REV_FFFF"}, 0xFFFF},
        {{u"x&Rev_1"}, 0x0001},
        {{u"x&REV_"}, std::nullopt},
        {{u"x&REV_&REV_0042"}, 0x0042},
        {{u"x&REV_12345"}, std::nullopt},
        {{u"x&REV_G100", u"y&REV_0200"}, 0x0200},
        {{}, std::nullopt},
    };
    // In "x&REV_&REV_0042" the first REV_ has no digits, so the search goes on within the same
    // identifier and finds 0x0042. "REV_12345" is not cut down to 0x1234, and "REV_G100" passes
    // the search on to the next identifier.
    for (const Case& c : cases) {
        EXPECT_EQ(release_from_hardware_ids(c.ids), c.release)
            << (c.ids.empty() ? "" : std::string(c.ids[0].begin(), c.ids[0].end()));
    }
}

TEST_F(HidDevicesTest, AListThatCannotBeHadIsAnErrorAndOneThatGrewIsAskedAgain) {
    sim::win32::add_hid_interface(station(1, 0x000C, 0x0001));

    sim::win32::fail_call("CM_Get_Device_Interface_List_SizeW", configret_fault(CR_FAILURE));
    auto failed = list_hid_devices();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text,
              "Не удалось получить список HID-устройств (CM_Get_Device_Interface_List_SizeW: "
              "CONFIGRET 0x00000013)");

    // Fails calls 1 and 2, so the third attempt succeeds. The count of 3 holds because the listing
    // above stopped at the size call and never asked for the list.
    sim::win32::fail_call("CM_Get_Device_Interface_ListW", configret_fault(CR_BUFFER_SMALL), 1, 2);
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(sim::win32::call_count("CM_Get_Device_Interface_ListW"), 3u);

    // With every call failing, the listing has to give up after a limited number of attempts and
    // report the last code instead of asking forever.
    sim::win32::fail_call("CM_Get_Device_Interface_ListW", configret_fault(CR_BUFFER_SMALL), 1,
                          sim::win32::kEveryCall);
    failed = list_hid_devices();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text,
              "Не удалось получить список HID-устройств (CM_Get_Device_Interface_ListW: "
              "CONFIGRET 0x0000001A)");
}

}  // namespace
}  // namespace sonvexa::audio
