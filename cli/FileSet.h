// The file set of strovix-cli's command line: folders, files, trees and lists of paths made
// into the list of entries a run goes through.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "Folders.h"
#include "Options.h"
#include "Text.h"

namespace strovix::cli {

struct FileSet {
    // The run's directory. One folder alone is the window's list: its files by bare name (and
    // each --file by its full path); otherwise the directory is empty and every entry is the
    // path its file was reached by.
    Text directory;
    PathList entries;
    // For one folder: for each entry, its name's number in the folder's listing (NotListed
    // for an added file). For a walk that was given reads: each entry's number as the walk
    // listed it (NotListed for a file named as such).
    std::vector<std::size_t> places;
    // Whether each entry came from a folder's listing as an ordinary file (all of one folder's
    // and of a walk's, but an added file or a file named as such).
    std::vector<bool> listed;
    bool oneFolder = false;
    // A folder matched no file, or one could not be walked: reported on standard error.
    bool troubled = false;
};

// Why the set could not be made at all (a path that names nothing, a list that cannot be
// read): a usage error, nothing has run.
struct UsageProblem {
    Text message;
};

// Reads the paths of the command line and of --files-from lists and makes the set; `listed`
// gets each name of a lone folder as it is read, and `read` each stretch of files a walk
// lists, on the walk's threads (the search reads them early). Raises UsageProblem.
FileSet MakeFileSet(const CliOptions& options, const std::function<void(const Text&)>& listed,
                    const ReadListed& read = {});

// A folder operand's text as the paths below it are joined to it: trailing "/" taken off,
// except from "/" itself.
Text FolderText(const Text& operand);

} // namespace strovix::cli
