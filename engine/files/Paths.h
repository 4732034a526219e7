// Paths: a list entry as a path, the current directory and absolute paths. An entry is a bare
// name, which lies in the directory shown, or a full path, which begins with "/"; the separator
// is "/". An empty directory stands for none: every entry is then a path of its own, a relative
// one taken from the current directory (strovix-cli's set of several operands; the window
// always shows a directory).
#pragma once

#include "Text.h"

namespace strovix {

bool IsFullPathEntry(const Text& entry);

// directory + "/" + name, with no test whether the directory ends in "/" already (so "//name"
// at the root, which names the same file).
Text JoinPath(const Text& directory, const Text& name);

// Where an entry's file lies: its folder, with the separator at its end, and its name. A bare
// name lies in directory; a full path in its own folder, the part up to its last "/".
struct EntryPlace {
    Text folder;
    Text name;
    Text Path() const { return folder + name; }
};
EntryPlace PlaceOfEntry(const Text& directory, const Text& entry);

// The path of an entry's file: a full path as it stands, a bare name joined to directory.
Text EntryPath(const Text& directory, const Text& entry);

// How the content run writes a full-path entry. Its path goes through the run's "Reverse" as the
// pair "/" to "//" would: each separator doubled, or under "Reverse" each doubled separator made
// one (left to right, up to a zero byte, as replace-all goes). The file system reads a doubled
// separator as one, so the file is the same; the path is read, written and shown in `Log` and
// "Result.txt" in that form.
enum class FullPathSeparators { Doubled, Halved };

// The content run's path of an entry: a full path with its separators as `separators` says, a
// bare name joined to directory.
Text EntryPath(const Text& directory, const Text& entry, FullPathSeparators separators);

// The process's current directory; raises FileError when it has none (removed, unreadable).
Text CurrentDirectory();

// An absolute path without ".", "..", doubled or trailing "/" (except the root "/"); a relative
// path is taken from the current directory.
Text AbsolutePath(const Text& path);

} // namespace strovix
