// ComScope: entering and leaving COM.
#include "audio/com_scope.h"

#include <objbase.h>

namespace sonvexa::audio {

// S_FALSE, for a thread already in COM, counts as success and also needs its CoUninitialize.
Result<ComScope> ComScope::enter() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    return ComScope();
}

ComScope::~ComScope() {
    // False after a move.
    if (entered_) {
        CoUninitialize();
    }
}

}  // namespace sonvexa::audio
