// The standard descriptors 0, 1 and 2 that every program of the project makes sure of first.
#pragma once

namespace strovix {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. A program started with
// one closed (`>&-`) would otherwise hand it to the next file it opens, and its report or its
// messages would go into that file. Called first in main, before anything opens a file.
void OpenStandardDescriptors();

} // namespace strovix
