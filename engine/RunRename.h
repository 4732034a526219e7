// The rename run: the replacement applied to the names of the files of the set.
#pragma once

#include "RunWindow.h"

namespace strovix {

void RunRename(RunWindow& window);

} // namespace strovix
