// The code page: the character set of the user's locale (LC_CTYPE), its upper-casing, the
// character boundaries of multi-byte sets, locale-aware comparison, and conversions of texts
// to and from UTF-8 for display and for the system's own literals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Text.h"

namespace strovix {

// Builds the tables from the current LC_CTYPE locale (call after setlocale). The routines below
// call it themselves on first use; call it again after the locale changes.
void InitCodePage();

// The locale's character set: UTF-8 (as the C/POSIX locale counts), a single-byte set such as
// CP1251, or another multi-byte set.
bool CodePageIsUtf8();
bool CodePageIsSingleByte();

// Upper-cases n bytes from src into dst (which may equal src): each character of the code page
// becomes its upper case by the locale when that has the same byte length; bytes that are not a
// valid character stay. The result always has the length of the input.
void UpperCaseInto(const char* src, std::size_t n, char* dst);
Text UpperCase(const Text& text);

// The upper case of each byte that is a character on its own: every byte of a single-byte set;
// in UTF-8 the ASCII bytes, with every other byte mapped to itself. In both, a byte whose entry
// is below 0x80 is the upper case of exactly the ASCII bytes that map to it, wherever they stand.
const unsigned char* ByteUpperTable();

// How many bytes the byte table maps to upper (in UTF-8, ASCII bytes only); the first two of
// them go to forms.
int ByteUpperSources(unsigned char upper, unsigned char forms[2]);

// True when pos lies inside a multi-byte character of text (not on its first byte), so that an
// occurrence found there does not count.
bool InsideCharacter(const char* text, std::size_t size, std::size_t pos);

// True when a pattern beginning with this byte could begin inside a multi-byte character.
bool MayStartInsideCharacter(unsigned char firstByte);

// The locale's collation of the two texts after upper-casing: <0, 0 or >0.
int CompareText(const Text& a, const Text& b);

// A literal of the system, written in UTF-8 in the source, as a text in the code page.
Text SystemText(std::string_view utf8);

// Conversions for display and typing. Bytes that are no character of the code page become U+FFFD
// (to UTF-8). A character that the code page lacks becomes its transliteration (the C library's,
// for the locale: "é" to "e", "½" to " 1/2 "), or "?" where it has none, character by character,
// so that what a character becomes never depends on the text around it.
std::string CodePageToUtf8(const Text& text);
Text Utf8ToCodePage(std::string_view utf8);

// Whether the code page has a character for this code point, which the conversion to it keeps.
// Every code point in UTF-8.
bool CodePageHolds(char32_t cp);

} // namespace strovix
