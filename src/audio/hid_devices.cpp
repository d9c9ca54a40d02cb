// The HID enumeration facility over cfgmgr32 and hid.dll.
#include "audio/hid_devices.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <windows.h>

#include <cfgmgr32.h>
#include <devpkey.h>
#include <hidpi.h>
#include <hidsdi.h>

namespace sonvexa::audio {
namespace {

// A list or property that keeps growing between its size query and its read is asked again at
// most this often before the listing gives up.
constexpr int kMaxListAttempts = 8;

std::mutex& listing_mutex() {
    static std::mutex mutex;
    return mutex;
}

HidListError listing_failure(const char* function, CONFIGRET result) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Не удалось получить список HID-устройств (%s: CONFIGRET 0x%08X)", function,
                  static_cast<unsigned>(result));
    return HidListError{text};
}

// Splits a list of NUL-terminated texts closed by an empty one; stops at the end of `list`.
std::vector<std::u16string> split_text_list(std::u16string_view list) {
    std::vector<std::u16string> texts;
    while (!list.empty() && list.front() != u'\0') {
        const std::size_t end = std::min(list.find(u'\0'), list.size());
        texts.emplace_back(list.substr(0, end));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return texts;
}

// The paths of every present HID interface.
Expected<std::vector<std::u16string>, HidListError> hid_interface_paths() {
    GUID hid_class;
    HidD_GetHidGuid(&hid_class);
    for (int attempt = 0;; ++attempt) {
        ULONG length = 0;
        CONFIGRET cr = CM_Get_Device_Interface_List_SizeW(&length, &hid_class, nullptr,
                                                          CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (cr != CR_SUCCESS) {
            return listing_failure("CM_Get_Device_Interface_List_SizeW", cr);
        }
        std::u16string buffer(std::max<ULONG>(length, 1), u'\0');
        cr = CM_Get_Device_Interface_ListW(&hid_class, nullptr, buffer.data(),
                                           static_cast<ULONG>(buffer.size()),
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (cr == CR_BUFFER_SMALL && attempt + 1 < kMaxListAttempts) {
            continue;  // an interface arrived since the size was asked
        }
        if (cr != CR_SUCCESS) {
            return listing_failure("CM_Get_Device_Interface_ListW", cr);
        }
        return split_text_list(buffer);
    }
}

// A property read with a size query first; the property's bytes as UTF-16 units, or nothing when
// it cannot be read or is not of `expected_type`. `read` is called as read(type, buffer, size).
template <class Read>
std::optional<std::u16string> read_text_property(DEVPROPTYPE expected_type, Read read) {
    ULONG size = 0;
    for (int attempt = 0; attempt < kMaxListAttempts; ++attempt) {
        std::vector<BYTE> buffer(size);
        DEVPROPTYPE type = 0;
        ULONG got = size;
        const CONFIGRET cr = read(&type, buffer.empty() ? nullptr : buffer.data(), &got);
        if (cr == CR_BUFFER_SMALL && got > size) {
            size = got;
            continue;
        }
        if (cr != CR_SUCCESS || type != expected_type) {
            return std::nullopt;
        }
        std::u16string text(std::min<ULONG>(got, size) / sizeof(char16_t), u'\0');
        std::memcpy(text.data(), buffer.data(), text.size() * sizeof(char16_t));
        return text;
    }
    return std::nullopt;
}

// The release number in the hardware identifiers of the device that exposes the interface.
std::uint16_t release_from_device(const std::u16string& path) {
    std::optional<std::u16string> instance_id =
        read_text_property(DEVPROP_TYPE_STRING, [&](DEVPROPTYPE* type, BYTE* buffer, ULONG* size) {
            return CM_Get_Device_Interface_PropertyW(path.c_str(), &DEVPKEY_Device_InstanceId, type,
                                                     buffer, size, 0);
        });
    if (!instance_id) {
        return 0;
    }
    instance_id->push_back(u'\0');  // closed even when the property came without its NUL
    DEVINST devnode = 0;
    if (CM_Locate_DevNodeW(&devnode, instance_id->data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
        return 0;
    }
    const std::optional<std::u16string> hardware_ids = read_text_property(
        DEVPROP_TYPE_STRING_LIST, [&](DEVPROPTYPE* type, BYTE* buffer, ULONG* size) {
            return CM_Get_DevNode_PropertyW(devnode, &DEVPKEY_Device_HardwareIds, type, buffer,
                                            size, 0);
        });
    if (!hardware_ids) {
        return 0;
    }
    return release_from_hardware_ids(split_text_list(*hardware_ids)).value_or(0);
}

class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// The interface's entry, or nothing when it cannot be opened for queries or tell its ids.
std::optional<HidDeviceInfo> read_interface(const std::u16string& path) {
    // No read or write access: enough for the queries, and granted also for collections that
    // Windows keeps for itself.
    const FileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(file.get(), &attributes)) {
        return std::nullopt;
    }
    HidDeviceInfo info;
    info.vendor_id = attributes.VendorID;
    info.product_id = attributes.ProductID;
    info.release_number = attributes.VersionNumber;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (HidD_GetPreparsedData(file.get(), &preparsed)) {
        HIDP_CAPS caps{};
        if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
            info.usage_page = caps.UsagePage;
            info.usage = caps.Usage;
        }
        HidD_FreePreparsedData(preparsed);
    }
    if (info.release_number == 0) {
        info.release_number = release_from_device(path);
    }
    return info;
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    return -1;
}

char16_t ascii_upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

}  // namespace

std::optional<std::uint16_t> release_from_hardware_ids(const std::vector<std::u16string>& ids) {
    constexpr std::u16string_view kRevision = u"REV_";
    constexpr std::size_t kMaxDigits = 4;
    for (const std::u16string& id : ids) {
        std::u16string upper = id;
        for (char16_t& c : upper) {
            c = ascii_upper(c);
        }
        for (std::size_t at = upper.find(kRevision); at != std::u16string::npos;
             at = upper.find(kRevision, at + 1)) {
            const std::size_t first = at + kRevision.size();
            std::size_t digits = 0;
            while (first + digits < upper.size() && hex_digit(upper[first + digits]) >= 0) {
                ++digits;
            }
            unsigned value = 0;
            for (std::size_t i = 0; i < digits && digits <= kMaxDigits; ++i) {
                value = value * 16 + static_cast<unsigned>(hex_digit(upper[first + i]));
            }
            if (digits >= 1 && digits <= kMaxDigits) {
                return static_cast<std::uint16_t>(value);
            }
        }
    }
    return std::nullopt;
}

Expected<std::vector<HidDeviceInfo>, HidListError> list_hid_devices() {
    std::lock_guard lock(listing_mutex());
    Expected<std::vector<std::u16string>, HidListError> paths = hid_interface_paths();
    if (!paths.ok()) {
        return std::move(paths).error();
    }
    std::vector<HidDeviceInfo> devices;
    for (const std::u16string& path : paths.value()) {
        if (std::optional<HidDeviceInfo> info = read_interface(path)) {
            devices.push_back(*info);
        }
    }
    return devices;
}

}  // namespace sonvexa::audio
