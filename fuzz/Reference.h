// Plain references for the fuzz targets, written step by step from the design's description
// and sharing no code with the engine: replace-all, containment, upper-casing through the C
// library's own multibyte functions, table loading and TableLine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

using Text = std::string;

// Where each character of text begins, read from the first byte on: a byte that does not
// begin a valid character is a character of its own.
std::vector<bool> CharacterStarts(const Text& text);

// The locale's upper-casing: each character becomes its upper case when that has the same byte
// length; a byte that is no valid character stays.
Text UpperCase(const Text& text);

enum class Case { Respect, Ignore };

// Replace-all, steps 1 to 4.
Text ReplaceAll(const Text& subject, const Text& pattern, const Text& replacement, Case c);

// Containment ignoring case: both upper-cased, the pattern up to its first zero byte sought in
// the text before its first zero byte, at the first byte of a character.
bool Contains(const Text& text, const Text& pattern);

struct Table {
    Text from, to;
    std::int32_t count = 0;
};

// Loading, steps 2 to 6, with the project's two choices: a non-blank line without "=" is an
// empty entry in its place, and zero bytes are ordinary bytes.
Table Load(const Text& contents);

// TableLine, steps 1 and 2.
Text TableLine(const Text& list, std::int32_t n);

// Mask matching: "*" any run of characters, "?" any one character, every other character
// itself, both upper-cased; the mask "*.*" matches every name.
bool MatchesMask(const Text& name, const Text& pattern);

// The pieces of a mask, split at every ";" and kept as written; an empty mask has none.
std::vector<Text> SplitMask(const Text& mask);

} // namespace reference
