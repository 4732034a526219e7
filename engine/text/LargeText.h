// Room for a large text, asked of the system in huge pages where it offers them: on many
// machines touching fresh memory page by page costs more than reading the file into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

#include "Text.h"

namespace strovix {

// Reserves room for n bytes in text; for large n the room is advised to be backed by huge pages
// before it is first touched. Only a hint: without it the text is the same.
inline void ReserveLarge(Text& text, std::size_t n) {
    text.reserve(n);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t Huge = std::uintptr_t(2) << 20;
    if (text.capacity() < 4 * Huge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t first = (begin + Huge - 1) & ~(Huge - 1);
    const std::uintptr_t last = (begin + text.capacity()) & ~(Huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

} // namespace strovix
