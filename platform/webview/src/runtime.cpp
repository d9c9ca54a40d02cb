// The asynchronous runtime's thread pools.
#include "webview/runtime.h"

namespace webview {

namespace {
constexpr std::size_t kTaskThreads = 2;
constexpr std::size_t kBlockingThreads = 64;
}  // namespace

std::string failed_task_text(const std::string& reason) {
    return "task failed to complete: " + reason;
}

std::string cancelled_task_text() {
    return failed_task_text("cancelled as the application ends");
}

Runtime::Runtime() {
    tasks_.max_threads = kTaskThreads;
    blocking_.max_threads = kBlockingThreads;
}

Runtime::~Runtime() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    tasks_.cv.notify_all();
    blocking_.cv.notify_all();
    // Workers finish the queues before they leave; a finished blocking work may still spawn its
    // continuation, so the blocking pool is joined first.
    for (Pool* pool : {&blocking_, &tasks_}) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            threads.swap(pool->threads);
        }
        for (auto& t : threads)
            t.join();
        threads.clear();
    }
}

void Runtime::spawn(std::function<void()> task) {
    submit(tasks_, Job{std::move(task), {}});
}

void Runtime::spawn_blocking(std::function<void()> work) {
    submit(blocking_, Job{std::move(work), {}});
}

void Runtime::submit(Pool& pool, Job job) {
    std::unique_lock<std::mutex> lock(mu_);
    // Once the runtime stops, the blocking pool takes no new work: its threads may already be
    // joined. Once blocking work is cancelled, new work is cancelled at once.
    if (&pool == &blocking_ && (stopping_ || blocking_cancelled_)) {
        const bool tell = !stopping_ && job.cancel;  // a stopped runtime runs no continuation
        lock.unlock();
        if (tell)
            job.cancel();
        return;
    }
    pool.queue.push_back(std::move(job));
    ++pool.busy;
    if (pool.idle_threads == 0 && pool.threads.size() < pool.max_threads) {
        pool.threads.emplace_back(&Runtime::worker, this, &pool);
    }
    lock.unlock();
    pool.cv.notify_one();
}

void Runtime::worker(Pool* pool) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        ++pool->idle_threads;
        pool->cv.wait(lock, [&] { return stopping_ || !pool->queue.empty(); });
        --pool->idle_threads;
        if (pool->queue.empty())
            return;  // stopping and drained
        Job job = std::move(pool->queue.front());
        pool->queue.pop_front();
        lock.unlock();
        job.run();
        job = Job{};
        lock.lock();
        --pool->busy;
        cv_.notify_all();
    }
}

void Runtime::cancel_blocking_work() {
    std::deque<Job> cancelled;
    {
        std::lock_guard<std::mutex> lock(mu_);
        blocking_cancelled_ = true;
        cancelled.swap(blocking_.queue);
        blocking_.busy -= cancelled.size();
    }
    cv_.notify_all();
    // Outside the lock: a cancellation spawns the continuation as a task.
    for (Job& job : cancelled) {
        if (job.cancel)
            job.cancel();
    }
}

bool Runtime::wait_idle(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return tasks_.busy == 0 && blocking_.busy == 0; });
}

bool Runtime::idle() const {
    std::lock_guard<std::mutex> lock(mu_);
    return tasks_.busy == 0 && blocking_.busy == 0;
}

std::size_t Runtime::blocking_busy() const {
    std::lock_guard<std::mutex> lock(mu_);
    return blocking_.busy;
}

}  // namespace webview
