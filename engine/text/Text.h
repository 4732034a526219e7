// The engine's text: any bytes, zero bytes included, with a signed 32-bit length.
#pragma once

#include <cstdint>
#include <string>

namespace strovix {

using Text = std::string;

// Texts and files are limited to what a signed 32-bit count can measure.
inline constexpr std::int64_t MaxTextSize = INT32_MAX;

// The system's line break, in the table file, the report, "Result.txt" and line lists.
inline constexpr const char* LineBreak = "\r\n";

} // namespace strovix
