// The memory a process may still take under its cgroup's limit. Past it the kernel does not
// fail an allocation, as it does past `ulimit -v`: it kills the process. So a run asks first,
// before it takes a large file whole, and refuses that file as a failed allocation would.
#pragma once

#include <cstddef>
#include <optional>

namespace strovix {

// The bytes the process may still take before its memory cgroup's limit: for its cgroup and
// each one above it, the limit (cgroup v2 memory.max, v1 memory.limit_in_bytes) less what the
// cgroup holds that cannot be given back (its usage less its file cache); the least of them.
// Nothing where no limit holds or none can be read.
std::optional<std::size_t> MemoryRoomLeft();

// Raises std::bad_alloc, as an allocation past `ulimit -v` does, where `bytes` more would not
// fit in MemoryRoomLeft(); asks only for large amounts, so that small files cost nothing.
void CheckMemoryRoom(std::size_t bytes);

} // namespace strovix
