// The process's pool of worker threads, and the open descriptors that workers may hold.
#include "Workers.h"

#include <algorithm>
#include <cstdint>
#include <sys/resource.h>
#include <unistd.h>

namespace strovix {
namespace {

// Threads that, once lent work is done, wait for the next. They are never ended: an idle one
// costs a stack's address room, and the process's end takes them with it.
class ThreadPool {
  public:
    struct Lent {
        std::function<void()> serve, leave;
    };

    bool Serve(Lent& lent) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (idle_ > handed_.size()) {
            handed_.push_back(std::move(lent));
            wake_.notify_one();
            return true;
        }
        lock.unlock();
        try {
            std::thread([this, first = std::move(lent)]() mutable {
                Run(std::move(first));
            }).detach();
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

  private:
    void Run(Lent lent) {
        for (;;) {
            lent.serve();
            {
                // Idle before its owner may go on: an owner that starts again at once finds it.
                std::lock_guard<std::mutex> lock(mutex_);
                ++idle_;
            }
            lent.leave();
            lent = Lent();
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !handed_.empty(); });
            --idle_;
            lent = std::move(handed_.front());
            handed_.pop_front();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t idle_ = 0;    // threads waiting for work, or about to
    std::deque<Lent> handed_; // work handed to them, not yet begun
};

ThreadPool& Pool() {
    // A child of fork has none of the parent's threads: it starts a pool of its own (the old
    // one's memory is left as it is, as its mutex may be held by a thread that is not there).
    static std::mutex guard;
    static ThreadPool* pool = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(guard);
    const pid_t now = ::getpid();
    if (!pool || owner != now) {
        pool = new ThreadPool;
        owner = now;
    }
    return *pool;
}

} // namespace

bool ServeOnPoolThread(std::function<void()> serve, std::function<void()> leave) {
    try {
        ThreadPool::Lent lent{std::move(serve), std::move(leave)};
        return Pool().Serve(lent);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::size_t DescriptorsForWorkers() {
    struct rlimit open {};
    if (::getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return std::max<std::size_t>(static_cast<std::size_t>(open.rlim_cur / 4), 1);
}

} // namespace strovix
