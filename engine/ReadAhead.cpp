// How many workers read ahead, and how far.
#include "ReadAhead.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#include "Cores.h"
#include "Workers.h"

namespace strovix {
namespace {

// Past this many workers the content run over many small files gained nothing more in the
// benchmark: the kernel's work on the one folder is shared by all of them.
constexpr unsigned MostWorthwhile = 8;
// A search's worker only reads and checks small files: more of them paid, up to 12.
constexpr unsigned MostWorthwhileInSearch = 12;

std::atomic<unsigned> chosen{0};

} // namespace

unsigned DefaultReadAheadThreads() {
    return std::min(UsableCores(), MostWorthwhile);
}

unsigned ReadAheadThreads() {
    return ReadAheadThreads(DefaultReadAheadThreads());
}

unsigned SearchThreads() {
    return ReadAheadThreads(std::min(UsableCores(), MostWorthwhileInSearch));
}

unsigned ReadAheadThreads(unsigned byDefault) {
    if (const unsigned n = chosen.load(std::memory_order_relaxed)) return n;
    // For benchmarks and the process-level tests: STROVIX_THREADS=1 keeps the runs on their
    // own thread, any other count sets the workers.
    if (const char* set = std::getenv("STROVIX_THREADS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(set, &end, 10);
        if (end != set && *end == '\0' && n > 0 && n <= 1024) return static_cast<unsigned>(n);
    }
    return byDefault;
}

void SetReadAheadThreads(unsigned threads) {
    chosen.store(threads, std::memory_order_relaxed);
}

ReadAheadLimits RunReadAheadLimits() {
    ReadAheadLimits limits;
    // Under a low limit of open descriptors, fewer files in flight: the workers hold theirs
    // while they read.
    limits.files = std::min(limits.files, DescriptorsForWorkers());
    return limits;
}

bool StillTheFileRead(const FileAt& file, const std::optional<FileStamp>& read) {
    if (file.name.empty()) return !read;
    struct stat st;
    if (::fstatat(ThreadDescriptor(file.folder).value, file.name.c_str(), &st, 0) != 0)
        return !read && (errno == ENOENT || errno == ENOTDIR);
    if (S_ISDIR(st.st_mode)) return !read;
    return read && FileStamp::Of(st) == *read;
}

} // namespace strovix
