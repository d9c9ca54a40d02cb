// Stand-in until the application foundation lands.
#pragma once
#include <objbase.h>
#include "audio/app_error.h"
namespace sonvexa::audio {
class ComScope {
public:
    static Result<ComScope> enter() { HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); if (FAILED(hr)) return AppError::from_hresult(hr); return ComScope(); }
    ComScope(ComScope&& o) noexcept : live_(std::exchange(o.live_, false)) {}
    ~ComScope() { if (live_) CoUninitialize(); }
private:
    ComScope() = default;
    bool live_ = true;
};
}
