// Letting go of what a run is done with on a thread of its own. A file replaced while a
// descriptor of the old one is still open is freed only when that descriptor closes: on ext4
// that freeing (blocks, journal, discard) costs several times the rename itself, and the run's
// thread need not wait for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace strovix {

template <class T> class ReleaseBehind {
  public:
    // At most `bound` things wait to be let go; past it, Release lets go at once itself.
    explicit ReleaseBehind(std::size_t bound) : bound_(bound) {
        try {
            thread_ = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
            // No thread to spare: everything is let go at once.
        }
    }
    ReleaseBehind(const ReleaseBehind&) = delete;
    ReleaseBehind& operator=(const ReleaseBehind&) = delete;
    ~ReleaseBehind() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    void Release(std::unique_ptr<T> thing) {
        if (!thing) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (thread_.joinable() && queue_.size() < bound_) {
                queue_.push_back(std::move(thing));
                if (idle_) wake_.notify_one();
                return;
            }
        }
        thing.reset();
    }

    // Waits until everything handed over is let go.
    void Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }

  private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            idle_ = true;
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            idle_ = false;
            if (queue_.empty()) return; // stopping, and nothing left
            std::unique_ptr<T> thing = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            thing.reset();
            lock.lock();
            busy_ = false;
            if (queue_.empty()) done_.notify_all();
        }
    }

    const std::size_t bound_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::unique_ptr<T>> queue_;
    bool idle_ = false, busy_ = false, stop_ = false;
    std::thread thread_;
};

} // namespace strovix
