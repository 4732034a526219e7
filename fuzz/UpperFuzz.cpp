// The code page's upper-casing against the C library's own decoding and towupper: any bytes,
// invalid UTF-8 among them, in the locale of STROVIX_FUZZ_LOCALE (UTF-8 or a single-byte set).
#include <cstdint>

#include "CodePage.h"
#include "FuzzSupport.h"
#include "Reference.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SetUpLocale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string upper = strovix::UpperCase(text);
    fuzzing::Same(upper, reference::UpperCase(text), "upper-casing");
    std::string inPlace = text;
    strovix::UpperCaseInto(inPlace.data(), inPlace.size(), inPlace.data());
    fuzzing::Same(inPlace, upper, "upper-casing in place");
    return 0;
}
