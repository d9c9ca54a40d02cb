// The asynchronous runtime: a few task threads, and a blocking pool whose threads are created on
// demand and reused. A task waits for blocking work by continuation, never by blocking its thread.
// Thread-safety: every member may be called from any thread.
#ifndef PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RUNTIME_H_
#define PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RUNTIME_H_

#include <chrono>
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
// failed_task_text for blocking work that was still queued when the application began to end.
std::string cancelled_task_text();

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
    // runtime's failed-task error when `work` threw, or with cancelled_task_text() when the work
    // was cancelled before it ran (cancel_blocking_work) or came after that.
    template <class T>
    void spawn_blocking(std::function<T()> work, std::function<void(Result<T>)> then);

    // Takes no more blocking work and cancels the queued one: a work with a continuation has it
    // run with cancelled_task_text(), a work without one is dropped. Running work goes on; tasks
    // are still taken. Later blocking work is cancelled at once in the same way.
    void cancel_blocking_work();
    // Waits until no task or blocking work is queued or running, at most `bound`; true when that
    // came about.
    bool wait_idle(std::chrono::milliseconds bound);

    // True when no task or blocking work is queued or running.
    bool idle() const;
    // The number of blocking works running or queued.
    std::size_t blocking_busy() const;

  private:
    // One piece of queued work, and what tells its waiter that it will never run (may be empty).
    struct Job {
        std::function<void()> run;
        std::function<void()> cancel;
    };
    struct Pool;
    void submit(Pool& pool, Job job);
    void worker(Pool* pool);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;            // guarded by mu_
    bool blocking_cancelled_ = false;  // guarded by mu_
    struct Pool {
        std::deque<Job> queue;         // guarded by mu_
        std::size_t idle_threads = 0;  // guarded by mu_
        std::size_t busy = 0;          // queued + running, guarded by mu_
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
    Job job;
    job.run = [this, shared]() mutable {
        auto outcome = std::make_shared<std::optional<Result<T>>>();
        try {
            outcome->emplace(shared->work());
        } catch (const std::exception& e) {
            outcome->emplace(Error{failed_task_text(e.what())});
        } catch (...) {
            outcome->emplace(Error{failed_task_text("unknown exception")});
        }
        spawn([shared, outcome]() { shared->then(std::move(**outcome)); });
    };
    job.cancel = [this, shared]() {
        spawn([shared]() { shared->then(Result<T>(Error{cancelled_task_text()})); });
    };
    submit(blocking_, std::move(job));
}

}  // namespace webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RUNTIME_H_
