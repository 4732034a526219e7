// The open descriptors that workers may hold.
#include "Workers.h"

#include <algorithm>
#include <cstdint>
#include <sys/resource.h>

namespace strovix {

std::size_t DescriptorsForWorkers() {
    struct rlimit open {};
    if (::getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return std::max<std::size_t>(static_cast<std::size_t>(open.rlim_cur / 4), 1);
}

} // namespace strovix
