// The folder's name watch over inotify.
#include "NameWatch.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace strovix {
namespace {

// File systems whose every change is a call of this kernel (no server, no FUSE daemon, no
// lower layer changed beneath), and which stamp a renamed file's ctime, so that a rename away
// from the name shows on the file itself as well as in the queue.
bool WatchableFileSystem(int folder) {
    struct statfs fs;
    if (::fstatfs(folder, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

constexpr std::uint32_t NameEvents =
    IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR;

} // namespace

NameWatch::NameWatch(ProcessFd folder) {
    if (folder.value < 0 || !WatchableFileSystem(folder.value)) return;
    events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events_ < 0) return;
    // The folder by its descriptor: its path may name another folder by now.
    const std::string self = "/proc/self/fd/" + std::to_string(folder.value);
    mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mounts_ < 0 || ::inotify_add_watch(events_, self.c_str(), NameEvents) < 0) GiveUp();
}

NameWatch::~NameWatch() {
    GiveUp();
}

void NameWatch::GiveUp() {
    if (events_ >= 0) ::close(events_);
    if (mounts_ >= 0) ::close(mounts_);
    events_ = mounts_ = -1;
}

bool NameWatch::Untouched(const Text& name, std::uint64_t seen) {
    if (events_ < 0) return false;
    if (drains_.load(std::memory_order_relaxed) <= seen) Drain();
    return events_ >= 0 && (touched_.empty() || touched_.count(name) == 0);
}

void NameWatch::Drain() {
    // Counted before the read: a worker that took the count after its look sees this read as
    // begun after it only where it took the count before this.
    drains_.fetch_add(1, std::memory_order_seq_cst);
    pollfd both[2] = {{events_, POLLIN, 0}, {mounts_, POLLPRI, 0}};
    if (::poll(both, 2, 0) < 0) return GiveUp();
    // A mount over a name changes what it names without a rename.
    if (both[1].revents != 0) return GiveUp();
    if (!(both[0].revents & POLLIN)) return;
    alignas(inotify_event) char queue[16384];
    for (;;) {
        const ssize_t got = ::read(events_, queue, sizeof queue);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return;
            return GiveUp();
        }
        if (got == 0) return;
        for (const char* at = queue; at < queue + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF))
                return GiveUp();
            try {
                if (event->len > 0) touched_.insert(Text(event->name));
            } catch (...) {
                return GiveUp();
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
}

} // namespace strovix
