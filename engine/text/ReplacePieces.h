// Replace-all over a text read piece by piece, for files too large to hold whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "ReplaceAll.h"
#include "Text.h"

namespace strovix {

// Where a replace-all over a text read piece by piece puts its result, in order.
class ReplaceSink {
  public:
    virtual ~ReplaceSink() = default;
    // Bytes of the text that stay as they are.
    virtual void Keep(std::string_view bytes) = 0;
    // An occurrence of the pattern and the text that takes its place.
    virtual void Replace(std::string_view occurrence, const Text& replacement) = 0;
};

// Whether the code page allows ReplaceAllPieces: UTF-8 and single-byte sets, whose character
// boundaries can be found by looking a few bytes back.
bool CanReplaceInPieces();

// ReplaceAll over a text that `read` delivers piece by piece (it fills up to n bytes and returns
// how many, 0 at the end), holding about `piece` bytes at a time: the pieces that reach the sink
// make up exactly what ReplaceAll gives on the whole text.
void ReplaceAllPieces(const std::function<std::size_t(char*, std::size_t)>& read,
                      const Text& pattern, const Text& replacement, MatchCase mc, ReplaceSink& sink,
                      std::size_t piece = std::size_t(1) << 20);

// Whether a text that `read` delivers piece by piece, as above, holds the pattern whose
// SearchCopy under mc is `copy`: what ContainsSearchCopy says of the whole text. It reads no
// further than the first occurrence, or than the first zero byte. The pieces are held in
// `buffer`, the caller's, so that one is used for text after text.
bool ContainsInPieces(const std::function<std::size_t(char*, std::size_t)>& read, const Text& copy,
                      MatchCase mc, Text& buffer, std::size_t piece);

} // namespace strovix
