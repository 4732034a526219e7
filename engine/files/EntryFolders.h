// The folders of a run's entries that are paths (a walk's files, a list of paths), each opened
// once for the entries one after another that it holds, in place of once for each file.
#pragma once

#include <memory>

#include "FolderHandle.h"
#include "Text.h"

namespace strovix {

// A folder opened for entries, open while any of them holds it.
using HeldFolder = std::shared_ptr<const FolderHandle>;

// For the run's thread, in the process's table.
class EntryFolders {
  public:
    EntryFolders() = default;
    EntryFolders(const EntryFolders&) = delete;
    EntryFolders& operator=(const EntryFolders&) = delete;

    // Makes `at` reach its file from the descriptor of the folder its name ends in: the one
    // the entry before opened where it is the same folder by the same name, else one opened
    // now, from at's folder under the link rule, as Locate would open it for the file alone;
    // `held` keeps it open for as long as the file needs it. Leaves `at` as it is where its
    // name holds no folder or the folder cannot be opened (the file then meets that failure
    // itself).
    void Reach(FileAt& at, HeldFolder& held);

  private:
    int base_ = -1;
    Text prefix_;
    HeldFolder current_; // none, or not Ok where it could not be opened
};

// For a worker with a descriptor table of its own, which reaches files named by paths one after
// another: the file as it reaches it from the folder its name ends in, which the thread opens
// in its own table (from at's folder under the link rule, as Locate would open it for the
// file alone) once for the files after one another in it and holds until another folder's
// file comes or the thread is back in the pool. Only this thread may reach the file so. `at`
// as it is on a thread that shares the process's table (what it opens may be handed on), where
// the name holds no folder, or where the folder cannot be opened.
FileAt InOwnFolder(const FileAt& at);

} // namespace strovix
