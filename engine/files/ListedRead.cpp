// The quick read of a listed file.
#include "ListedRead.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "FileCalls.h"
#include "MemoryLimit.h"
#include "ReadAhead.h"

namespace strovix {
namespace {

// A file larger than twice this is read in two calls, the first of this much, so that a
// compressed one is read no further than its header's zero byte.
constexpr std::size_t FirstPiece = 4096;

// Reused file after file: a text of its own for each would cost an allocation, and fresh
// pages the kernel has to clear, for every file.
thread_local Text threadBuffer;

} // namespace

const Text* ReadListedFile(ThreadFd folder, const char* name, std::size_t mostBytes,
                           ReadAheadBudget* budget, Text& large) {
    const Fd fd(
        ::openat(folder.value, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) return nullptr;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::size_t>(st.st_size) > mostBytes)
        return nullptr;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // One byte more than the size: a file that grew shows in the same call.
    const std::size_t want = size + 1;
    Text& text = want > ThreadBufferBytes ? large : threadBuffer;
    if (budget) budget->Hold(size);
    std::size_t done = 0;
    std::size_t upTo = want > 2 * FirstPiece ? FirstPiece : want;
    try {
        if (want > ThreadBufferBytes) CheckMemoryRoom(want);
        for (;;) {
            text.resize(upTo);
            const ssize_t got = ::read(fd.Get(), text.data() + done, upTo - done);
            if (got < 0) {
                if (errno == EINTR) continue;
                return nullptr;
            }
            done += static_cast<std::size_t>(got);
            // Fewer bytes than asked for: the end.
            if (done < upTo || upTo == want) break;
            if (std::memchr(text.data(), 0, done)) {
                text.resize(done);
                return &text;
            }
            upTo = want;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (done != size) return nullptr;
    text.resize(size);
    return &text;
}

} // namespace strovix
