// The configuration manager over the simulated HID world: the HID interface class's list, the
// interfaces' instance ids and the device nodes' hardware identifiers.
#include <windows.h>

#include <cfgmgr32.h>

#include <cstring>
#include <optional>
#include <string>

#include <devpkey.h>
#include <hidsdi.h>
#include <sim/faults.h>
#include <sim/hid.h>
#include <sim/win32.h>

#include "internal/hid_world.h"
#include "internal/text.h"

namespace {

using sim::win32::HidInterface;

// The fault armed for a configuration manager function, as its CONFIGRET; CR_SUCCESS when none.
CONFIGRET injected_configret(const char* function, std::string detail = {}) {
    // HRESULT_CODE keeps the low 16 bits, so a fault armed as 0x8007001A comes back as 0x1A, which
    // is CR_BUFFER_SMALL.
    const HRESULT hr = sim::win32::injected_failure(function, std::move(detail));
    return FAILED(hr) ? static_cast<CONFIGRET>(HRESULT_CODE(hr)) : CR_SUCCESS;
}

// A null class answers false instead of being dereferenced.
bool is_hid_class(const GUID* interface_class) {
    GUID hid;
    HidD_GetHidGuid(&hid);
    return interface_class != nullptr && *interface_class == hid;
}

// The paths of the class's present interfaces as one list, each closed by a NUL, then a NUL.
std::u16string interface_list(const GUID* interface_class) {
    // The embedded NULs count towards size(), which both list functions rely on. Paths of 3 and 5
    // characters give 3+1+5+1+1 = 11. With no interfaces, or for another class, the list is a
    // single NUL and not an error.
    std::u16string list;
    if (is_hid_class(interface_class)) {
        for (const HidInterface& hid : sim::win32::internal::list_hid_interfaces()) {
            list += hid.path;
            list += u'\0';
        }
    }
    list += u'\0';
    return list;
}

// Copies a property value into the caller's buffer, answering CR_BUFFER_SMALL with the size needed.
CONFIGRET answer_property(DEVPROPTYPE type, const std::u16string& value, DEVPROPTYPE* PropertyType,
                          PBYTE PropertyBuffer, PULONG PropertyBufferSize) {
    if (PropertyType == nullptr || PropertyBufferSize == nullptr) {
        return CR_INVALID_POINTER;
    }
    // Counted in bytes, not characters, and the value must already include its terminator: a
    // 4-character id passed through with_nul is 5 characters, so 10 bytes.
    const ULONG bytes = static_cast<ULONG>(value.size() * sizeof(char16_t));
    *PropertyType = type;
    // A null buffer is treated as a size query whatever size was passed in. The type has already
    // been stored by then, so a caller learns both type and size from the first call and can
    // repeat it with a large enough buffer.
    if (PropertyBuffer == nullptr || *PropertyBufferSize < bytes) {
        *PropertyBufferSize = bytes;
        return CR_BUFFER_SMALL;
    }
    std::memcpy(PropertyBuffer, value.data(), bytes);
    *PropertyBufferSize = bytes;
    return CR_SUCCESS;
}

// Makes the terminator part of the string's size, so that answer_property counts and copies it.
std::u16string with_nul(const std::u16string& text) {
    return text + u'\0';
}

}  // namespace

// Reports the length in characters, terminators included, for use as BufferLen in
// CM_Get_Device_Interface_ListW. Both functions build the list with interface_list and apply the
// same flag and device checks, and these must stay in step for the size to match.
CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_W pDeviceID, ULONG ulFlags) {
    // A program that lists devices before it creates any COM object still finds its world.
    sim::win32::ensure_default_world();
    if (const CONFIGRET cr = injected_configret("CM_Get_Device_Interface_List_SizeW");
        cr != CR_SUCCESS) {
        return cr;
    }
    if (pulLen == nullptr || InterfaceClassGuid == nullptr) {
        return CR_INVALID_POINTER;
    }
    // Just one form of the query is supported: present interfaces, with no device id to filter by.
    if (ulFlags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT || pDeviceID != nullptr) {
        return CR_INVALID_FLAG;
    }
    *pulLen = static_cast<ULONG>(interface_list(InterfaceClassGuid).size());
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID,
                                               PZZWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
    // A program that lists devices before it creates any COM object still finds its world.
    sim::win32::ensure_default_world();
    if (const CONFIGRET cr =
            injected_configret("CM_Get_Device_Interface_ListW", "len=" + std::to_string(BufferLen));
        cr != CR_SUCCESS) {
        return cr;
    }
    if (Buffer == nullptr || InterfaceClassGuid == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (ulFlags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT || pDeviceID != nullptr) {
        return CR_INVALID_FLAG;
    }
    // Built afresh on each call, so it can be longer than the size reported earlier if an
    // interface was added in between. The caller then gets CR_BUFFER_SMALL and must ask for the
    // size again.
    const std::u16string list = interface_list(InterfaceClassGuid);
    if (list.size() > BufferLen) {
        return CR_BUFFER_SMALL;
    }
    // BufferLen and size() count characters but memcpy counts bytes, hence the multiplication: 11
    // characters copy 22 bytes.
    std::memcpy(Buffer, list.data(), list.size() * sizeof(char16_t));
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(LPCWSTR pszDeviceInterface,
                                                   const DEVPROPKEY* PropertyKey,
                                                   DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                                   PULONG PropertyBufferSize, ULONG ulFlags) {
    // A null path becomes an empty string because the fault check needs its text as detail before
    // the null check below has run. Building a u16string from a null pointer would be undefined.
    const std::u16string path = pszDeviceInterface != nullptr ? pszDeviceInterface : u"";
    if (const CONFIGRET cr = injected_configret("CM_Get_Device_Interface_PropertyW",
                                                sim::win32::internal::to_utf8(path));
        cr != CR_SUCCESS) {
        return cr;
    }
    if (pszDeviceInterface == nullptr || PropertyKey == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (ulFlags != 0) {
        return CR_INVALID_FLAG;
    }
    // The path is looked up before the key is examined, so an unknown interface gives
    // CR_NO_SUCH_DEVICE_INTERFACE even when the key is unsupported too.
    const std::optional<HidInterface> hid = sim::win32::internal::hid_interface_by_path(path);
    if (!hid) {
        return CR_NO_SUCH_DEVICE_INTERFACE;
    }
    // The instance id is the one property answered for an interface. Hardware ids are read from
    // the device node, which a caller reaches by passing this id to CM_Locate_DevNodeW.
    if (!(*PropertyKey == DEVPKEY_Device_InstanceId)) {
        return CR_NO_SUCH_VALUE;
    }
    return answer_property(DEVPROP_TYPE_STRING, with_nul(hid->instance_id), PropertyType,
                           PropertyBuffer, PropertyBufferSize);
}

CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags) {
    const std::u16string id = pDeviceID != nullptr ? pDeviceID : u"";
    if (const CONFIGRET cr =
            injected_configret("CM_Locate_DevNodeW", sim::win32::internal::to_utf8(id));
        cr != CR_SUCCESS) {
        return cr;
    }
    if (pdnDevInst == nullptr || pDeviceID == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (ulFlags != CM_LOCATE_DEVNODE_NORMAL) {
        return CR_INVALID_FLAG;
    }
    *pdnDevInst = 0;
    // The output was zeroed just before this lookup, so an id that is not found leaves 0 there
    // rather than the caller's old value.
    const std::optional<DEVINST> devnode = sim::win32::internal::locate_hid_devnode(id);
    if (!devnode) {
        return CR_NO_SUCH_DEVNODE;
    }
    *pdnDevInst = *devnode;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY* PropertyKey,
                                          DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                          PULONG PropertyBufferSize, ULONG ulFlags) {
    if (const CONFIGRET cr = injected_configret("CM_Get_DevNode_PropertyW"); cr != CR_SUCCESS) {
        return cr;
    }
    if (PropertyKey == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (ulFlags != 0) {
        return CR_INVALID_FLAG;
    }
    // Searches by node number on each call, so a number that matches no interface gives
    // CR_NO_SUCH_DEVNODE before the key is considered.
    const std::optional<HidInterface> hid =
        sim::win32::internal::hid_interface_by_devnode(dnDevInst);
    if (!hid) {
        return CR_NO_SUCH_DEVNODE;
    }
    if (*PropertyKey == DEVPKEY_Device_InstanceId) {
        return answer_property(DEVPROP_TYPE_STRING, with_nul(hid->instance_id), PropertyType,
                               PropertyBuffer, PropertyBufferSize);
    }
    // An interface without hardware ids falls through to CR_NO_SUCH_VALUE instead of returning an
    // empty list.
    if (*PropertyKey == DEVPKEY_Device_HardwareIds && !hid->hardware_ids.empty()) {
        std::u16string list;
        for (const std::u16string& id : hid->hardware_ids) {
            list += with_nul(id);
        }
        // Each id already ends in a NUL, and this adds the one that closes the list. Ids "AB" and
        // "C" become AB, NUL, C, NUL, NUL: 6 characters, reported as 12 bytes.
        return answer_property(DEVPROP_TYPE_STRING_LIST, with_nul(list), PropertyType,
                               PropertyBuffer, PropertyBufferSize);
    }
    return CR_NO_SUCH_VALUE;
}
