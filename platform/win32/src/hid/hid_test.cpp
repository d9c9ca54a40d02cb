/*
 * Exercises the simulated HID interfaces through the configuration manager and hid.dll calls that
 * a program would make. Each test adds interfaces built by hid_collection to the process-wide
 * world, then reads them back as a path list, through an open handle or as device properties. The
 * interface path is the starting point: it opens the handle, and it also yields the instance id
 * from which the device node is located. Two tests then remove the interface, to show that neither
 * an open handle nor a node number keeps a device present.
 */
#include <windows.h>

#include <cfgmgr32.h>
#include <devpkey.h>
#include <hidpi.h>
#include <hidsdi.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim/hid.h>
#include <sim/test_support.h>

namespace {

using sim::win32::hid_collection;
using sim::win32::HidInterface;

// Returns a fresh copy on each call, because the configuration manager functions take the class
// GUID through a non-const pointer and so need a variable of the caller's.
GUID hid_class() {
    GUID guid;
    HidD_GetHidGuid(&guid);
    return guid;
}

// The list as product code reads it: size, then list.
std::vector<std::u16string> interface_paths() {
    GUID guid = hid_class();
    ULONG length = 0;
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &guid, nullptr,
                                                 CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    // The length counts UTF-16 units, closing NUL included. Filling with question marks means that
    // the NUL expected at the end must have been written by the list call.
    std::u16string buffer(length, u'?');
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&guid, nullptr, buffer.data(), length,
                                            CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    EXPECT_EQ(buffer.back(), u'\0');
    std::vector<std::u16string> paths;
    // Each path ends in a NUL and an empty string ends the list, so the step is the path's length
    // plus one. An empty list is a single NUL and the loop stops before its first pass.
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != u'\0';) {
        paths.emplace_back(buffer.c_str() + at);
        at += paths.back().size() + 1;
    }
    return paths;
}

// The world is shared by the whole process, and the first test expects an empty list before it
// adds anything, so these tests depend on starting without the seeded station collections.
class HidWorldTest : public sim::win32::WorldTest {};

TEST_F(HidWorldTest, ListsTheInterfacesAndAnswersAShortBufferWithBufferSmall) {
    EXPECT_EQ(interface_paths(), std::vector<std::u16string>{});
    // Both collections belong to interface 3 of one device. Only the collection number, the usages
    // and the suffix differ, which is enough to give them separate paths.
    const HidInterface a = hid_collection(0x2E47, 0x0519, 0x0100, 3, 1, 0x000C, 1, u"8&1&0&0000");
    const HidInterface b = hid_collection(0x2E47, 0x0519, 0x0100, 3, 2, 0x000B, 5, u"8&1&0&0001");
    EXPECT_EQ(a.path,
              u"\\\\?\\HID#VID_2E47&PID_0519&MI_03&COL01#8&1&0&0000#"
              u"{4d1e55b2-f16f-11cf-88cb-001111000030}");
    sim::win32::add_hid_interface(a);
    sim::win32::add_hid_interface(b);
    EXPECT_EQ(interface_paths(), (std::vector<std::u16string>{a.path, b.path}));

    GUID guid = hid_class();
    // Room for the first path and its NUL, but not for the second path and the NUL that closes the
    // list.
    std::u16string short_buffer(a.path.size() + 1, u'\0');
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&guid, nullptr, short_buffer.data(),
                                            static_cast<ULONG>(short_buffer.size()), 0),
              CR_BUFFER_SMALL);
    // A class other than HID is not an error: the size call succeeds and reports an empty list.
    GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ULONG length = 0;
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &other, nullptr, 0), CR_SUCCESS);
    EXPECT_EQ(length, 1u);  // an empty list is its closing NUL
}

TEST_F(HidWorldTest, AnOpenedInterfaceAnswersItsAttributesAndCapabilities) {
    HidInterface hid = hid_collection(0x2E47, 0x0519, 0x0100, 3, 1, 0x000C, 1, u"8&1&0&0000");
    sim::win32::add_hid_interface(hid);
    // Collection 0 stands for a device without numbered collections, so this path has no COL part.
    HidInterface locked = hid_collection(0x3A71, 0x0C21, 0x0210, 0, 0, 1, 6, u"7&2&0&0000");
    locked.openable = false;
    sim::win32::add_hid_interface(locked);

    EXPECT_EQ(CreateFileW(locked.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CreateFileW(u"\\\\?\\HID#nothing", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Paths compare without regard to case, as Windows compares them.
    std::u16string upper = hid.path;
    // Upper-cases the whole path, the class GUID at its end included, so the open succeeds only if
    // every ASCII letter is compared without case.
    for (char16_t& c : upper) {
        c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    }
    HANDLE file = CreateFileW(upper.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(file, &attributes));
    EXPECT_EQ(attributes.VendorID, 0x2E47);
    EXPECT_EQ(attributes.ProductID, 0x0519);
    EXPECT_EQ(attributes.VersionNumber, 0x0100);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(file, &preparsed));
    EXPECT_NE(sim::win32::leak_report(), "");  // the preparsed data is counted until it is freed
    HIDP_CAPS caps{};
    EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.UsagePage, 0x000C);
    EXPECT_EQ(caps.Usage, 1);
    EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
    // The output pointer is valid here, so the null preparsed data alone causes the refusal.
    EXPECT_EQ(HidP_GetCaps(nullptr, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);

    sim::win32::remove_hid_interface(hid.path);  // unplugged while open
    // The handle itself is still good, so the error is that the device is gone and not that the
    // handle is invalid. Closing it afterwards must still succeed.
    EXPECT_FALSE(HidD_GetAttributes(file, &attributes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(HidWorldTest, DeviceNodesAnswerTheirHardwareIdsWithASizeQueryFirst) {
    const HidInterface hid =
        hid_collection(0x2E47, 0x0519, 0x0100, 3, 1, 0x000C, 1, u"8&2f1c3a4b&0&0000");
    sim::win32::add_hid_interface(hid);

    DEVPROPTYPE type = 0;
    ULONG size = 0;
    // With no buffer and a size of 0, the call fails with CR_BUFFER_SMALL and stores the needed
    // size, which is in bytes and not in characters.
    EXPECT_EQ(CM_Get_Device_Interface_PropertyW(hid.path.c_str(), &DEVPKEY_Device_InstanceId, &type,
                                                nullptr, &size, 0),
              CR_BUFFER_SMALL);
    std::u16string instance(size / sizeof(char16_t), u'?');
    ASSERT_EQ(CM_Get_Device_Interface_PropertyW(hid.path.c_str(), &DEVPKEY_Device_InstanceId, &type,
                                                reinterpret_cast<PBYTE>(instance.data()), &size, 0),
              CR_SUCCESS);
    EXPECT_EQ(type, static_cast<DEVPROPTYPE>(DEVPROP_TYPE_STRING));
    // The size includes the terminating NUL, so the expected text carries one too. The suffix
    // given as 2f1c3a4b comes back in upper case, unlike in the path.
    EXPECT_EQ(instance,
              std::u16string(u"HID\\VID_2E47&PID_0519&MI_03&COL01\\8&2F1C3A4B&0&0000") + u'\0');

    DEVINST devnode = 0;
    ASSERT_EQ(CM_Locate_DevNodeW(&devnode, instance.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    // Eight bytes hold four UTF-16 units, too few for the list. The failed call replaces size with
    // the full byte count, which the next call uses.
    size = 8;
    std::vector<BYTE> small(size);
    EXPECT_EQ(CM_Get_DevNode_PropertyW(devnode, &DEVPKEY_Device_HardwareIds, &type, small.data(),
                                       &size, 0),
              CR_BUFFER_SMALL);
    std::u16string ids(size / sizeof(char16_t), u'?');
    ASSERT_EQ(CM_Get_DevNode_PropertyW(devnode, &DEVPKEY_Device_HardwareIds, &type,
                                       reinterpret_cast<PBYTE>(ids.data()), &size, 0),
              CR_SUCCESS);
    EXPECT_EQ(type, static_cast<DEVPROPTYPE>(DEVPROP_TYPE_STRING_LIST));
    EXPECT_EQ(ids.substr(0, ids.find(u'\0')), u"HID\\VID_2E47&PID_0519&REV_0100&MI_03&Col01");
    // One NUL ends the last id and a second one ends the list.
    EXPECT_EQ(ids.substr(ids.size() - 2), std::u16string(2, u'\0'));

    sim::win32::remove_hid_interface(hid.path);
    // The node number was handed out earlier, but it resolves only while an interface with its
    // instance id is present.
    EXPECT_EQ(
        CM_Get_DevNode_PropertyW(devnode, &DEVPKEY_Device_HardwareIds, &type, nullptr, &size, 0),
        CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Locate_DevNodeW(&devnode, instance.data(), 0), CR_NO_SUCH_DEVNODE);
}

}  // namespace
