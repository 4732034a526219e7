// The one step of a content or rename run that changes a file, for a caller that watches each
// change or leaves it out (a dry run). Everything else of the run stays the run's own.
#pragma once

#include <typeinfo>

#include "FileReplace.h"
#include "FileRoutines.h"
#include "FolderHandle.h"
#include "Replacement.h"

namespace strovix {

class RunSteps {
  public:
    virtual ~RunSteps() = default;
    // The content run's step for one file; raises FileError.
    virtual FileOutcome ReplaceFile(const FileAt& file, const Replacement& replacement) {
        return ReplaceInFile(file, replacement);
    }
    // Whether ReplaceFile is the engine's own, so that the run may read and compute ahead on
    // workers and commit in list order instead of calling it. Only this class itself says so;
    // a caller's steps say so where they hand over to it.
    virtual bool ReplacesAsTheEngine() const { return typeid(*this) == typeid(RunSteps); }
    // Whether the content run writes what it computes. A dry run's steps say no: the run then
    // reads and computes each file as the engine does, on its workers, and writes nothing, not
    // even a file ahead.
    virtual bool Writes() const { return true; }
    // Whether this file is done by ReplaceFile on the run's thread all the same, where the run
    // otherwise replaces as the engine does (a dry run's file that the set holds twice, whose
    // second turn starts from the first's text).
    virtual bool DoesItself(const FileAt&) { return false; }
    // The rename run's step for one file, also for an unchanged name; raises FileError.
    virtual void Rename(const FileAt& from, const FileAt& to) { RenameFile(from, to); }
};

} // namespace strovix
