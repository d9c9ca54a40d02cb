// CreateFileW on the simulated HID interfaces and the hid.dll queries on the handles it returns.
#include <windows.h>

#include <fileapi.h>
#include <hidpi.h>
#include <hidsdi.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

#include <sim/faults.h>
#include <sim/hid.h>
#include <sim/leaks.h>

#include "internal/hid_world.h"
#include "internal/text.h"
#include "internal/waits.h"

namespace {

using sim::win32::HidInterface;

// An open HID interface. It reads the world again on every query, so a device removed after the
// open fails its queries as an unplugged device does.
class HidFile : public sim::win32::internal::KernelObject {
  public:
    explicit HidFile(std::u16string path) : path_(std::move(path)) {}
    std::optional<HidInterface> device() const {
        return sim::win32::internal::hid_interface_by_path(path_);
    }

  private:
    const std::u16string path_;
};

// The preparsed data of one collection: what HidP_GetCaps reads. The magic tells a block of ours
// from any other pointer.
struct PreparsedData {
    static constexpr std::uint32_t kMagic = 0x48504152;  // "HPAR"
    std::uint32_t magic = kMagic;
    USAGE usage_page = 0;
    USAGE usage = 0;
};

std::atomic<long>& live_preparsed() {
    static std::atomic<long> count{0};
    return count;
}

const sim::win32::LeakCounter preparsed_counter{"HID preparsed data blocks",
                                                [] { return live_preparsed().load(); }};

// The fault armed for a BOOL-style function: sets its last error and returns true.
bool injected_win32_failure(const char* function, std::string detail = {}) {
    const HRESULT hr = sim::win32::injected_failure(function, std::move(detail));
    if (SUCCEEDED(hr)) {
        return false;
    }
    SetLastError(HRESULT_CODE(hr));
    return true;
}

// The common opening of a query on a HID handle: the fault armed for `function`, the handle and
// the out pointer checked, the device still present. Nothing, with the last error set, when the
// query fails.
std::optional<HidInterface> queried_device(const char* function, HANDLE handle, const void* out) {
    if (injected_win32_failure(function)) {
        return std::nullopt;
    }
    const auto file =
        std::dynamic_pointer_cast<HidFile>(sim::win32::internal::lookup_handle(handle));
    if (!file || out == nullptr) {
        SetLastError(file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    std::optional<HidInterface> hid = file->device();
    if (!hid) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    }
    return hid;
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    const std::u16string name = lpFileName != nullptr ? lpFileName : u"";
    if (injected_win32_failure("CreateFileW", sim::win32::internal::to_utf8(name))) {
        return INVALID_HANDLE_VALUE;
    }
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::optional<HidInterface> hid = sim::win32::internal::hid_interface_by_path(name);
    if (!hid || dwCreationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!hid->openable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return sim::win32::internal::insert_handle(std::make_shared<HidFile>(name));
}

void WINAPI HidD_GetHidGuid(LPGUID HidGuid) {
    // {4D1E55B2-F16F-11CF-88CB-001111000030}
    *HidGuid = GUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    const std::optional<HidInterface> hid =
        queried_device("HidD_GetAttributes", HidDeviceObject, Attributes);
    if (!hid) {
        return FALSE;
    }
    Attributes->Size = sizeof(HIDD_ATTRIBUTES);
    Attributes->VendorID = hid->vendor_id;
    Attributes->ProductID = hid->product_id;
    Attributes->VersionNumber = hid->version_number;
    return TRUE;
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    const std::optional<HidInterface> hid =
        queried_device("HidD_GetPreparsedData", HidDeviceObject, PreparsedData);
    if (!hid) {
        return FALSE;
    }
    if (!hid->has_caps) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* data = new ::PreparsedData;
    data->usage_page = hid->usage_page;
    data->usage = hid->usage;
    ++live_preparsed();
    *PreparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(data);
    return TRUE;
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    auto* data = reinterpret_cast<::PreparsedData*>(PreparsedData);
    if (data == nullptr || data->magic != ::PreparsedData::kMagic) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    data->magic = 0;
    delete data;
    --live_preparsed();
    return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    if (const HRESULT fault = sim::win32::injected_failure("HidP_GetCaps"); FAILED(fault)) {
        return static_cast<NTSTATUS>(fault);
    }
    const auto* data = reinterpret_cast<const ::PreparsedData*>(PreparsedData);
    if (data == nullptr || data->magic != ::PreparsedData::kMagic || Capabilities == nullptr) {
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    }
    std::memset(Capabilities, 0, sizeof(HIDP_CAPS));
    Capabilities->UsagePage = data->usage_page;
    Capabilities->Usage = data->usage;
    Capabilities->NumberLinkCollectionNodes = 1;
    return HIDP_STATUS_SUCCESS;
}
