// The standard descriptors over /dev/null where they are closed.
#include "StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace strovix {

void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) continue;
        // The lowest free descriptor: this one, as the ones below it are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd) continue;
        // No /dev/null, or no descriptor left: carrying on would write into the user's files.
        if (opened >= 0) ::close(opened);
        static const char message[] = "Cannot open /dev/null for a closed standard descriptor\n";
        if (::fcntl(2, F_GETFD) >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(2, message, sizeof message - 1);
        }
        std::_Exit(127);
    }
}

} // namespace strovix
