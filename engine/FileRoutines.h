// Whole-file reading and replacing, appending, renaming: every file access of the engine.
// Failures raise FileError with a message that names the file and the reason.
#pragma once

#include "Text.h"

namespace strovix {

// True when name names an existing file: an entry that is not a directory (links followed).
bool NamesExistingFile(const Text& name);

// A file's whole content, byte for byte. An empty name, a name that names nothing and a
// directory give the empty text. An existing file that cannot be read, one that is not an
// ordinary file, one of 2 GiB or more, or one that changes size while it is read raises FileError.
Text ReadWholeFile(const Text& name);

// Replaces the file by content without ever losing the old content: the content goes to a new
// file in the same directory, which takes the old file's permission bits (and owner and group
// where the process may) and then the old name in one rename. A link to a file replaces the
// link's target and keeps the link. A read-only file is never replaced. Any failure raises
// FileError and leaves the old file as it was, with no stray file.
void WriteWholeFile(const Text& name, const Text& content);

// Appends text to the file in one write (creating it when missing); never reads or rewrites it.
void AppendToFile(const Text& name, const Text& text);

// Moves the file at oldPath to newPath; never overwrites an existing file. A change of letter
// case alone works also on case-insensitive file systems. A directory is never moved. Raises
// FileError on failure.
void RenameFile(const Text& oldPath, const Text& newPath);

// A file whose mode grants no write permission, or that this user cannot write.
bool IsReadOnly(const Text& name);

// The prefix of the temporary file that a replacement writes beside the file it replaces:
// "." + "<name>" + TempMarker + six random characters.
inline constexpr const char* TempMarker = ".strovix-";

} // namespace strovix
