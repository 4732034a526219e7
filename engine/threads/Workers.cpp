// The process's pool of worker threads, and the open descriptors that workers may hold.
#include "Workers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EndingSignals.h"

namespace strovix {
namespace {

// The calls through syscall(2), which glibc 2.36 does not all wrap. Headers older than a call
// leave its number out: -1 then fails with ENOSYS, and the threads share the process's table.
#ifdef SYS_pidfd_open
constexpr long PidfdOpenCall = SYS_pidfd_open;
#else
constexpr long PidfdOpenCall = -1;
#endif
#ifdef SYS_pidfd_getfd
constexpr long PidfdGetfdCall = SYS_pidfd_getfd;
#else
constexpr long PidfdGetfdCall = -1;
#endif
#ifdef SYS_close_range
constexpr long CloseRangeCall = SYS_close_range;
#else
constexpr long CloseRangeCall = -1;
#endif

int PidfdOpen() {
    return static_cast<int>(::syscall(PidfdOpenCall, ::getpid(), 0));
}
int PidfdGetfd(int process, int fd) {
    return static_cast<int>(::syscall(PidfdGetfdCall, process, fd, 0));
}
int CloseRange(unsigned first, unsigned last) {
    return static_cast<int>(::syscall(CloseRangeCall, first, last, 0));
}

// What a thread of its own table holds beside its own files: copies of the folders its
// owner named (by the process's number), taken from the process's table through a pidfd.
// Nothing in it needs destroying: a thread_local that does registers its destructor with
// memory, which a process at its limit may not have.
struct OwnTable {
    static constexpr int MostCopies = 4; // a search names one folder
    bool own = false;
    int process = -1; // the pidfd, once one was needed in this lending
    int copied = 0;
    int from[MostCopies], copy[MostCopies];
    // A folder this thread opened itself for the files after one another in it (id 0: none).
    std::uint64_t heldId = 0;
    int held = -1;
};
thread_local OwnTable ownTable;

// Whether the process runs under a seccomp filter ("Seccomp:" in its status other
// than 0), or cannot be read. Raw calls only: a child of fork asks it too.
bool UnderSeccompFilter() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char status[8192];
    std::size_t held = 0;
    for (ssize_t got; held < sizeof status - 1 &&
                      (got = ::read(fd, status + held, sizeof status - 1 - held)) > 0;)
        held += static_cast<std::size_t>(got);
    ::close(fd);
    status[held] = '\0';
    const char* field = std::strstr(status, "\nSeccomp:");
    if (!field) return true;
    field += std::strlen("\nSeccomp:");
    while (*field == ' ' || *field == '\t')
        ++field;
    return !(field[0] == '0' && field[1] == '\n');
}

// Whether a descriptor of the process's table can be copied into a thread's (pidfd_getfd,
// Linux 5.6) and a table emptied (close_range, Linux 5.9); with `unshare`, also whether a
// thread may take a table of its own, which changes the calling thread's.
bool CallsWork(bool unshare) {
    const int process = PidfdOpen();
    if (process < 0) return false;
    const int copy = PidfdGetfd(process, process);
    bool ok = copy >= 0 && CloseRange(unsigned(copy), unsigned(copy)) == 0;
    ::close(process);
    return ok && (!unshare || ::unshare(CLONE_FILES) == 0);
}

// Whether threads may have tables of their own, asked once. A sandbox may refuse the calls
// (EPERM, as Docker's default profile does) or kill the process at the first (systemd's
// SystemCallFilter=, whose default action kills): under a seccomp filter they are tried first
// in a child, which is all that dies of them.
bool OwnTablesWork() {
    static const bool work = [] {
        if (UnderSeccompFilter()) {
            const pid_t child = ::fork();
            if (child < 0) return false;
            if (child == 0) ::_exit(CallsWork(true) ? 0 : 1);
            int status = 0;
            while (::waitpid(child, &status, 0) < 0)
                if (errno != EINTR) return false;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        }
        return CallsWork(false);
    }();
    return work;
}

// Gives this thread a table of its own: a copy of the process's, emptied of all but the
// standard descriptors, so that it keeps no folder, file or pipe of the process open after the
// process closes it (a USB stick must still unmount).
// The ending signals wait on it for good: their handler removes temporaries by the process's
// descriptors, which mean other files or none in this table.
void TakeOwnTable() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : EndingSignals)
        sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (!OwnDescriptorTables() || ::unshare(CLONE_FILES) != 0) return;
    CloseRange(3, ~0u);
    ownTable.own = true;
}

// Closes what a lending left in a thread's own table.
void EmptyOwnTable() {
    if (!ownTable.own) return;
    CloseRange(3, ~0u);
    ownTable.process = -1;
    ownTable.copied = 0;
    ownTable.heldId = 0;
    ownTable.held = -1;
}

// Threads that, once lent work is done, wait for the next. They are never ended: an idle one
// costs a stack's address room, and the process's end takes them with it. Threads with a table
// of their own wait apart from the others: each serves only work that asked for one.
class ThreadPool {
  public:
    struct Lent {
        std::function<void()> serve, leave;
    };

    bool Serve(Lent& lent, DescriptorTable table) {
        Kind& kind = kinds_[table == DescriptorTable::Own ? 1 : 0];
        std::unique_lock<std::mutex> lock(mutex_);
        if (kind.idle > kind.handed.size()) {
            kind.handed.push_back(std::move(lent));
            kind.wake.notify_one();
            return true;
        }
        lock.unlock();
        try {
            std::thread([this, &kind, own = table == DescriptorTable::Own,
                         first = std::move(lent)]() mutable {
                if (own) TakeOwnTable();
                Run(kind, std::move(first));
            }).detach();
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

  private:
    struct Kind {
        std::condition_variable wake;
        std::size_t idle = 0;    // threads waiting for work, or about to
        std::deque<Lent> handed; // work handed to them, not yet begun
    };

    void Run(Kind& kind, Lent lent) {
        for (;;) {
            lent.serve();
            EmptyOwnTable();
            {
                // Idle before its owner may go on: an owner that starts again at once finds it.
                std::lock_guard<std::mutex> lock(mutex_);
                ++kind.idle;
            }
            lent.leave();
            lent = Lent();
            std::unique_lock<std::mutex> lock(mutex_);
            kind.wake.wait(lock, [&kind] { return !kind.handed.empty(); });
            --kind.idle;
            lent = std::move(kind.handed.front());
            kind.handed.pop_front();
        }
    }

    std::mutex mutex_;
    Kind kinds_[2]; // sharing the process's table, and with one of their own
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

bool OwnDescriptorTables() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer follows descriptors by their numbers across the whole process: one
    // number open in two tables reads to it as one descriptor raced on.
    return false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return false;
#endif
#endif
    return OwnTablesWork();
}

bool ServeOnPoolThread(std::function<void()> serve, std::function<void()> leave,
                       DescriptorTable table) {
    try {
        ThreadPool::Lent lent{std::move(serve), std::move(leave)};
        return Pool().Serve(lent, table);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool HasOwnDescriptorTable() {
    return ownTable.own;
}

ThreadFd ThreadDescriptor(ProcessFd process) {
    const int fd = process.value;
    if (!ownTable.own || fd < 0) return {fd};
    for (int k = 0; k < ownTable.copied; ++k)
        if (ownTable.from[k] == fd) return {ownTable.copy[k]};
    if (ownTable.copied == OwnTable::MostCopies) return {-1};
    if (ownTable.process < 0) {
        ownTable.process = PidfdOpen();
        if (ownTable.process < 0) return {-1};
    }
    const int copy = PidfdGetfd(ownTable.process, fd);
    if (copy < 0) return {-1};
    ownTable.from[ownTable.copied] = fd;
    ownTable.copy[ownTable.copied++] = copy;
    return {copy};
}

ThreadFd ThreadDescriptor(ProcessFd process, std::uint64_t id) {
    if (id == 0) return ThreadDescriptor(process);
    // Only the thread that holds it knows the folder by that id: elsewhere the call fails.
    return {ownTable.own && id == ownTable.heldId ? ownTable.held : -1};
}

bool HoldOwnFolder(std::uint64_t id, int fd) {
    if (!ownTable.own || id == 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (ownTable.held >= 0) ::close(ownTable.held);
    ownTable.heldId = id;
    ownTable.held = fd;
    return true;
}

bool HoldsOwnFolder(std::uint64_t id) {
    return ownTable.own && id != 0 && id == ownTable.heldId;
}

namespace {

// The descriptors open in the caller's table, by /proc; 0 where it cannot tell.
std::size_t OpenDescriptors() {
    const int fd = ::open("/proc/thread-self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t count = 0;
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            unsigned short length;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            if (buffer[at + 19] != '.') ++count;
            at += length;
        }
    }
    ::close(fd);
    // Less its own.
    return count > 0 ? count - 1 : 0;
}

} // namespace

std::size_t DescriptorsForWorkers() {
    struct rlimit open {};
    if (::getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    // What the process holds already (a journal, a caller's files) is not the workers' to take.
    const std::size_t limit = static_cast<std::size_t>(open.rlim_cur);
    const std::size_t held = std::min(OpenDescriptors(), limit);
    return std::max<std::size_t>((limit - held) / 4, 1);
}

} // namespace strovix
