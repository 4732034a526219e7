// Extended attributes carried from a file to the new file that replaces it.
#pragma once

namespace strovix {

// Gives the file open at to every extended attribute of the file open at from: its POSIX ACL
// and user.* attributes without fail, security.* and trusted.* where the process may set them
// (as `cp -a` does). An ACL that to has but from lacks (inherited from the folder) is removed.
// With from -1 the old file has none. 0 on success, else the errno of the ACL or user.*
// attribute that could not be carried.
int CopyFileAttributes(int from, int to);

} // namespace strovix
