// The renames of a dry run, played out on paper: which names each rename would take and free,
// so that a rename the real run would refuse (its new name taken, by a file on disk or by an
// earlier rename of the run) is told before anything moves.
#pragma once

#include <map>

#include "Text.h"

namespace strovix::cli {

class RenamePlan {
  public:
    // The reason the rename would be refused, in the run's words, or the empty text when it
    // would go through; then the plan takes it.
    Text Rename(const Text& oldPath, const Text& newPath);

  private:
    bool Exists(const Text& path) const;
    std::map<Text, bool> moved_; // paths the plan has freed (false) or taken (true)
};

} // namespace strovix::cli
