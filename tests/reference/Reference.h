// Plain references that the engine tests and the fuzz targets hold the engine against, written
// as naively as the rules read and sharing no code with the engine: replace-all, containment,
// upper-casing through the C library, table loading, TableLine, the masks and the lists' sort.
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

// Replace-all: both texts upper-cased when case is ignored, the pattern up to its first zero
// byte sought from left to right before the subject's first zero byte, at the first byte of a
// character; each occurrence replaced, the search going on after it.
Text ReplaceAll(const Text& subject, const Text& pattern, const Text& replacement, Case c);

// Containment ignoring case: both upper-cased, the pattern up to its first zero byte sought in
// the text before its first zero byte, at the first byte of a character.
bool Contains(const Text& text, const Text& pattern);

struct Table {
    Text from, to;
    std::int32_t count = 0;
};

// Loading: as many entries as the contents plus one CR LF hold line breaks; blank bytes skipped
// before each line, each line split at its first "=" and both sides trimmed, and each list cut
// after its last byte above 32. A non-blank line without "=" is an empty entry in its place,
// and zero bytes are ordinary bytes.
Table Load(const Text& contents);

// Line n of a CR LF line list, from 1; the empty text for n below 1 or past the end.
Text TableLine(const Text& list, std::int32_t n);

// Mask matching: "*" any run of characters, "?" any one character, every other character
// itself, both upper-cased; the mask "*.*" matches every name.
bool MatchesMask(const Text& name, const Text& pattern);

// git's wildmatch for a pattern without brackets, tried every way with no shortcut: `?` any byte
// but `/`, `*` any run without `/`; `**` standing alone between slashes (or at an end) any run,
// its `/` after it also no folder at all; any other `**` a `*`; `\` takes the next byte as it
// is, and a `\` at the end matches nothing.
bool WildMatch(const Text& pattern, const Text& text);

// The pieces of a mask, split at every ";" and kept as written; an empty mask has none.
std::vector<Text> SplitMask(const Text& mask);

// The sorted lists' order, on one thread: by strcoll of the upper-cased texts, texts that
// collate equal by their bytes.
void SortAsList(std::vector<Text>& texts);

} // namespace reference
