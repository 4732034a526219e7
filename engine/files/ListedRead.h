// A file that a folder's listing has just shown as a regular file, read the quick way for a
// search that only asks whether it holds a text: into a buffer of the thread's own.
#pragma once

#include <cstddef>

#include "Descriptors.h"
#include "Text.h"

namespace strovix {

class ReadAheadBudget;

// Files up to this size are read into the calling thread's own buffer, which its next read
// reuses; a larger one into the caller's text, so that no thread keeps a large one.
inline constexpr std::size_t ThreadBufferBytes = std::size_t(1) << 20;

// The file's bytes, read in one call where it is small, or where its first 4 KiB hold a zero
// byte (a compressed file, an image), only those: nothing from the first zero byte on is
// searched. Null where it is not read so: it is larger than mostBytes, no ordinary file (any
// more), cut or grown while it was read, or cannot be read; the careful reader then reads it
// and says why. The text stays valid until the thread's next call. Only for a file in a folder
// that no one but the user and root can change, as no one else can put anything in its place
// after the listing; a link is not followed. `budget` hears of the bytes before they are read.
const Text* ReadListedFile(ThreadFd folder, const char* name, std::size_t mostBytes,
                           ReadAheadBudget* budget, Text& large);

} // namespace strovix
