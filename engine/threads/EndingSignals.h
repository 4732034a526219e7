// The signals that end a run from outside (Ctrl-C at a terminal, a kill, a logout), which the
// runs catch to remove what they had made.
#pragma once

#include <csignal>

namespace strovix {

inline constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace strovix
