// SHGetKnownFolderPath over the simulated user profile.
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>

#include <sim/faults.h>

#include "internal/text.h"
#include "user32/module_state.h"

namespace {
// Used for FOLDERID_LocalAppData when the module state's folder table has no entry for it.
constexpr char16_t kLocalAppData[] = u"C:\\Users\\user\\AppData\\Local";
}  // namespace

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken,
                                    PWSTR* ppszPath) {
    if (ppszPath == nullptr)
        return E_INVALIDARG;
    *ppszPath = nullptr;
    if (HRESULT hr = sim::win32::injected_failure("SHGetKnownFolderPath"); FAILED(hr))
        return hr;
    std::u16string path;
    {
        auto& s = sim::win32::module::internal::state();
        std::lock_guard<std::mutex> lock(s.mu);
        // The table is searched first, so an entry there overrides the built-in path. Other
        // folders without an entry fail as not found.
        auto it = s.folders.find(sim::win32::internal::guid_text(rfid));
        if (it != s.folders.end()) {
            // Copied while the lock is held, so the allocation below can run without it.
            path = it->second;
        } else if (rfid == FOLDERID_LocalAppData) {
            path = kLocalAppData;
        } else {
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
    }
    // The caller owns the block and frees it with CoTaskMemFree(). The extra unit holds the
    // terminator.
    auto* out = static_cast<PWSTR>(CoTaskMemAlloc((path.size() + 1) * sizeof(WCHAR)));
    if (out == nullptr)
        return E_OUTOFMEMORY;
    std::copy(path.begin(), path.end(), out);
    out[path.size()] = u'\0';
    *ppszPath = out;
    return S_OK;
}
