// The signal dispositions that every program of the project sets at its start, the window and
// every headless driver alike, so that they meet the same conditions in the same way.
#pragma once

namespace strovix {

// Resource limits become errors, never signals: with SIGXFSZ ignored, a write past the file
// size limit (`ulimit -f`) fails with EFBIG, which the file routines report like any failed
// write, and the run goes on.
void SetSignalDispositions();

} // namespace strovix
