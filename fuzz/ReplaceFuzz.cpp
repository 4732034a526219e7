// Replace-all in both forms and containment against the plain reference, and containment
// against replace-all: a text that does not contain a pattern holds no occurrence of it. The
// piecewise replace-all of large files is fed the subject in small uneven pieces.
// With STROVIX_FUZZ_WINDOW=1 every subject is put behind about 256 KiB of filler so that matches
// and characters straddle the windows in which the engine upper-cases a large subject.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "FuzzSupport.h"
#include "Reference.h"
#include "ReplaceAll.h"
#include "ReplacePieces.h"
#include "Searcher.h"

static bool behindFiller = false;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SetUpLocale();
    const char* window = std::getenv("STROVIX_FUZZ_WINDOW");
    behindFiller = window && *window == '1';
    return 0;
}

// Whether the part of the pattern that is searched ends inside a character, such as a lone lead
// byte of UTF-8. Such a pattern can match the first bytes of a character when case is respected
// but not once both are upper-cased, so only here may the case-respecting form find what
// containment does not.
static bool EndsInsideCharacter(const std::string& pattern) {
    const std::string part = pattern.substr(0, pattern.find('\0'));
    std::size_t i = 0;
    while (i < part.size()) {
        std::mbstate_t mb{};
        std::size_t len = std::mbrtowc(nullptr, part.data() + i, part.size() - i, &mb);
        if (len == static_cast<std::size_t>(-2)) return true;
        i += (len == 0 || len == static_cast<std::size_t>(-1)) ? 1 : len;
    }
    return false;
}

namespace {

struct Collect : strovix::ReplaceSink {
    std::string out;
    void Keep(std::string_view bytes) override { out.append(bytes); }
    void Replace(std::string_view, const strovix::Text& replacement) override {
        out += replacement;
    }
};

// ReplaceAllPieces over subject, delivered in reads of 1 to 8 bytes as `rhythm` says, holding
// pieces of `piece` bytes.
std::string InPieces(const std::string& subject, const std::string& pattern,
                     const std::string& replacement, strovix::MatchCase mc, std::size_t piece,
                     unsigned rhythm) {
    Collect sink;
    std::size_t at = 0, call = 0;
    strovix::ReplaceAllPieces(
        [&](char* into, std::size_t n) {
            std::size_t give = std::min<std::size_t>(
                {n, subject.size() - at, 1 + ((rhythm >> (call++ % 8 * 4)) & 7u)});
            std::memcpy(into, subject.data() + at, give);
            at += give;
            return give;
        },
        pattern, replacement, mc, sink, piece);
    return sink.out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using strovix::MatchCase;
    FuzzedDataProvider in(data, size);
    const auto flags = in.ConsumeIntegral<uint8_t>();
    const auto shift = in.ConsumeIntegral<uint8_t>();
    const std::string pattern = in.ConsumeRandomLengthString(16);
    const std::string replacement = in.ConsumeRandomLengthString(16);
    std::string subject = in.ConsumeRemainingBytesAsString();
    if (behindFiller) {
        std::string unit = subject.substr(0, 1 + flags % 3);
        if (unit.empty()) unit = "a";
        std::string filler;
        const std::size_t length = 256 * 1024 - shift;
        while (filler.size() < length)
            filler += unit;
        filler.resize(length);
        subject = filler + subject;
    }

    const std::string ignore =
        strovix::ReplaceAll(subject, pattern, replacement, MatchCase::Ignore);
    fuzzing::Same(ignore,
                  reference::ReplaceAll(subject, pattern, replacement, reference::Case::Ignore),
                  "replace-all ignoring case");
    const bool contains = strovix::ContainsText(subject, pattern);
    fuzzing::Check(contains == reference::Contains(subject, pattern), "containment");
    if (!contains) fuzzing::Check(ignore == subject, "replaced what containment did not find");
    // Only the case-ignoring search works in windows; the rest is the same for any length.
    if (behindFiller) return 0;

    const std::string respect =
        strovix::ReplaceAll(subject, pattern, replacement, MatchCase::Respect);
    fuzzing::Same(respect,
                  reference::ReplaceAll(subject, pattern, replacement, reference::Case::Respect),
                  "replace-all respecting case");
    if (!contains && !EndsInsideCharacter(pattern)) {
        fuzzing::Check(respect == subject,
                       "replaced (case respected) what containment did not find");
    }

    if (strovix::CanReplaceInPieces()) {
        static const std::size_t pieces[] = {1, 2, 3, 4, 7, 16, 64, 4096};
        const std::size_t piece = pieces[flags % 8];
        const unsigned rhythm = static_cast<unsigned>(shift) * 0x9E3779B1u;
        fuzzing::Same(InPieces(subject, pattern, replacement, MatchCase::Ignore, piece, rhythm),
                      ignore, "ReplaceAllPieces ignoring case");
        fuzzing::Same(InPieces(subject, pattern, replacement, MatchCase::Respect, piece, rhythm),
                      respect, "ReplaceAllPieces respecting case");
    }
    fuzzing::Check(strovix::ContainsUpperCased(subject, strovix::UpperCasedPattern(pattern)) ==
                       contains,
                   "ContainsUpperCased");

    // The run's table mode keeps one upper-cased copy across entries.
    strovix::FoldedText folded(subject);
    fuzzing::Check(folded.Contains(pattern) == contains, "FoldedText::Contains");
    fuzzing::Same(folded.ReplaceAll(pattern, replacement, MatchCase::Ignore), ignore,
                  "FoldedText::ReplaceAll ignoring case");
    fuzzing::Same(folded.ReplaceAll(pattern, replacement, MatchCase::Respect), respect,
                  "FoldedText::ReplaceAll respecting case");
    return 0;
}
