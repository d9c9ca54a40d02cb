// sim/hid.h: the HID device interfaces of the simulated world, for tests and tools only.
//
// Each interface is one top-level collection of a HID device as the configuration manager lists
// it under the HID interface class: its path (the name CreateFileW opens), the instance id of the
// collection's device node with that node's hardware identifiers, and what hid.dll reports on an
// opened handle (attributes and capabilities). The configuration manager lists the interfaces in
// the order they were added (an interface replaced by add_hid_interface keeps its place).
//
// Faults (sim/faults.h) by the functions' names: "CM_Get_Device_Interface_List_SizeW",
// "CM_Get_Device_Interface_ListW", "CM_Get_Device_Interface_PropertyW", "CM_Locate_DevNodeW" and
// "CM_Get_DevNode_PropertyW" fail with the CONFIGRET that configret_fault() carries; "CreateFileW",
// "HidD_GetAttributes" and "HidD_GetPreparsedData" fail with FALSE (INVALID_HANDLE_VALUE) and the
// last error HRESULT_CODE(hr); "HidP_GetCaps" returns the fault's value as its NTSTATUS.
// Open handles count in live_handles() and preparsed data in the leak report. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_HID_H_
#define PLATFORM_WIN32_INCLUDE_SIM_HID_H_

#include <string>
#include <vector>

#include <windows.h>

#include <cfgmgr32.h>

namespace sim::win32 {

struct HidInterface {
    std::u16string
        path;  // e.g. \\?\HID#VID_2E47&PID_0519&MI_03&COL01#8&2f1c3a4b&0&0000#{4d1e55b2-...}
    std::u16string instance_id;  // e.g. HID\VID_2E47&PID_0519&MI_03&COL01\8&2F1C3A4B&0&0000
    std::vector<std::u16string> hardware_ids;  // most specific first; empty: no such property
    USHORT vendor_id = 0;
    USHORT product_id = 0;
    USHORT version_number = 0;  // HIDD_ATTRIBUTES.VersionNumber
    USHORT usage_page = 0;      // HIDP_CAPS
    USHORT usage = 0;
    bool openable = true;  // false: CreateFileW fails with ERROR_ACCESS_DENIED
    bool has_caps = true;  // false: HidD_GetPreparsedData fails with ERROR_INVALID_PARAMETER
};

// One collection of a USB HID device as Windows names it: the path, instance id and hardware ids
// (with "REV_" and the release number in four hex digits, then without it, then the usage forms)
// built from the ids, the interface number, the collection number (1-based; 0 for a device with a
// single collection, which has no "COLnn" part) and an instance suffix such as
// u"8&2f1c3a4b&0&0000".
HidInterface hid_collection(USHORT vendor_id, USHORT product_id, USHORT version_number,
                            int interface_number, int collection, USHORT usage_page, USHORT usage,
                            const std::u16string& instance_suffix);

// Adds the interface, or replaces the one with the same path (compared without regard to ASCII
// case).
void add_hid_interface(HidInterface hid_interface);
void remove_hid_interface(const std::u16string& path);
std::vector<HidInterface> hid_interfaces();  // in listing order

// The fault value that makes a configuration manager function return `result`.
constexpr HRESULT configret_fault(CONFIGRET result) {
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_NULL, result);
}

// The station's HID interface (interface 03, release 0x0100) as the program's default world has it:
// consumer control (page 0x000C, usage 0x0001), telephony headset (0x000B, 0x0005) and the maker's
// vendor collection (0xFF00, 0x0001); beside it a keyboard of another maker, which the station's
// listing must leave out.
void seed_station_hid_collections();

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_HID_H_
