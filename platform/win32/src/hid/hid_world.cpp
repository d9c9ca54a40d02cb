// The simulated HID device interfaces: the world that cfgmgr32 lists and hid.dll opens.
#include <sim/hid.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <sim/win32.h>

#include "internal/hid_world.h"

namespace sim::win32 {
namespace {

// One mutex guards both lists because a device node lookup reads them together: the number leads
// to an instance id, and the id to a present interface.
struct HidWorld {
    std::mutex mutex;
    std::vector<HidInterface> interfaces;  // GUARDED_BY(mutex), in listing order
    // Instance ids in the order they were first seen; DEVINST n is devnodes[n - 1].
    std::vector<std::u16string> devnodes;  // GUARDED_BY(mutex)
};

// Created on first use, so hooks and builders in other translation units can reach it during
// static initialisation whatever their order. It is never deleted, so it also outlives static
// destruction.
HidWorld& world() {
    static HidWorld* instance = new HidWorld;
    return *instance;
}

// Clearing devnodes restarts the numbering at 1, so a DEVINST must not be kept across a reset.
const ResetHook reset_hid{[] {
    std::lock_guard lock(world().mutex);
    world().interfaces.clear();
    world().devnodes.clear();
}};

const DefaultWorldBuilder default_station_hid{[] { seed_station_hid_collections(); }};

// Changes only a to z. Other characters, accented letters included, are returned as they are.
char16_t ascii_upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Widens each char to one UTF-16 unit, which is correct only for ASCII text such as the formatted
// ids below.
std::u16string ascii_text(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace

namespace internal {

// The sizes are compared first, which also keeps std::equal from reading past the end of b. It
// takes no lock, so it may be called with the world's mutex held.
bool same_device_name(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return ascii_upper(x) == ascii_upper(y); });
}

std::vector<HidInterface> list_hid_interfaces() {
    std::lock_guard lock(world().mutex);
    return world().interfaces;
}

// Returns a copy, so the caller can use it after the lock is released, but later changes to the
// world do not show in it.
std::optional<HidInterface> hid_interface_by_path(std::u16string_view path) {
    std::lock_guard lock(world().mutex);
    for (const HidInterface& hid : world().interfaces) {
        if (same_device_name(hid.path, path)) {
            return hid;
        }
    }
    return std::nullopt;
}

// An id gets its number when it is first located, not when its interface is added. The entry stays
// after a removal, so a device that is added again under the same instance id gets its old number
// back.
std::optional<DEVINST> locate_hid_devnode(std::u16string_view instance_id) {
    std::lock_guard lock(world().mutex);
    const bool present = std::any_of(
        world().interfaces.begin(), world().interfaces.end(),
        [&](const HidInterface& hid) { return same_device_name(hid.instance_id, instance_id); });
    if (!present) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < world().devnodes.size(); ++i) {
        if (same_device_name(world().devnodes[i], instance_id)) {
            // Numbers are the index plus one, which leaves 0 free to mean no node: the first id
            // located gets 1, stored at devnodes[0].
            return static_cast<DEVINST>(i + 1);
        }
    }
    world().devnodes.emplace_back(instance_id);
    return static_cast<DEVINST>(world().devnodes.size());
}

std::optional<HidInterface> hid_interface_by_devnode(DEVINST devnode) {
    std::lock_guard lock(world().mutex);
    // Rejects 0 before the subtraction below, which would otherwise wrap around, and numbers not
    // yet handed out.
    if (devnode == 0 || devnode > world().devnodes.size()) {
        return std::nullopt;
    }
    const std::u16string& instance_id = world().devnodes[devnode - 1];
    for (const HidInterface& hid : world().interfaces) {
        if (same_device_name(hid.instance_id, instance_id)) {
            return hid;
        }
    }
    return std::nullopt;
}

}  // namespace internal

// Builds the names in the forms Windows uses for a HID collection, all from the same numbers.
// Vendor 0x2E47, product 0x0519, interface 3 and collection 1 give the device part
// VID_2E47&PID_0519&MI_03&COL01.
HidInterface hid_collection(USHORT vendor_id, USHORT product_id, USHORT version_number,
                            int interface_number, int collection, USHORT usage_page, USHORT usage,
                            const std::u16string& instance_suffix) {
    char ids[48];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vendor_id, product_id);
    char function[32];
    std::snprintf(function, sizeof function, "&MI_%02d", interface_number);
    char col_upper[16] = "";
    char col_mixed[16] = "";
    // A collection of 0 or less leaves both texts empty, so the names carry no collection part.
    // The path and instance id use COL, the hardware ids Col.
    if (collection > 0) {
        std::snprintf(col_upper, sizeof col_upper, "&COL%02d", collection);
        std::snprintf(col_mixed, sizeof col_mixed, "&Col%02d", collection);
    }
    char revision[16];
    std::snprintf(revision, sizeof revision, "&REV_%04X", version_number);
    char usages[32];
    std::snprintf(usages, sizeof usages, "UP:%04X_U:%04X", usage_page, usage);
    char vendor[16];
    std::snprintf(vendor, sizeof vendor, "VID_%04X", vendor_id);

    std::u16string lower_suffix = instance_suffix;
    std::u16string upper_suffix = instance_suffix;
    for (char16_t& c : lower_suffix) {
        c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    for (char16_t& c : upper_suffix) {
        c = ascii_upper(c);
    }
    const std::u16string device = ascii_text(ids) + ascii_text(function) + ascii_text(col_upper);

    HidInterface hid;
    // The path takes the suffix in lower case and ends in the HID class GUID, the same one that
    // HidD_GetHidGuid returns. The instance id below takes the suffix in upper case.
    hid.path =
        u"\\\\?\\HID#" + device + u"#" + lower_suffix + u"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    hid.instance_id = u"HID\\" + device + u"\\" + upper_suffix;
    // Ordered from the most specific id to the most general: the first names the revision, the
    // second drops it, and the last fits any HID device.
    hid.hardware_ids = {
        u"HID\\" + ascii_text(ids) + ascii_text(revision) + ascii_text(function) +
            ascii_text(col_mixed),
        u"HID\\" + ascii_text(ids) + ascii_text(function) + ascii_text(col_mixed),
        u"HID\\" + ascii_text(vendor) + u"&" + ascii_text(usages),
        u"HID_DEVICE_" + ascii_text(usages),
        u"HID_DEVICE",
    };
    hid.vendor_id = vendor_id;
    hid.product_id = product_id;
    hid.version_number = version_number;
    hid.usage_page = usage_page;
    hid.usage = usage;
    return hid;
}

// The path is the key. Adding one that is already present, in whatever letter case, replaces the
// entry in place and keeps its position in the listing; a new path goes to the end.
void add_hid_interface(HidInterface hid_interface) {
    std::lock_guard lock(world().mutex);
    for (HidInterface& existing : world().interfaces) {
        if (internal::same_device_name(existing.path, hid_interface.path)) {
            existing = std::move(hid_interface);
            return;
        }
    }
    world().interfaces.push_back(std::move(hid_interface));
}

// Does nothing when no path matches. The instance id keeps its entry in devnodes, so its number is
// not given to another device.
void remove_hid_interface(const std::u16string& path) {
    std::lock_guard lock(world().mutex);
    std::erase_if(world().interfaces, [&](const HidInterface& hid) {
        return internal::same_device_name(hid.path, path);
    });
}

std::vector<HidInterface> hid_interfaces() {
    return internal::list_hid_interfaces();
}

// Takes the world's lock once per interface through add_hid_interface, so it must not be called
// with that lock held. Seeding twice replaces the same four entries and adds no duplicates.
void seed_station_hid_collections() {
    constexpr USHORT kVendor = 0x2E47;
    constexpr USHORT kProduct = 0x0519;
    constexpr USHORT kRelease = 0x0100;
    add_hid_interface(
        hid_collection(kVendor, kProduct, kRelease, 3, 1, 0x000C, 0x0001, u"8&2f1c3a4b&0&0000"));
    add_hid_interface(
        hid_collection(kVendor, kProduct, kRelease, 3, 2, 0x000B, 0x0005, u"8&2f1c3a4b&0&0001"));
    add_hid_interface(
        hid_collection(kVendor, kProduct, kRelease, 3, 3, 0xFF00, 0x0001, u"8&2f1c3a4b&0&0002"));
    // Another maker's keyboard, which the station's listing leaves out.
    add_hid_interface(
        hid_collection(0x3A71, 0x0C21, 0x0210, 0, 0, 0x0001, 0x0006, u"7&15d3e2a&0&0000"));
}

}  // namespace sim::win32
