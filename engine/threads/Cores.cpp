// The cores this process may run on.
#include "Cores.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace strovix {

unsigned UsableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace strovix
