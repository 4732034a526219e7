// The one way the engine reaches a name from an open folder: links are followed only where the
// rule below allows, and what is reached is checked on its own descriptor before it is opened
// for reading or writing, so that neither a link nor a swap made by another user can lead a
// run outside what it was given.
//
// The rule: a symbolic link is followed only where its owner is the running user or root, or
// owns what it leads to (the kernel's protected_symlinks rule for sticky folders, here in every
// folder). It applies to every link on the way, folders and the last name alike.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "Descriptors.h"

namespace strovix {

// The errno-like code of a link the rule refuses; ErrorText words it.
inline constexpr int ForeignLink = 0x10000;

enum class LastLink { Follow, Keep };

// Opens name (any number of components, any length; from "/" where it begins with "/") in
// folder as an O_PATH descriptor, which opens no FIFO or device, following links under the rule;
// with LastLink::Keep a link in the last place is reached itself. Fills st with what was
// reached. -1 with errno set (ForeignLink where the rule refused a link) on failure.
int ReachAt(ThreadFd folder, std::string_view name, LastLink last, struct stat& st);

// A real descriptor (flags as for open, never O_CREAT) of the very file that `reached` (from
// ReachAt of leaf in folder) stands for: it cannot be another file put in its name since. The
// caller checks the file's type on `reached` first. -1 with errno set. Where /proc is not
// mounted the name is opened again (without blocking) and compared: EBUSY where it changed.
int OpenReached(int reached, ThreadFd folder, const char* leaf, int flags);

// The /proc path of this thread's descriptor fd: its own table's where it has one.
std::string ProcPathOf(int fd);

} // namespace strovix
