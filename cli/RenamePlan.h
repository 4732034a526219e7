// The renames of a dry run, played out on paper: which names each rename would take and free,
// so that a rename the real run would refuse (its new name taken, by a file on disk or by an
// earlier rename of the run) is told before anything moves.
#pragma once

#include <map>

#include "Text.h"

namespace strovix::cli {

class RenamePlan {
  public:
    // Why the rename would be refused: the errno and the run's words; code 0 where it would go
    // through, and then the plan takes it.
    struct Refusal {
        int code = 0;
        Text reason;
    };
    Refusal Rename(const Text& oldPath, const Text& newPath);

  private:
    bool Exists(const Text& path) const;
    std::map<Text, bool> moved_; // paths the plan has freed (false) or taken (true)
};

} // namespace strovix::cli
