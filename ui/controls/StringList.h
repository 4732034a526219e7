// A list of texts, as a dialog gives the files chosen in it.
#pragma once

#include <vector>

#include "Component.h"

namespace strovix {

class TStringList {
  public:
    int Count() const { return static_cast<int>(items_.size()); }
    // EListError for an index that names no item.
    strovix::Text Strings(int index) const {
        if (index < 0 || index >= Count()) throw EListError(index);
        return items_[static_cast<std::size_t>(index)];
    }
    void Add(const strovix::Text& text) { items_.push_back(text); }
    void Clear() { items_.clear(); }

  private:
    std::vector<strovix::Text> items_;
};

} // namespace strovix
