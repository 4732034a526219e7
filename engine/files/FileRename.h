// Renaming a file in a run's folder without ever overwriting another, also where the file
// system ignores case or can neither refuse to replace nor link.
#pragma once

#include "FolderHandle.h"
#include "Text.h"

namespace strovix {

// Moves the file from to the name to (in the same run's folder); never overwrites an existing
// file. A change of letter case alone works also on case-insensitive file systems. A directory
// is never moved. Raises FileError on failure.
void RenameFile(const FileAt& from, const FileAt& to);
void RenameFile(const Text& oldPath, const Text& newPath);

// Whether two names are the same but for the case of ASCII letters: the case that every file
// system that ignores case folds.
bool SameNameButCase(const Text& a, const Text& b);

} // namespace strovix
