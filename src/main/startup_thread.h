// A thread with a stack of a given size, run to its end.
#ifndef SRC_MAIN_STARTUP_THREAD_H_
#define SRC_MAIN_STARTUP_THREAD_H_

#include <cstddef>
#include <functional>
#include <string>

namespace sonvexa::main {

inline constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

// Runs `body` on a new thread with `stack_bytes` of stack and waits for it. Returns an empty text
// on success, or the system's reason why the thread could not be created.
std::string run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace sonvexa::main

#endif  // SRC_MAIN_STARTUP_THREAD_H_
