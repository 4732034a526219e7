// A descriptor's number with the table it belongs to in its type: a worker thread may have a
// descriptor table of its own, where the process's numbers mean other files or nothing.
#pragma once

#include <fcntl.h>

namespace strovix {

// A number in the process's table: what the run's thread holds open and lends to workers.
struct ProcessFd {
    int value = AT_FDCWD;
};

// A number in the table of the thread that holds it: the process's on a thread that shares it,
// its own on a worker with a table of its own. Never handed to another thread.
struct ThreadFd {
    int value = AT_FDCWD;
};

} // namespace strovix
