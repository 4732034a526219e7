// git's wildmatch against the plain reference on any bytes (brackets, which the reference does
// not take, made plain), and an ignore file of any bytes read and matched without a fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "IgnoreRules.h"
#include "Reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string pattern = in.ConsumeRandomLengthString(40);
    const std::string text = in.ConsumeRandomLengthString(64);
    const std::string file = in.ConsumeRemainingBytesAsString();
    std::replace(pattern.begin(), pattern.end(), '[', 'x');
    if (strovix::WildMatch(pattern, text) != reference::WildMatch(pattern, text)) {
        std::fprintf(stderr, "MISMATCH in wildmatch: pattern %s text %s\n",
                     fuzzing::Hex(pattern).c_str(), fuzzing::Hex(text).c_str());
        std::abort();
    }
    const strovix::IgnoreRules rules = strovix::IgnoreRules::Parse(file);
    const std::size_t slash = text.rfind('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    (void)rules.Match(text, name, strovix::EntryType::File);
    (void)rules.Match(text, name, strovix::EntryType::Folder);
    return 0;
}
