// Appending to a file (the run's log): one write, never a read or a rewrite of the file.
#pragma once

#include "FolderHandle.h"
#include "Text.h"

namespace strovix {

// Appends text to the file in one write; never reads or rewrites it. A missing file is made
// only when the whole text is written: a failure leaves the folder as it was, or the file at
// its old length.
void AppendToFile(const FileAt& file, const Text& text);
void AppendToFile(const Text& name, const Text& text);

} // namespace strovix
