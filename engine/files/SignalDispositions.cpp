// Start-up signal dispositions.
#include "SignalDispositions.h"

#include <csignal>

namespace strovix {

// An ignored disposition holds for the whole process, later threads included, and survives an
// exec.
void SetSignalDispositions() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace strovix
