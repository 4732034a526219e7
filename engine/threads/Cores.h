// The cores this process may run on, for the threads the runs and the sorted lists start.
#pragma once

namespace strovix {

// A container or taskset may leave this process fewer than the machine's; at least 1.
unsigned UsableCores();

} // namespace strovix
