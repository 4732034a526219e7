// The folders of a run's entries that are paths (a walk's files, a list of paths), each opened
// once for the entries one after another that it holds, in place of once for each file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FolderHandle.h"
#include "Text.h"

namespace strovix {

// A folder opened for entries, open while any of them holds it.
using HeldFolder = std::shared_ptr<const FolderHandle>;

// The run's thread's alone (it opens in the process's table).
class EntryFolders {
  public:
    // At most `most` folders open at once, 2 at least: the one in use and the next.
    explicit EntryFolders(std::size_t most);
    EntryFolders(const EntryFolders&) = delete;
    EntryFolders& operator=(const EntryFolders&) = delete;

    // Makes `at` reach its file from the descriptor of the folder its name ends in: the one
    // the entry before opened where it is the same folder by the same name, else one opened
    // now, from at's folder under the link rule, as Locate would open it for the file alone;
    // `held` keeps it open for as long as the file needs it. Leaves `at` as it is where its
    // name holds no folder or the folder cannot be opened (the file then meets that failure
    // itself). False, with nothing done, where the folder is another and `most` are open while
    // `force` is not given.
    bool Reach(FileAt& at, HeldFolder& held, bool force = true);
    // Folders open now.
    std::size_t Open() const { return open_->load(std::memory_order_relaxed); }

  private:
    const std::size_t most_;
    // Outlives the folders, whose holders may outlive this.
    const std::shared_ptr<std::atomic<std::size_t>> open_;
    int base_ = -1;
    Text prefix_;
    HeldFolder current_; // none, or not Ok where it could not be opened
    std::uint64_t id_ = 0;
};

} // namespace strovix
