// The asynchronous runtime: a few task threads, and a blocking pool whose threads are created on
// demand and reused. A task waits for blocking work by continuation, never by blocking its thread.
// Thread-safety: every member may be called from any thread.
#ifndef PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RUNTIME_H_
#define PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RUNTIME_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "webview/result.h"

namespace webview {

// The text the runtime gives a task that did not complete.
std::string failed_task_text(const std::string& reason);

class Runtime {
  public:
    Runtime();
    ~Runtime();  // stops taking work, lets running work finish, joins every thread
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a task thread, detached.
    void spawn(std::function<void()> task);

    // Runs `work` on a thread of the blocking pool, without waiting for it.
    void spawn_blocking(std::function<void()> work);

    // Runs `work` on the blocking pool, then `then` on a task thread with its value, or with the
    // runtime's failed-task error when `work` threw or the runtime shut down before running it.
    template <class T>
    void spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> then);

    // True when no task or blocking work is queued or running.
    bool idle() const;
    // The number of blocking works running or queued.
    std::size_t blocking_busy() const;

  private:
    struct Pool;
    void submit(Pool& pool, std::function<void()> job);
    void worker(Pool* pool);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;  // guarded by mu_
    struct Pool {
        std::deque<std::function<void()>> queue;  // guarded by mu_
        std::size_t idle_threads = 0;             // guarded by mu_
        std::size_t busy = 0;                     // queued + running, guarded by mu_
        std::size_t max_threads = 0;
        std::vector<std::thread> threads;  // guarded by mu_
        std::condition_variable cv;
    };
    Pool tasks_;
    Pool blocking_;
};

template <class T>
void Runtime::spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> then) {
    struct Shared {
        std::function<T()> work;
        std::function<void(Result<T>)> then;
    };
    auto shared = std::make_shared<Shared>(Shared{std::move(work), std::move(then)});
    spawn_blocking([this, shared]() mutable {
        auto outcome = std::make_shared<std::optional<Result<T>>>();
        try {
            outcome->emplace(shared->work());
        } catch (const std::exception& e) {
            outcome->emplace(Error{failed_task_text(e.what())});
        } catch (...) {
            outcome->emplace(Error{failed_task_text("unknown exception")});
        }
        spawn([shared, outcome]() { shared->then(std::move(**outcome)); });
    });
}

}  // namespace webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RUNTIME_H_
