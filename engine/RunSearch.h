// The search run: lists in `Found` every entry whose file contains the text of `rFrom`.
#pragma once

#include "RunWindow.h"

namespace strovix {

void RunSearch(RunWindow& window);

} // namespace strovix
