// A sequence kept in chunks, so that inserting or removing in the middle of a long list costs
// the size of one chunk, not of the whole list; reading in order costs nothing extra.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace strovix {

template <class T> class Chunked {
  public:
    std::size_t size() const { return size_; }

    const T& operator[](std::size_t index) const {
        const auto [chunk, offset] = Locate(index);
        return chunks_[chunk][offset];
    }

    // The position after every element that is not greater than value (as upper_bound).
    template <class Less> std::size_t UpperBound(const T& value, Less less) const {
        const auto chunk = std::upper_bound(
            chunks_.begin(), chunks_.end(), value,
            [&](const T& v, const std::vector<T>& c) { return less(v, c.back()); });
        std::size_t index = 0;
        for (auto c = chunks_.begin(); c != chunk; ++c)
            index += c->size();
        if (chunk != chunks_.end())
            index += static_cast<std::size_t>(
                std::upper_bound(chunk->begin(), chunk->end(), value, less) - chunk->begin());
        return index;
    }

    void Insert(std::size_t index, T value) {
        if (chunks_.empty()) chunks_.emplace_back();
        std::size_t chunk = chunks_.size() - 1, offset = chunks_.back().size();
        if (index < size_) std::tie(chunk, offset) = Locate(index);
        auto& c = chunks_[chunk];
        c.insert(c.begin() + static_cast<std::ptrdiff_t>(offset), std::move(value));
        ++size_;
        if (c.size() > 2 * Chunk) {
            std::vector<T> tail(std::make_move_iterator(c.begin() + Chunk),
                                std::make_move_iterator(c.end()));
            c.resize(Chunk);
            chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1,
                           std::move(tail));
        }
        cached_ = 0, cachedStart_ = 0;
    }

    void Erase(std::size_t index) {
        const auto [chunk, offset] = Locate(index);
        auto& c = chunks_[chunk];
        c.erase(c.begin() + static_cast<std::ptrdiff_t>(offset));
        if (c.empty()) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
        --size_;
        cached_ = 0, cachedStart_ = 0;
    }

    void Assign(std::vector<T> values) {
        chunks_.clear();
        size_ = values.size();
        for (std::size_t start = 0; start < values.size(); start += Chunk) {
            const std::size_t end = std::min(values.size(), start + Chunk);
            chunks_.emplace_back(
                std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(start)),
                std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        cached_ = 0, cachedStart_ = 0;
    }

  private:
    static constexpr std::size_t Chunk = 512;

    // The chunk that holds index and the place in it. The last chunk found is remembered, so
    // that reading the items in order walks each chunk once.
    std::pair<std::size_t, std::size_t> Locate(std::size_t index) const {
        std::size_t chunk = cached_, start = cachedStart_;
        if (index < start) chunk = 0, start = 0;
        while (index >= start + chunks_[chunk].size()) {
            start += chunks_[chunk].size();
            ++chunk;
        }
        cached_ = chunk, cachedStart_ = start;
        return {chunk, index - start};
    }

    std::vector<std::vector<T>> chunks_;
    std::size_t size_ = 0;
    mutable std::size_t cached_ = 0, cachedStart_ = 0;
};

} // namespace strovix
