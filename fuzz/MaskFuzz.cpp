// Mask matching and splitting against the plain reference, in the locale of
// STROVIX_FUZZ_LOCALE: any bytes in the name and the mask, invalid UTF-8 among them.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "Masks.h"
#include "Reference.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SetUpLocale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string mask = in.ConsumeRandomLengthString(40);
    const std::string name = in.ConsumeRandomLengthString(64);
    const auto pieces = strovix::SplitMask(mask);
    fuzzing::Check(pieces == reference::SplitMask(mask), "SplitMask");
    for (const auto& piece : pieces) {
        if (strovix::MatchesPattern(name, piece) != reference::MatchesMask(name, piece)) {
            std::fprintf(stderr, "MISMATCH in mask matching: name %s pattern %s: engine %d\n",
                         fuzzing::Hex(name).c_str(), fuzzing::Hex(piece).c_str(),
                         strovix::MatchesPattern(name, piece));
            std::abort();
        }
    }
    return 0;
}
