// The folders of a run's path entries, opened once for consecutive entries.
#include "EntryFolders.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "Workers.h"

namespace strovix {
namespace {

// Never 0, and never the same twice in the process: a worker's folder is known by it.
std::uint64_t NewOpening() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The folder part of a name as Locate takes it, by its length ("/x" is in "/" itself); 0 where
// the name holds no folder, or ends in "/" (Locate then makes its leaf ".").
std::size_t FolderLength(const Text& name, std::size_t& slash) {
    slash = name.rfind('/');
    if (slash == Text::npos || slash + 1 == name.size()) return 0;
    return slash == 0 ? 1 : slash;
}

bool SameFolder(const Text& name, std::size_t length, int base, const FileAt& at,
                const Text& prefix) {
    return base == at.folder.value && prefix.size() == length &&
           name.compare(0, length, prefix) == 0;
}

} // namespace

void EntryFolders::Reach(FileAt& at, HeldFolder& held) {
    std::size_t slash = 0;
    const std::size_t length = FolderLength(at.name, slash);
    if (length == 0) return;
    if (!current_ || !SameFolder(at.name, length, base_, at, prefix_)) {
        current_.reset();
        prefix_.assign(at.name, 0, length);
        base_ = at.folder.value;
        current_ = std::make_shared<FolderHandle>(
            FolderHandle::Open(ThreadDescriptor(at.folder), prefix_));
    }
    if (!current_->Ok()) return;
    held = current_;
    at.folder = current_->Shared();
    at.writers = current_->Writers();
    at.name.erase(0, slash + 1);
}

FileAt InOwnFolder(const FileAt& at) {
    // The thread's own, made once: a thread_local text would register its destructor with
    // memory, which a process at its limit may not have.
    thread_local Text* prefix = nullptr;
    thread_local int base = -1;
    thread_local std::uint64_t id = 0;
    thread_local FolderWriters writers = FolderWriters::OthersToo;
    if (!HasOwnDescriptorTable()) return at;
    std::size_t slash = 0;
    const std::size_t length = FolderLength(at.name, slash);
    if (length == 0) return at;
    try {
        if (!prefix) prefix = new Text;
        if (!HoldsOwnFolder(id) || !SameFolder(at.name, length, base, at, *prefix)) {
            id = 0;
            prefix->assign(at.name, 0, length);
            base = at.folder.value;
            FolderHandle opened = FolderHandle::Open(ThreadDescriptor(at.folder), *prefix);
            if (!opened.Ok()) return at; // the file meets the failure itself
            writers = opened.Writers();
            const std::uint64_t made = NewOpening();
            if (!HoldOwnFolder(made, opened.Release())) return at;
            id = made;
        }
        FileAt in{at.folder, at.name.substr(slash + 1), at.path, writers};
        in.folderId = id;
        return in;
    } catch (const std::bad_alloc&) {
        return at;
    }
}

} // namespace strovix
