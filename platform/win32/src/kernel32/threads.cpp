// Per-thread kernel32 state: the last error and the thread id.
#include <windows.h>

#include <atomic>

namespace {

thread_local DWORD last_error = ERROR_SUCCESS;
std::atomic<DWORD> next_thread_id{0x1000};
thread_local DWORD thread_id = 0;

}  // namespace

DWORD WINAPI GetLastError() {
    return last_error;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    last_error = dwErrCode;
}

DWORD WINAPI GetCurrentThreadId() {
    if (thread_id == 0) {
        thread_id = next_thread_id.fetch_add(4);
    }
    return thread_id;
}
