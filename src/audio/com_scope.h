// com_scope.h: ComScope, one operation's entry into COM on the current thread.
#ifndef SRC_AUDIO_COM_SCOPE_H_
#define SRC_AUDIO_COM_SCOPE_H_

#include "audio/app_error.h"

namespace sonvexa::audio {

// Entering calls CoInitializeEx(NULL, COINIT_MULTITHREADED); the scope's end calls CoUninitialize
// exactly once. A failed entry (RPC_E_CHANGED_MODE on a thread in a single-threaded apartment) is
// an AppError and leaves the thread's apartment as it was. Declare the scope before every interface
// of the operation, so that it ends after they are released. Move-only; not to be moved to another
// thread.
class ComScope {
  public:
    static Result<ComScope> enter();

    ComScope(ComScope&& other) noexcept : entered_(std::exchange(other.entered_, false)) {}
    ComScope& operator=(ComScope&&) = delete;
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope();

  private:
    ComScope() : entered_(true) {}

    bool entered_;
};

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_COM_SCOPE_H_
