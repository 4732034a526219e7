// The pattern matcher on any pattern and subject: what replace finds is what the search finds,
// a match put back as itself ($0, or a literal text whose case counts) changes nothing, nothing
// from the subject's first zero byte on is touched, and a text matched as a literal (case
// respected) replaces exactly as the texts' own replace-all does. A pattern that does not compile,
// or that needs too much work on the subject, is no finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "FuzzSupport.h"
#include "Pattern.h"
#include "ReplaceAll.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SetUpLocale();
    return 0;
}

namespace {

std::string Tail(const std::string& text) {
    const std::size_t zero = text.find('\0');
    return zero == std::string::npos ? std::string() : text.substr(zero);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const unsigned flags = in.ConsumeIntegral<unsigned char>();
    strovix::PatternRules rules;
    rules.patterns = !(flags & 1);
    rules.words = flags & 2;
    rules.matchCase = flags & 4 ? strovix::MatchCase::Ignore : strovix::MatchCase::Respect;
    const std::string pattern = in.ConsumeRandomLengthString(64);
    const std::string to = in.ConsumeRandomLengthString(16);
    const std::string subject = in.ConsumeRemainingBytesAsString();
    // Small limits keep a runaway pattern from stalling the fuzzer.
    const strovix::PatternLimits limits{200'000, 10'000};
    try {
        // A literal text is sought up to its first zero byte, as the texts are.
        const auto same = strovix::MakePatternMatcher(
            {{pattern, rules.patterns ? "$0" : pattern.substr(0, pattern.find('\0'))}}, rules,
            limits);
        strovix::Text out;
        const strovix::Applied kept = same->ApplyInto(subject, out);
        fuzzing::Check(kept.occurred == same->Found(subject), "found as replaced");
        // A literal text puts back its own bytes, which are the match's only where case counts.
        if (rules.patterns || rules.matchCase == strovix::MatchCase::Respect) {
            fuzzing::Check(!kept.changed, "a match put back as itself changes nothing");
            if (kept.occurred) fuzzing::Same(out, subject, "a match put back as itself");
        }

        const auto changing = strovix::MakePatternMatcher({{pattern, to}}, rules, limits);
        strovix::Text changed;
        const strovix::Applied applied = changing->ApplyInto(subject, changed);
        fuzzing::Check(applied.occurred == kept.occurred, "the same matches");
        fuzzing::Check(applied.replacements == kept.replacements, "as many matches");
        if (applied.occurred) {
            const std::string tail = Tail(subject);
            fuzzing::Check(changed.size() >= tail.size() &&
                               changed.compare(changed.size() - tail.size(), tail.size(), tail) ==
                                   0,
                           "the part from the first zero byte on kept");
            fuzzing::Check(applied.changed == (changed != subject), "changed as compared");
        }
        if (!rules.patterns && !rules.words && rules.matchCase == strovix::MatchCase::Respect) {
            std::size_t n = 0;
            const strovix::Text want =
                strovix::ReplaceAll(subject, pattern, to, strovix::MatchCase::Respect, &n);
            fuzzing::Same(applied.occurred ? changed : subject, want, "a literal text");
            fuzzing::Check(n == applied.replacements, "a literal text's count");
        }
    } catch (const strovix::PatternProblem&) {
    } catch (const strovix::TooMuchWork&) {
    }
    return 0;
}
