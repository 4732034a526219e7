// The unified diff of a file's old and new text, as `diff -u` prints it, byte for byte.
#pragma once

#include <ctime>
#include <functional>
#include <string_view>

#include "Text.h"

namespace strovix::cli {

// One side of a diff: the name shown in its header line and the time after the name.
struct DiffSide {
    Text name;
    timespec time{};
};

// Lines end at LF and keep every other byte, CR included; a last line without LF is marked
// "\ No newline at end of file". Three lines of context; hunks closer than that meet. The empty
// text when the texts are equal.
Text UnifiedDiff(const Text& before, const Text& after, const DiffSide& from, const DiffSide& to);

// The same handed to write in pieces as it is made, for a diff too large to hold whole.
using DiffSink = std::function<void(std::string_view)>;
void WriteUnifiedDiff(const Text& before, const Text& after, const DiffSide& from,
                      const DiffSide& to, const DiffSink& write);

} // namespace strovix::cli
