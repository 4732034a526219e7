// A watch on the names of one open folder during a run: whether a name may have come to name
// another file (or none) since the watch began, with the proof by descriptor that needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_set>

#include "Descriptors.h"
#include "Text.h"

namespace strovix {

// A file a worker still holds open proves by its `fstat` that its content is as read (its
// stamp and link count); that the folder's name still names it, the watch proves: the kernel
// queues the event of a rename, removal or creation before the call that made it returns, so a
// name's change that anything after it could depend on is in the queue when it is read. Made
// only where every change of the folder goes through this kernel's calls and a renamed file's
// ctime changes with it (ext2/3/4, XFS, Btrfs, tmpfs, F2FS), and only while nothing is mounted
// or unmounted in the process's view; otherwise (no inotify, no /proc, too many watches, the
// queue overflowed) it proves nothing and the name is looked at, as without it.
//
// Threads: made, asked and dropped on one thread; Drains() on any.
class NameWatch {
  public:
    explicit NameWatch(ProcessFd folder);
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;
    ~NameWatch();

    // Whether the watch proves anything now.
    bool Ok() const { return events_ >= 0; }
    // Reads of the queue begun so far; taken after a file's `fstat`, so that a read begun
    // later tells of every change of its name before it.
    std::uint64_t Drains() const { return drains_.load(std::memory_order_seq_cst); }
    // Whether `name` (no "/" in it) named the same file throughout, as of a read of the queue
    // begun after `seen` (read now where there was none). False once the watch proves nothing.
    bool Untouched(const Text& name, std::uint64_t seen);

  private:
    void Drain();
    void GiveUp();

    int events_ = -1; // the inotify descriptor
    int mounts_ = -1; // the process's mount table, which poll marks when it changes
    std::atomic<std::uint64_t> drains_{0};
    std::unordered_set<Text> touched_;
};

} // namespace strovix
