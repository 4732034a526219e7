// The quick read of a listed file.
#include "ListedRead.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "MemoryLimit.h"

namespace strovix {
namespace {

// A file larger than twice this is read in two calls, the first of this much, so that a
// compressed one is read no further than its header's zero byte.
constexpr std::size_t FirstPiece = 4096;

// Reused file after file: a text of its own for each would cost an allocation, and fresh
// pages the kernel has to clear, for every file.
thread_local Text threadBuffer;

} // namespace

ListedFile::ListedFile(ThreadFd folder, const char* name)
    : fd_(::openat(folder.value, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW)) {
    struct stat st;
    ordinary_ = fd_.Get() >= 0 && ::fstat(fd_.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_size >= 0 && st.st_size <= MaxTextSize;
    if (ordinary_) size_ = static_cast<std::size_t>(st.st_size);
}

bool ListedFile::Read(Text& text) {
    if (!ordinary_) return false;
    // One byte more than the size: a file that grew shows in the same call.
    const std::size_t want = size_ + 1;
    std::size_t done = 0;
    std::size_t upTo = want > 2 * FirstPiece ? FirstPiece : want;
    try {
        if (want > ThreadBufferBytes) CheckMemoryRoom(want);
        for (;;) {
            text.resize(upTo);
            const ssize_t got = ::read(fd_.Get(), text.data() + done, upTo - done);
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(got);
            // Fewer bytes than asked for: the end.
            if (done < upTo || upTo == want) break;
            if (std::memchr(text.data(), 0, done)) {
                text.resize(done);
                return true;
            }
            upTo = want;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (done != size_) return false;
    text.resize(size_);
    return true;
}

std::size_t ListedFile::ReadSome(char* into, std::size_t n) {
    if (!ordinary_) return 0;
    for (;;) {
        const ssize_t got = ::read(fd_.Get(), into, n);
        if (got > 0) {
            done_ += static_cast<std::size_t>(got);
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR) continue;
        (got < 0 ? failed_ : ended_) = true;
        return 0;
    }
}

Text& ListedFile::ThreadBuffer() {
    return threadBuffer;
}

const Text* ListedFile::Read() {
    if (size_ >= ThreadBufferBytes) return nullptr;
    return Read(threadBuffer) ? &threadBuffer : nullptr;
}

Text SpareTexts::Take(std::size_t bytes) {
    Text text;
    const std::lock_guard<std::mutex> lock(lock_);
    for (auto k = texts_.begin(); k != texts_.end(); ++k) {
        if (k->capacity() < bytes) continue;
        bytes_ -= k->capacity();
        text.swap(*k);
        texts_.erase(k);
        break;
    }
    return text;
}

void SpareTexts::GiveBack(Text text) {
    const std::lock_guard<std::mutex> lock(lock_);
    if (text.capacity() < ThreadBufferBytes || bytes_ + text.capacity() > mostBytes_) return;
    try {
        texts_.push_back(std::move(text));
        bytes_ += texts_.back().capacity();
    } catch (const std::bad_alloc&) {
    }
}

} // namespace strovix
