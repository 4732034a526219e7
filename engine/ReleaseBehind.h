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
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace strovix {

template <class T> class ReleaseBehind {
  public:
    // At most `bound` things wait to be let go, by `threads` threads; past it, Release lets go
    // at once itself.
    ReleaseBehind(std::size_t bound, unsigned threads) : bound_(bound) {
        try {
            for (unsigned t = 0; t < threads; ++t)
                threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            // Fewer threads to spare: with none, everything is let go at once.
        }
    }
    ReleaseBehind(const ReleaseBehind&) = delete;
    ReleaseBehind& operator=(const ReleaseBehind&) = delete;
    ~ReleaseBehind() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

    void Release(std::unique_ptr<T> thing) {
        if (!thing) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!threads_.empty() && queue_.size() < bound_) {
                try {
                    queue_.push_back(std::move(thing));
                    if (idle_ > 0) wake_.notify_one();
                    return;
                } catch (const std::bad_alloc&) {
                    // Short of memory: let go here, after the lock, as past the bound.
                }
            }
        }
        thing.reset();
    }

    // Waits until everything handed over is let go.
    void Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    }

  private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return; // stopping, and nothing left
            std::unique_ptr<T> thing = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            thing.reset();
            lock.lock();
            --busy_;
            if (queue_.empty() && busy_ == 0) done_.notify_all();
        }
    }

    const std::size_t bound_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::unique_ptr<T>> queue_;
    unsigned idle_ = 0, busy_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace strovix
