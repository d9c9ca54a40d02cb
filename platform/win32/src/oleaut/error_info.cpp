// Error-information objects, the per-thread slot and RoOriginateErrorW.
#include <oleauto.h>
#include <roerrorapi.h>

#include <string>

#include <sim/com_object.h>
#include <sim/error_info.h>

#include "internal/counters.h"
#include "internal/text.h"

namespace sim::win32 {
namespace {

// Copies text into a new BSTR for an out parameter; E_OUTOFMEMORY when that fails.
HRESULT hand_out(const std::u16string& text, BSTR* out) {
    if (out == nullptr) {
        return S_OK;  // the caller does not want this one
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// IErrorInfo over a fixed description; Extra lists further interfaces the derived class implements.
template <class... Extra>
class ErrorInfoObject : public ComObject<IErrorInfo, Extra...> {
  public:
    explicit ErrorInfoObject(std::u16string description) : description_(std::move(description)) {}

    // GUID_NULL says that no particular interface defined the error.
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
        if (pGUID == nullptr) {
            return E_INVALIDARG;
        }
        *pGUID = GUID_NULL;
        return S_OK;
    }
    // The caller receives an allocated empty string and must free it. A null pointer is accepted
    // with S_OK through hand_out, whereas GetDescription rejects it.
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) override {
        return hand_out(u"", pBstrSource);
    }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) override {
        if (pBstrDescription == nullptr) {
            return E_INVALIDARG;
        }
        return hand_out(description_, pBstrDescription);
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) override {
        return hand_out(u"", pBstrHelpFile);
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) override {
        if (pdwHelpContext == nullptr) {
            return E_INVALIDARG;
        }
        *pdwHelpContext = 0;
        return S_OK;
    }

  private:
    const std::u16string description_;
};

using PlainErrorInfo = ErrorInfoObject<>;

// The description of the IErrorInfo side is the restricted description: the originator's message.
class RestrictedErrorInfo : public ErrorInfoObject<IRestrictedErrorInfo> {
  public:
    // The base class is initialised first and takes a copy of the restricted text, so the text can
    // still be moved into restricted_ afterwards.
    RestrictedErrorInfo(HRESULT hr, std::u16string description, std::u16string restricted)
        : ErrorInfoObject(restricted),
          hr_(hr),
          description_(std::move(description)),
          restricted_(std::move(restricted)) {}

    HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                              BSTR* restrictedDescription,
                                              BSTR* capabilitySid) override {
        // All four out parameters are required, so the null that hand_out would tolerate is
        // refused before anything is written.
        if (description == nullptr || error == nullptr || restrictedDescription == nullptr ||
            capabilitySid == nullptr) {
            return E_INVALIDARG;
        }
        *description = *restrictedDescription = *capabilitySid = nullptr;
        *error = hr_;
        // The second allocation may fail after the first has succeeded. The first string is then
        // freed and cleared so that the caller has nothing to release; if the first one failed,
        // SysFreeString merely gets null. The error code stays written either way.
        if (FAILED(hand_out(description_, description)) ||
            FAILED(hand_out(restricted_, restrictedDescription))) {
            SysFreeString(*description);
            *description = nullptr;
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // There is no reference to give, which is reported as a null string with S_OK.
    HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override {
        if (reference == nullptr) {
            return E_INVALIDARG;
        }
        *reference = nullptr;
        return S_OK;
    }

  private:
    const HRESULT hr_;
    const std::u16string description_;
    const std::u16string restricted_;
};

// The thread's slot; what a thread leaves in it is released when the thread ends.
struct ErrorSlot {
    // Holds one counted reference, or null when the thread has no error information.
    IErrorInfo* info = nullptr;
    ~ErrorSlot() {
        if (info != nullptr) {
            info->Release();
        }
    }
};
thread_local ErrorSlot slot;

// Windows' generic text for the code, trimmed, as the description of an originated error.
std::u16string system_text(HRESULT hr) {
    // Must start as null: if FormatMessageW finds no text, this is what tells the code below to
    // use an empty string.
    LPWSTR buffer = nullptr;
    DWORD units = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string text(buffer == nullptr ? u"" : std::u16string(buffer, units));
    // LocalFree accepts null, so the failed case needs no branch.
    LocalFree(buffer);
    // Removes trailing spaces and the control characters from tab to carriage return. "The
    // parameter is incorrect.\r\n" loses its line ending but keeps the full stop.
    while (!text.empty() && (text.back() == u' ' || (text.back() >= 0x09 && text.back() <= 0x0D))) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// The caller owns the returned reference and must release it.
IErrorInfo* make_error_info(std::u16string description) {
    return make_com<PlainErrorInfo, IErrorInfo>(std::move(description));
}

// Also returned as IErrorInfo with one reference for the caller; the restricted details are
// reached through QueryInterface.
IErrorInfo* make_restricted_error_info(HRESULT hr, std::u16string description,
                                       std::u16string restricted_description) {
    return make_com<RestrictedErrorInfo, IErrorInfo>(hr, std::move(description),
                                                     std::move(restricted_description));
}

}  // namespace sim::win32

// Stores a reference of its own, so the caller keeps and must still release the one it passed.
// Passing null clears the slot.
HRESULT WINAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) {
        return E_INVALIDARG;
    }
    // The new object gains its reference before the old one loses its own. If both are the same
    // object, the opposite order could destroy it just before it is stored.
    if (perrinfo != nullptr) {
        perrinfo->AddRef();
    }
    IErrorInfo* old = sim::win32::slot.info;
    // The slot is updated before the old object is released, so code run by that release already
    // sees the new content.
    sim::win32::slot.info = perrinfo;
    if (old != nullptr) {
        old->Release();
    }
    return S_OK;
}

// Moves the slot's reference to the caller without AddRef and empties the slot. A second call in a
// row therefore gives null and S_FALSE.
HRESULT WINAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (pperrinfo == nullptr || dwReserved != 0) {
        return E_INVALIDARG;
    }
    *pperrinfo = sim::win32::slot.info;
    sim::win32::slot.info = nullptr;
    return *pperrinfo == nullptr ? S_FALSE : S_OK;
}

BOOL WINAPI RoOriginateErrorW(HRESULT error, UINT length, PCWSTR message) {
    constexpr UINT kMaxUnits = 512;
    if (SUCCEEDED(error) || message == nullptr || message[0] == 0) {
        return FALSE;
    }
    // A length of 0 means that the message ends at its NUL, within 512 units. A length of 5 reads
    // at most 5 units and 600 is cut to 512.
    UINT limit = length == 0 || length > kMaxUnits ? kMaxUnits : length;
    UINT units = 0;
    // Stops at the limit or at an earlier NUL, and tests the limit first so that a message without
    // a terminator is not read past its given length.
    while (units < limit && message[units] != 0) {
        ++units;
    }
    if (!sim::win32::internal::thread_in_com()) {
        return TRUE;  // reported, but no error object is tied to a thread outside COM
    }
    IErrorInfo* info = sim::win32::make_restricted_error_info(error, sim::win32::system_text(error),
                                                              std::u16string(message, units));
    SetErrorInfo(0, info);
    // SetErrorInfo took its own reference, so the one from creation is dropped and the slot is
    // left as the only owner.
    info->Release();
    return TRUE;
}
