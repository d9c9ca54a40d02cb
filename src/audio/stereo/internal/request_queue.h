// An unbounded queue between threads, with one sending and one receiving end.
//
// The receiver waits on a Windows event, so its time-out runs on the system's clock. Dropping
// the sender wakes the receiver, which then sees the queue closed once it is empty. Dropping the
// receiver destroys every item still queued (so any reply end inside an item closes too), and
// later sends fail. Each end is used by one thread at a time; the two ends may live on different
// threads.
#ifndef SRC_AUDIO_STEREO_INTERNAL_REQUEST_QUEUE_H_
#define SRC_AUDIO_STEREO_INTERNAL_REQUEST_QUEUE_H_

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sonvexa::audio::stereo::internal {

enum class Received { item, timed_out, closed };

template <class T>
class QueueShared {
  public:
    explicit QueueShared(HANDLE wake) : wake_(wake) {}
    QueueShared(const QueueShared&) = delete;
    QueueShared& operator=(const QueueShared&) = delete;
    ~QueueShared() { CloseHandle(wake_); }

    bool push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (!receiver_open_) {
                return false;
            }
            items_.push_back(std::move(item));
        }
        SetEvent(wake_);
        return true;
    }

    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            sender_open_ = false;
        }
        SetEvent(wake_);
    }

    void close_receiver() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            receiver_open_ = false;
            dropped.swap(items_);
        }
        // `dropped` is destroyed here, outside the lock: its items may own other queues' ends.
    }

    Received pop(std::optional<T>& out, DWORD timeout_ms) {
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    out.emplace(std::move(items_.front()));
                    items_.pop_front();
                    return Received::item;
                }
                if (!sender_open_) {
                    return Received::closed;
                }
            }
            DWORD wait = INFINITE;
            if (timeout_ms != INFINITE) {
                const ULONGLONG elapsed = GetTickCount64() - start;
                if (elapsed >= timeout_ms) {
                    return Received::timed_out;
                }
                wait = static_cast<DWORD>(timeout_ms - elapsed);
            }
            // An auto-reset event: a wake-up set before the wait starts is not lost.
            WaitForSingleObject(wake_, wait);
        }
    }

  private:
    HANDLE wake_;
    std::mutex mutex_;
    std::deque<T> items_;        // GUARDED_BY(mutex_)
    bool sender_open_ = true;    // GUARDED_BY(mutex_)
    bool receiver_open_ = true;  // GUARDED_BY(mutex_)
};

template <class T>
class QueueSender {
  public:
    QueueSender() = default;
    explicit QueueSender(std::shared_ptr<QueueShared<T>> shared) : shared_(std::move(shared)) {}
    QueueSender(QueueSender&&) noexcept = default;
    QueueSender& operator=(QueueSender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~QueueSender() { close(); }

    // False when the receiving end is gone; the item is then dropped.
    bool send(T item) { return shared_ != nullptr && shared_->push(std::move(item)); }

  private:
    void close() {
        if (shared_ != nullptr) {
            shared_->close_sender();
            shared_.reset();
        }
    }
    std::shared_ptr<QueueShared<T>> shared_;
};

template <class T>
class QueueReceiver {
  public:
    QueueReceiver() = default;
    explicit QueueReceiver(std::shared_ptr<QueueShared<T>> shared) : shared_(std::move(shared)) {}
    QueueReceiver(QueueReceiver&&) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&&) = delete;
    ~QueueReceiver() {
        if (shared_ != nullptr) {
            shared_->close_receiver();
        }
    }

    // Waits at most `timeout_ms` (INFINITE: without limit) for the next item.
    Received receive(std::optional<T>& out, DWORD timeout_ms) {
        return shared_->pop(out, timeout_ms);
    }

  private:
    std::shared_ptr<QueueShared<T>> shared_;
};

template <class T>
struct QueueEnds {
    QueueSender<T> sender;
    QueueReceiver<T> receiver;
};

// A new queue, or nothing when Windows refuses its event (GetLastError tells why).
template <class T>
std::optional<QueueEnds<T>> make_queue() {
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake == nullptr) {
        return std::nullopt;
    }
    auto shared = std::make_shared<QueueShared<T>>(wake);
    return QueueEnds<T>{QueueSender<T>(shared), QueueReceiver<T>(shared)};
}

}  // namespace sonvexa::audio::stereo::internal

#endif  // SRC_AUDIO_STEREO_INTERNAL_REQUEST_QUEUE_H_
