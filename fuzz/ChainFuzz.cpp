// Table mode through the automaton against the plain loop on the reference routines: each entry
// in order, applied when the text as the entries before it left it contains its pattern. The
// automaton is used whatever the table's size.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "Reference.h"
#include "Replacement.h"
#include "TableChain.h"

// Turns the fuzzer's bytes into a table of 1 to 64 pairs and a text, applies the table in one
// call, then works out the result again pair by pair. A difference in the text or in the indexes
// of the applied pairs aborts. The locale is set up once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SetUpLocale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool reverse = in.ConsumeBool();
    const bool respect = in.ConsumeBool();
    std::vector<std::pair<std::string, std::string>> pairs(in.ConsumeIntegralInRange<int>(1, 64));
    for (auto& [from, to] : pairs) {
        from = in.ConsumeRandomLengthString(12);
        to = in.ConsumeRandomLengthString(12);
    }
    const std::string text = in.ConsumeRemainingBytesAsString();

    const auto mc = respect ? strovix::MatchCase::Respect : strovix::MatchCase::Ignore;
    strovix::Replacement table;
    table.matchCase = mc;
    table.onlyWhereContained = true;
    for (const auto& [from, to] : pairs)
        table.pairs.push_back(strovix::OrientedPair(from, to, reverse));
    strovix::PrepareContainment(table, true);
    std::vector<std::size_t> applied;
    // Kept between inputs, so a call meets what the one before left in it.
    static strovix::PatternSet::Scratch scratch;
    const std::string got =
        strovix::ApplyWhereContained(text, table, *table.containment, scratch, nullptr, &applied);

    std::string want = text;
    std::vector<std::size_t> wantApplied;
    // With pairs a to b and b to c, not reversed, the text "a" becomes "b", then "c", and
    // wantApplied is 0, 1.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string& pattern = reverse ? pairs[i].second : pairs[i].first;
        const std::string& replacement = reverse ? pairs[i].first : pairs[i].second;
        // Contains ignores case even under Respect, so pattern "A" counts as applied to "a" though
        // nothing is replaced.
        if (!reference::Contains(want, pattern)) continue;
        wantApplied.push_back(i);
        want = reference::ReplaceAll(want, pattern, replacement,
                                     respect ? reference::Case::Respect : reference::Case::Ignore);
    }
    fuzzing::Same(got, want, "the table applied through the automaton");
    fuzzing::Check(applied == wantApplied, "the entries applied");
    return 0;
}
