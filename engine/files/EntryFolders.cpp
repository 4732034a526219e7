// The folders of a run's path entries, opened once for consecutive entries.
#include "EntryFolders.h"

#include <algorithm>
#include <new>

#include "Workers.h"

namespace strovix {
namespace {

// Never 0, and never the same twice in the process: a worker's copy of a folder is known by it.
std::uint64_t NewOpening() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

EntryFolders::EntryFolders(std::size_t most)
    : most_(std::max<std::size_t>(most, 2)), open_(std::make_shared<std::atomic<std::size_t>>(0)) {}

bool EntryFolders::Reach(FileAt& at, HeldFolder& held, bool force) {
    const std::size_t slash = at.name.rfind('/');
    // A name that ends in "/" is left to Locate, which makes its leaf ".".
    if (slash == Text::npos || slash + 1 == at.name.size()) return true;
    // "/x" is in "/" itself, as Locate takes it.
    const std::size_t length = slash == 0 ? 1 : slash;
    const bool same = current_ && base_ == at.folder.value && prefix_.size() == length &&
                      at.name.compare(0, length, prefix_) == 0;
    if (!same) {
        if (!force && Open() >= most_) return false;
        current_.reset();
        std::unique_ptr<FolderHandle> made;
        try {
            made = std::make_unique<FolderHandle>();
        } catch (const std::bad_alloc&) {
            return true; // the file opens its folder itself
        }
        prefix_.assign(at.name, 0, length);
        base_ = at.folder.value;
        *made = FolderHandle::Open(ThreadDescriptor(at.folder), prefix_);
        if (made->Ok()) {
            open_->fetch_add(1, std::memory_order_relaxed);
            id_ = NewOpening();
        }
        // Where the holder cannot be made, the deleter lets the folder go all the same.
        try {
            current_ = HeldFolder(made.release(), [open = open_](const FolderHandle* folder) {
                if (folder->Ok()) open->fetch_sub(1, std::memory_order_relaxed);
                delete folder;
            });
        } catch (const std::bad_alloc&) {
            return true;
        }
    }
    if (!current_->Ok()) return true;
    held = current_;
    at.folder = current_->Shared();
    at.folderId = id_;
    at.writers = current_->Writers();
    at.name.erase(0, slash + 1);
    return true;
}

} // namespace strovix
