// GetModuleFileNameW and GetModuleHandleW over the simulated program module.
#include <libloaderapi.h>
#include <windows.h>

#include <algorithm>

#include <sim/faults.h>

#include "user32/module_state.h"

using sim::win32::module::internal::program_module;
using sim::win32::module::internal::state;

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (HRESULT hr = sim::win32::injected_failure("GetModuleFileNameW"); FAILED(hr)) {
        // Keeps the low 16 bits, so an injected 0x80070005 is reported as error 5.
        SetLastError(hr & 0xFFFF);
        return 0;
    }
    // Null stands for the program itself; its own handle is the one other value accepted.
    if (hModule != nullptr && hModule != program_module()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::u16string path;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        // Copied under the lock, so the rest of the function works on a path that another thread
        // cannot change.
        path = s.file_name;
    }
    if (nSize == 0 || lpFilename == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    // A path of 10 characters needs nSize 11. With nSize 10, nine characters and the NUL are
    // written and 10 is returned.
    if (path.size() + 1 > nSize) {
        // Truncated: nSize - 1 characters and the NUL, as Windows does it.
        std::copy_n(path.data(), nSize - 1, lpFilename);
        lpFilename[nSize - 1] = u'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::copy(path.begin(), path.end(), lpFilename);
    lpFilename[path.size()] = u'\0';
    // Clears an older error, so a caller that tests the last error does not mistake a complete
    // path for a truncated one.
    SetLastError(0);
    return static_cast<DWORD>(path.size());
}

// Only null, meaning the program, is answered. Named modules are reported as not found, even those
// LoadLibraryExA knows.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    sim::win32::record_call("GetModuleHandleW");
    if (lpModuleName != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return program_module();
}
