// The replacement table: the from=to file format, its loading into the three fields that the
// window keeps, and reading the j-th line of a line list back.
#pragma once

#include <cstdint>

#include "Text.h"

namespace strovix {

// The loaded replacement table: the window's three fields, which each load replaces whole.
struct TableFields {
    Text TableFrom;
    Text TableTo;
    std::int32_t TableCount = 0;
};

// Parses the contents of a table file into the three fields.
TableFields ParseTable(const Text& contents);

// A table file's contents as ParseTable takes them: a file that holds no CR has LF as its line
// break, which becomes CR LF, and under a UTF-8 code page a byte order mark at its start goes.
// A file that holds a CR anywhere keeps every other byte as it is.
Text TableFileText(Text contents);

// Reads the table file at tablePath (the text of `TablePath`) through TableFileText. A path
// that names no file gives one empty entry; an existing file that cannot be read raises
// FileError.
TableFields LoadTable(const Text& tablePath);

// Line n (from 1) of a CR LF line list, without its break; the empty text when n < 1 or the
// list has fewer lines.
Text TableLine(const Text& list, std::int32_t n);

// Removes the bytes 0 to 32 at both ends; bytes of 128 and above are never trimmed.
Text Trim(const Text& text);

} // namespace strovix
