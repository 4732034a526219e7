// The replacement table: the from=to file format, its loading into the window's three fields,
// and reading the j-th line of a line list back.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "RunWindow.h"
#include "Text.h"

namespace strovix {

// Parses the contents of a table file into the three fields.
TableFields ParseTable(const Text& contents);

// Reads the file named by the text of `TablePath` and replaces the window's table fields.
// An existing file that cannot be read raises FileError and leaves the fields as they were.
void LoadTable(RunWindow& window);

// Line n (from 1) of a CR LF line list, without its break; the empty text when n < 1 or the
// list has fewer lines.
Text TableLine(const Text& list, std::int32_t n);

// The pairs 1..TableCount at once, each equal to (TableLine(TableFrom, j), TableLine(TableTo, j)).
std::vector<std::pair<Text, Text>> SplitTable(const TableFields& table);

// Removes the bytes 0 to 32 at both ends; bytes of 128 and above are never trimmed.
Text Trim(const Text& text);

} // namespace strovix
