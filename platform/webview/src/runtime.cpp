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
    submit(tasks_, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> work) {
    submit(blocking_, std::move(work));
}

void Runtime::submit(Pool& pool, std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mu_);
    // Once the runtime stops, the blocking pool takes no new work: its threads may already be
    // joined.
    if (stopping_ && &pool == &blocking_)
        return;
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
        auto job = std::move(pool->queue.front());
        pool->queue.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --pool->busy;
        cv_.notify_all();
    }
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
